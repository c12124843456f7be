// Run under Xvfb and a private keyring by the assistant settings window test: the program's
// window mode driven as a user would. Ctrl+, opens Settings; on the Chat & voice card the
// provider becomes Custom, the scripted server's base URL, a model id and a key are typed;
// Test connection, Save key and Load models are pressed and their lines read. Run again on the
// same home ("again"), the card shows the provider, base URL and model kept, an empty key field
// and a stored key. Prints one "fact: yes|no" line per check; exits 0 when every check held.
//
//   quillmar_assistant_settings_probe first|again <base URL> <model> <key>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include "QuillmarLLM/LLMProviderPreset.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;
using Card = settingsviews::VoiceAISettingsCard;

// Finds the first visible child of the given type and name inside a visible widget named `block`,
// or null. Both names are needed because child names repeat between blocks: "text" occurs under
// "success", "saved" and "stored". Hidden widgets are passed over, so a result is something the
// user could see.
template <typename T = QWidget>
T* shown(QWidget* under, const QString& block, const QString& name)
{
    for (QWidget* holder : under->findChildren<QWidget*>(block)) {
        if (!holder->isVisible())
            continue;
        for (T* child : holder->findChildren<T*>(name))
            if (child->isVisible())
                return child;
    }
    return nullptr;
}

// Does nothing unless the environment variable names a file. A picture that cannot be taken or
// saved does not fail the probe, as the result of save is dropped.
void screenshot(QWidget* settings, QWidget* card, const char* variable)
{
    const QString file = qEnvironmentVariable(variable);
    if (file.isEmpty())
        return;
    // Brings the card's top to 8 pixels below the top of the view: a card at y 500 in the scrolled
    // content gives the value 492. The scroll bar itself limits the value to its range.
    if (QScrollArea* scroller = settings->findChild<QScrollArea*>())
        scroller->verticalScrollBar()->setValue(card->mapTo(scroller->widget(), QPoint(0, 0)).y() - 8);
    // Gives the scrolled view time to repaint before the screen is grabbed.
    QTest::qWait(200);
    QApplication::processEvents();
    if (QScreen* screen = settings->screen())
        (void)screen->grabWindow(settings->winId()).save(file);
}

// The first four fields are filled by position from the command line, so their order must match
// the braces in the main function at the end.
struct Probe {
    QString phase;
    QString baseURL;
    QString model;
    QString key;
    bool all = true;

    // The report comes first in the expression so that a fact is still printed after an earlier
    // one has failed; with `all` on the left, && would skip it. Once false, `all` stays false.
    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        Card* card = panel ? panel->voiceCard() : nullptr;
        // A missing panel or card is reported as a failed fact first, and only then does the run
        // end, so the output shows where it stopped.
        check("chat and voice card shown", card && card->isVisible());
        if (!card)
            return;
        // Both phases begin after the background reading has ended, or after a minute with the
        // fact reported as failed.
        check("card read the keyring", waitFor([&] { return !card->isBusy() && !panel->isRefreshing(); }, 60000));
        // Typed keys need an active window. The outcome of the wait is not a fact of its own, so
        // the run goes on either way.
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        if (phase == u"again")
            again(card);
        else
            first(settings, panel, card);
    }

    // Plays the first visit in the order a user would: choose the provider, fill in the fields,
    // test, save, load the models. Missing widgets end it early, because the later steps use them
    // without another check.
    void first(QWidget* settings, settingsviews::SettingsPanelView* panel, Card* card)
    {
        auto* picker = shown<QComboBox>(card, QStringLiteral("voice.provider"), QStringLiteral("picker"));
        check("provider picker shown", picker != nullptr);
        if (!picker)
            return;
        const int custom = picker->findText(QStringLiteral("Custom (OpenAI-compatible)"));
        picker->setCurrentIndex(custom);
        // Changing the index from code does not emit `activated`, which Qt sends only for a user's
        // choice, so the probe sends it itself.
        Q_EMIT picker->activated(custom);
        check("custom chosen", card->settings().preset == llm::LLMProviderPreset::custom);
        // Looked up after the provider was chosen, so the fields are those the card shows for
        // Custom. The base URL field sits in the key block, not in the model block.
        auto* base = shown<QLineEdit>(card, QStringLiteral("voice.key"), QStringLiteral("baseURL"));
        auto* modelField = shown<QLineEdit>(card, QStringLiteral("voice.model"), QStringLiteral("modelId"));
        auto* keyField = shown<QLineEdit>(card, QStringLiteral("voice.key"), QStringLiteral("field"));
        check("fields shown", base && modelField && keyField);
        if (!base || !modelField || !keyField)
            return;
        check("key field masked", keyField->echoMode() == QLineEdit::Password);
        // Each field gets the focus before its keys. Moving on also takes the focus from the field
        // before, which makes a line edit report that its editing is finished.
        base->setFocus();
        QTest::keyClicks(base, baseURL);
        modelField->setFocus();
        QTest::keyClicks(modelField, model);
        keyField->setFocus();
        QTest::keyClicks(keyField, key);

        // The test is pressed before the key is saved, so at this point the key has only been
        // typed into the field.
        QTest::mouseClick(shown(card, QStringLiteral("voice.key"), QStringLiteral("test")), Qt::LeftButton);
        // This waits on the card's own state, while the check further down waits on the label, so
        // a failure tells whether the connection or the display went wrong.
        const bool tested = waitFor([&] { return card->test().kind == Card::ConnectionTestState::Kind::success; }, 60000);
        check("connection test succeeded", tested);
        std::printf("test line: %s\n", qPrintable(card->test().text));
        // The line a redraw put in place shows from the event loop.
        check("test line reads Connected", waitFor([&] {
                  auto* line = shown<QLabel>(card, QStringLiteral("success"), QStringLiteral("text"));
                  return line && line->text() == u"Connected \u2014 " + model + u" replied.";
              }, 60000));

        QTest::mouseClick(shown(card, QStringLiteral("voice.key"), QStringLiteral("save")), Qt::LeftButton);
        check("key saved", waitFor([&] { return card->keyNotice() && card->keyNotice()->saved; }, 60000));
        check("notice reads Key saved on this computer", waitFor([&] {
                  // The label is looked up again on each poll, since a redraw can replace the
                  // widget and a pointer kept from before would then be stale.
                  auto* saved = shown<QLabel>(card, QStringLiteral("saved"), QStringLiteral("text"));
                  return saved && saved->text() == u"Key saved on this computer.";
              }, 60000));
        // After saving, the key must no longer stand in the field.
        check("key field emptied", keyField->text().isEmpty());

        QTest::mouseClick(shown(card, QStringLiteral("voice.model"), QStringLiteral("load")), Qt::LeftButton);
        check("models loaded", waitFor([&] { return card->modelLoad().kind == Card::ModelLoadState::Kind::loaded; }, 60000));
        check("menu reads Models", waitFor([&] {
                  auto* menu = shown<QPushButton>(card, QStringLiteral("voice.model"), QStringLiteral("modelMenu"));
                  return menu && menu->text() == u"Models";
              }, 60000));
        // The ids are printed as well as checked, so a failed run shows what the server offered.
        // The list must contain the model typed above.
        QStringList ids;
        for (const llm::LLMModelOption& option : card->modelOptions())
            ids.append(option.id);
        std::printf("models: %s\n", qPrintable(ids.join(u", ")));
        check("menu lists the server's models", ids.contains(model));
        screenshot(settings, card->parentWidget(), "QUILLMAR_PROBE_SCREENSHOT");
        // The picture of the models card is an extra: when the card is not found it is left out
        // and no check fails.
        if (QWidget* models = panel->findChild<QWidget*>(QStringLiteral("card.models")))
            screenshot(settings, models, "QUILLMAR_PROBE_SCREENSHOT_MODELS");
    }

    // Types nothing and compares what the card shows with the command line, so this run must be
    // given the same base URL and model as the first one.
    void again(Card* card)
    {
        check("preset kept", card->settings().preset == llm::LLMProviderPreset::custom);
        check("model kept", card->settings().modelId == model);
        check("base URL kept", card->settings().baseURL == baseURL);
        auto* keyField = shown<QLineEdit>(card, QStringLiteral("voice.key"), QStringLiteral("field"));
        // The empty field and the stored key reported next belong together: the card tells that a
        // key exists without putting it back into the field.
        check("key field empty", keyField && keyField->text().isEmpty());
        check("stored key reported", waitFor([&] { return card->hasStoredKey(); }, 60000));
        check("notice reads A key is saved on this computer", waitFor([&] {
                  auto* stored = shown<QLabel>(card, QStringLiteral("stored"), QStringLiteral("text"));
                  return stored && stored->text() == u"A key is saved on this computer.";
              }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::assistantSettingsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    // The 4 is the number of arguments expected and must agree with the indexes 0 to 3 read in the
    // lambda.
    return e2e::probeMain<Probe>(argc, argv, 4,
                                 "usage: quillmar_assistant_settings_probe first|again <base URL> <model> <key>\n",
                                 [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3]}; });
}
