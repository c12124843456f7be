// Run under Xvfb by the speech settings window test: the program's window mode driven as a user
// would. Ctrl+, opens Settings; on the Speech & video card a value is typed into each field
// and Save pressed, then the model field is emptied and saved with Return; last, one field at a
// time gets a value the engines or the ingest would not take, and Save is refused with that
// field's sentence, and so are two at once. Prints one "fact: yes|no" line per check; exits 0
// when every check held. The test reads the defaults the program wrote: those of the last
// Save that was not refused.
//
//   quillmar_speech_settings_probe <mediamtx program> <a folder>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/SpeechVideoSettingsCard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <iterator>
#include <utility>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;
using Card = settingsviews::SpeechVideoSettingsCard;

struct Probe {
    QString program;
    QString folder;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Save pressed, and the outcome line that then shows ("saved" or "refused") reading `text`.
    bool saved(Card* card, const char* line, const QString& text)
    {
        QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("save")), Qt::LeftButton);
        return waitFor([&] {
            for (QWidget* holder : card->findChildren<QWidget*>(QString::fromLatin1(line)))
                if (auto* label = holder->findChild<QLabel*>(QStringLiteral("text")); label && label->isVisible())
                    return label->text() == text;
            return false;
        }, 60000);
    }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        Card* card = panel ? panel->speechCard() : nullptr;
        check("speech and video card shown", card && card->isVisible());
        if (!card)
            return;
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);

        const QList<std::pair<QString, QString>> good = {
            {QStringLiteral("companion.speechRecognitionURL"), QStringLiteral("http://127.0.0.1:8090/v1")},
            {QStringLiteral("companion.speechRecognitionModel"), QStringLiteral("small.en")},
            {QStringLiteral("companion.speechElevenLabsURL"), QStringLiteral("http://127.0.0.1:8091/eleven")},
            {QStringLiteral("companion.speechGeminiURL"), QStringLiteral("https://gemini.example.test")},
            {QStringLiteral("companion.speechOpenAIURL"), QStringLiteral("https://openai.example.test/v1")},
            {QStringLiteral("companion.mediamtxPath"), program},
        };
        bool fields = true;
        for (const auto& [key, value] : good) {
            QLineEdit* field = card->field(key);
            fields = fields && field && field->isVisible();
            if (field)
                type(field, value);
        }
        check("every field shown", fields);
        if (!fields)
            return;
        e2e::scrollIntoView(card);
        check("saved", saved(card, "saved", QStringLiteral("Saved.")));

        // An emptied field removes its setting; Return saves as the button does.
        QLineEdit* model = card->field(good[1].first);
        type(model, QString());
        QSignalSpy saves(card, &Card::changed);
        QTest::keyClick(model, Qt::Key_Return);
        check("emptied model saved",
              waitFor([&] { return saves.count() == 1 && card->outcome() && card->outcome()->saved; }, 60000));
        e2e::scrollIntoView(card);
        e2e::screenshot(settings, "speech-saved");

        const QString host = QStringLiteral("The %1 host must be an https address, or an http one on this computer: "
                                            "its key is sent there.");
        const QString server = QStringLiteral("The speech recognition server must be an http or https address, such "
                                              "as http://127.0.0.1:8080/v1.");
        const QString ingest = QStringLiteral("The mediamtx program must be an executable file named by its full path.");
        const struct {
            int field;
            QString text;
            QString sentence;
        } bad[] = {
            {0, QStringLiteral("ftp://127.0.0.1/asr"), server},
            {0, QStringLiteral("127.0.0.1:8090"), server},
            {2, QStringLiteral("http://speech.example.test"), host.arg(u"ElevenLabs")},
            {3, QStringLiteral("not an address"), host.arg(u"Gemini")},
            {4, QStringLiteral("https://"), host.arg(u"OpenAI")},
            {5, QStringLiteral("mediamtx"), ingest},
            {5, folder, ingest},
        };
        bool refused = true;
        for (const auto& row : bad) {
            QLineEdit* field = card->field(good[row.field].first);
            type(field, row.text);
            const bool held = saved(card, "refused", row.sentence) && card->outcome() && !card->outcome()->saved;
            if (!held)
                std::printf("not refused: %s -> %s\n", qPrintable(row.text),
                            card->outcome() ? qPrintable(card->outcome()->text) : "nothing");
            refused = refused && held;
            if (&row == &bad[std::size(bad) - 1]) {
                e2e::scrollIntoView(card);
                e2e::screenshot(settings, "speech-refused");
            }
            type(field, good[row.field].second);
        }
        check("each bad value refused with its sentence", refused);

        // Two fields refused at once are both named.
        type(card->field(good[0].first), QStringLiteral("ftp://127.0.0.1/asr"));
        type(card->field(good[5].first), QStringLiteral("mediamtx"));
        check("two refusals named together", saved(card, "refused", server + u' ' + ingest));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::speechSettingsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 2, "usage: quillmar_speech_settings_probe <mediamtx program> <folder>\n",
                                 [](const QStringList& given) { return Probe{given[0], given[1]}; });
}
