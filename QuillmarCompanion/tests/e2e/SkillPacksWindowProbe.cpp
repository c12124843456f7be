// Run under Xvfb by the skill packs window test: the program's window mode driven as a user
// would. Ctrl+, opens Settings; on the "Skill packs" card the repository address and the ref
// "main" are typed and Install is pressed ("install"), or, once the card's update check offers
// it, the pack's Update is pressed ("update"). Prints one "fact: yes|no" line per check and
// the commit imported; exits 0 when every check held. After an install the card as drawn is
// saved as "skill-packs-card.png" in the folder QUILLMAR_PROBE_SCREENSHOTS names.
//
//   quillmar_skill_packs_probe install|update <repository URL>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/SkillPacksCard.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;
using Card = settingsviews::SkillPacksCard;

struct Probe {
    QString phase;
    QString url;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        Card* card = panel ? panel->skillPacksCard() : nullptr;
        check("skill packs card shown", card && card->isVisible());
        if (!card)
            return;
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        e2e::scrollIntoView(card);
        if (phase == u"update")
            update(card);
        else
            install(card);
    }

    static QWidget* entry(Card* card, const QString& id)
    {
        return card->findChild<QWidget*>(u"pack." + id);
    }

    // Presses Install or Update and waits for the import's end.
    void press(Card* card, QAbstractButton* button, const char* ended)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        check(ended, waitFor([&] { return card->lastImport() || card->failure(); }, 90000)
                         && waitFor([&] { return !card->installing(); }, 60000));
        check("no failure", !card->failure());
        if (card->failure())
            std::printf("failure: %s\n", qPrintable(*card->failure()));
    }

    // The ids of the packs the card lists.
    static QStringList listed(Card* card)
    {
        QStringList ids;
        for (QWidget* child : card->findChildren<QWidget*>()) {
            if (child->objectName().startsWith(u"pack."))
                ids.append(child->objectName().mid(5));
        }
        return ids;
    }

    void install(Card* card)
    {
        check("no pack yet", listed(card).isEmpty());
        card->urlField()->setFocus();
        QTest::keyClicks(card->urlField(), url);
        card->refField()->setFocus();
        QTest::keyClicks(card->refField(), QStringLiteral("main"));
        auto* button = card->findChild<QAbstractButton*>(QStringLiteral("install"));
        check("install enabled", button && button->isEnabled());
        if (!button)
            return;
        press(card, button, "install ended");
        if (!card->lastImport())
            return;
        const SkillPackManifest& imported = *card->lastImport();
        check("one skill imported", imported.skills.size() == 1);
        qsizetype refused = 0;
        for (const SkillPackFileOutcome& outcome : imported.outcomes)
            refused += outcome.included ? 0 : 1;
        check("one file refused", refused == 1 && imported.outcomes.size() == 2);
        QWidget* shown = nullptr;
        check("the pack is listed", waitFor([&] { return (shown = entry(card, imported.pack.id)) != nullptr; }, 60000));
        auto* skipped = shown ? shown->findChild<QLabel*>(QStringLiteral("skipped")) : nullptr;
        check("the entry names the private file", skipped && skipped->text().contains(u"1 marked private"));
        std::printf("imported commit: %s\n", qPrintable(imported.pack.lastImportedCommit.value_or(QString())));
        std::printf("skill id: %s\n", qPrintable(imported.skills.value(0).id));
        std::fflush(stdout);
        // The card as drawn, whatever part of the panel the window shows.
        QTest::qWait(300);
        const QString folder = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
        if (!folder.isEmpty())
            check("screenshot skill-packs-card.png saved", card->grab().save(folder + u"/skill-packs-card.png"));
    }

    void update(Card* card)
    {
        const QStringList installed = listed(card);
        check("the pack is kept", installed.size() == 1);
        if (installed.isEmpty())
            return;
        const QString id = installed.first();
        QAbstractButton* button = nullptr;
        check("update offered", waitFor([&] {
                  QWidget* listed = entry(card, id);
                  button = listed ? listed->findChild<QAbstractButton*>(QStringLiteral("update")) : nullptr;
                  return button && button->isVisible() && button->isEnabled();
              }, 60000));
        if (!button)
            return;
        press(card, button, "update ended");
        if (card->lastImport())
            std::printf("imported commit: %s\n", qPrintable(card->lastImport()->pack.lastImportedCommit.value_or(QString())));
        std::fflush(stdout);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::skillPacksWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 2, "usage: quillmar_skill_packs_probe install|update <repository URL>\n",
                                 [](const QStringList& given) { return Probe{given[0], given[1]}; });
}
