/*
 * Drives the start-worker dialog the way a user does, with clicks and key presses, and checks that
 * its widgets and its model agree in both directions. Each test builds a SheetFixture, which waits
 * for the model to open before the test goes on. A test then writes through a widget and reads the
 * model, or writes the model and reads the widgets. The fake sources, boxes, screen probe and
 * model catalog behind the sheet can be changed in mid-test, and results that arrive later are
 * awaited before anything is asserted on them. The golden test renders the form and the catalogue
 * from fixed facts.
 */
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "StartSheetFixture.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Launch/AgentPicker.h"
#include "QuillmarUI/Launch/RecipeCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Catalog/RecipeCatalog.h"

#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

namespace quillmar::workerviews::tests {
namespace {

// A sheet over the fixture's sources, shown and opened, with the opener's chooser and
// Settings route recorded.
struct SheetFixture {
    // The two callbacks handed to the sheet capture this, so a fixture has to stay where it was
    // built: moving or copying it would leave the sheet calling into the old object.
    explicit SheetFixture(std::function<PlacementFacts(PlacementFacts)> adjust = {}, adapters::Environment shell = {},
                          StartWorkerSheetModel::Preselection preselection = {})
        : base(std::move(adjust), std::move(shell))
    {
        // The sheet works on the fixture's own sources, so a changed() signal emitted on them by a
        // test reaches it.
        sheet = std::make_unique<StartWorkerSheet>(StartWorkerSheet::Setup{
            .environment = base.environment,
            .sources = *base.sources,
            .preselection = std::move(preselection),
            .openSettingsPane = [this] { ++settingsOpened; },
            .chooseFolder = [this](const QString& start) {
                // Every start folder is recorded before the answer is given, so a cancelled choice
                // leaves its trace in chooserStarts as well.
                chooserStarts.append(start);
                return chosen;
            },
        });
        sheet->show();
        // Opening finishes some time after show(). A constructor cannot use the ASSERT macros,
        // which return from the function, so a sheet that never opens is recorded as a failure and
        // the test body still runs.
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().isOpened(); }, 60000));
    }

    // Declared before the sheet and therefore destroyed after it: the sources and environment the
    // sheet works on have to outlive it.
    StartSheetFixture base;
    std::unique_ptr<StartWorkerSheet> sheet;
    int settingsOpened = 0;
    QStringList chooserStarts;
    // What the next folder choice answers. Empty stands for a cancelled chooser.
    std::optional<QString> chosen;
};

// Facts this machine cannot give, the same on every machine: Docker present and running with
// the switch off.
PlacementFacts fixedFacts(PlacementFacts)
{
    // The incoming facts are dropped, not adjusted, so nothing that the fixture or the machine put
    // into them can reach the golden images.
    return {.appleContainerInstalled = false,
            .appleContainerRunning = std::nullopt,
            .dockerInstalled = true,
            .dockerRunning = true,
            .sandboxedRuntimesEnabled = false,
            .ingestReady = false};
}

TEST(StartWorkerSheet, TheCatalogueOpensFromTheJobCardAndReturns)
{
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    EXPECT_EQ(sheet.size(), QSize(520, 660));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet.showsCatalogue());
    // The recipe cards do not exist until the catalogue is first opened, which is why the list is
    // empty here and full after the click.
    EXPECT_TRUE(sheet.recipeCards().isEmpty());
    // The expected name is put together from the catalogue's role and tagline, so rewording a
    // recipe does not break the test, while a change in the order or the closing sentence does.
    EXPECT_EQ(sheet.jobCard()->accessibleName(),
              u"Job: " + RecipeCatalog::recipe(u"general")->role + u". " + RecipeCatalog::recipe(u"general")->tagline
                  + u". Opens the catalog.");

    QTest::mouseClick(sheet.jobCard(), Qt::LeftButton);
    ASSERT_TRUE(sheet.showsCatalogue());
    // Fatal on purpose: front() here and index 2 further down need a filled list.
    ASSERT_EQ(sheet.recipeCards().size(), RecipeCatalog::recipes().size());
    EXPECT_EQ(sheet.recipeCards().front()->recipe(), RecipeCatalog::recipes().front());
    // Going back is not a choice, so the recipe must still be the one the sheet opened with.
    sheet.backButton()->click();
    EXPECT_FALSE(sheet.showsCatalogue());
    EXPECT_EQ(sheet.model().recipeID(), QStringLiteral("general"));

    QTest::mouseClick(sheet.jobCard(), Qt::LeftButton);
    // Escape in a QDialog normally rejects it and hides the window. While the catalogue is open
    // the key has to be used up by the step back to the form, so the sheet must still be visible
    // afterwards.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.showsCatalogue());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.model().recipeID(), QStringLiteral("general"));

    QTest::mouseClick(sheet.jobCard(), Qt::LeftButton);
    ui::RecipeCard* nextjs = sheet.recipeCards()[2];
    // The card is fetched by position, so its id is checked first: a reordered catalogue stops the
    // test here instead of failing later with a misleading name.
    ASSERT_EQ(nextjs->recipe().id, QStringLiteral("nextjs"));
    QTest::mouseClick(nextjs, Qt::LeftButton);
    EXPECT_FALSE(sheet.showsCatalogue());
    EXPECT_EQ(sheet.model().recipeID(), QStringLiteral("nextjs"));
    EXPECT_EQ(sheet.jobCard()->recipe().id, QStringLiteral("nextjs"));
    // Choosing a recipe fills in the name as real text and as the placeholder, so clearing the
    // field would still show the suggestion.
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Next.js"));
    EXPECT_EQ(sheet.nameField()->placeholderText(), QStringLiteral("Next.js"));

    // The picker writes the agent; the name follows it on the general job only.
    QTest::mouseClick(sheet.agentPicker()->tile(QStringLiteral("codex")), Qt::LeftButton);
    EXPECT_EQ(sheet.model().agentID(), QStringLiteral("codex"));
    EXPECT_TRUE(sheet.agentPicker()->tile(QStringLiteral("codex"))->isSelected());
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Next.js"));
}

TEST(StartWorkerSheet, BlockedPlacementCards)
{
    // The flag is shared because the lambda moves into the fixture while the test keeps its own
    // handle. The facts are adjusted anew whenever they are read, so flipping the flag changes
    // what the next read reports.
    auto stopped = std::make_shared<bool>(false);
    SheetFixture f([stopped](PlacementFacts facts) {
        facts = appleReady(facts);
        // Only the running state is overridden. The engine stays installed, which is what leads to
        // the "stopped" wording and not to one about a missing engine.
        if (*stopped)
            facts.appleContainerRunning = false;
        return facts;
    }, {}, {WorkerPlacement::appleContainer, std::nullopt, std::nullopt});
    StartWorkerSheet& sheet = *f.sheet;
    // The list and its cards are held across the change below, so the test also relies on the
    // sheet updating its cards in place and not building new ones.
    const QList<PlacementCard*>& cards = sheet.placementCards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(sheet.model().placement(), WorkerPlacement::appleContainer);
    EXPECT_TRUE(cards[1]->isSelected());
    EXPECT_FALSE(cards[0]->isSelected());
    EXPECT_EQ(cards[0]->text(), QStringLiteral("This computer"));
    EXPECT_EQ(cards[0]->description(), QStringLiteral("Runs on this computer with your tools, in a folder you pick."));

    // The engine stops while the sheet is open: the current placement is drawn blocked, unselected.
    *stopped = true;
    // The assertions follow without a wait: the sheet has to read the facts again and redraw its
    // cards within this signal.
    Q_EMIT f.base.sources->changed();
    // The model keeps the placement although it can no longer be used. Blocking changes how the
    // card looks and never moves the choice to another card by itself.
    EXPECT_EQ(sheet.model().placement(), WorkerPlacement::appleContainer);
    EXPECT_TRUE(cards[1]->isBlocked());
    EXPECT_FALSE(cards[1]->isSelected());
    EXPECT_FALSE(cards[1]->isEnabled());
    EXPECT_DOUBLE_EQ(cards[1]->opacity(), 0.55);
    EXPECT_EQ(cards[1]->description(), QStringLiteral("The container engine is stopped — start it in Runtimes."));
    EXPECT_DOUBLE_EQ(cards[0]->opacity(), 1.0);
    // A click on the blocked card changes nothing, while the click on the free card below moves
    // the placement. The pair shows that the first click was refused and not merely lost.
    QTest::mouseClick(cards[1], Qt::LeftButton);
    EXPECT_EQ(sheet.model().placement(), WorkerPlacement::appleContainer);
    QTest::mouseClick(cards[0], Qt::LeftButton);
    EXPECT_EQ(sheet.model().placement(), WorkerPlacement::mac);
    EXPECT_TRUE(cards[0]->isSelected());
    // The selection has to reach assistive tools as a checked state too, not just the painted
    // card.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(cards[0])->state().checked);
}

TEST(StartWorkerSheet, AppleContainerIsNeverHere)
{
    // Asks for the same placement as the test above but without making its engine ready. The
    // preselection cannot be honoured, so the model falls back to this computer.
    SheetFixture f({}, {}, {WorkerPlacement::appleContainer, std::nullopt, std::nullopt});
    const PlacementCard* apple = f.sheet->placementCards()[1];
    EXPECT_EQ(f.sheet->model().placement(), WorkerPlacement::mac);
    EXPECT_TRUE(apple->isBlocked());
    EXPECT_EQ(apple->description(), QStringLiteral("Apple's container engine isn't available on Linux — choose Docker for a box."));
    // A placement this computer can never have is not offered; the others still are.
    f.sheet->show();
    // isVisible() is false for any child of a hidden window, so this check means something only
    // together with the two below, which show that the sheet itself is on screen.
    EXPECT_FALSE(apple->isVisible());
    EXPECT_TRUE(f.sheet->placementCards()[0]->isVisible());
    EXPECT_TRUE(f.sheet->placementCards()[2]->isVisible());
}

TEST(StartWorkerSheet, TheWorkingFolder)
{
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    EXPECT_TRUE(sheet.folderRow()->isVisible());
    EXPECT_FALSE(sheet.boxNote()->isVisible());
    EXPECT_EQ(sheet.folderPath()->text(), QStringLiteral("No folder chosen"));
    // The placeholder text is drawn in a fainter ink than a real path, which is checked again once
    // a folder has been chosen.
    EXPECT_EQ(sheet.folderPath()->inkColour(), ui::QMColor::inkTertiary().resolve());
    EXPECT_EQ(sheet.folderTitle()->text(), QStringLiteral("WORKING FOLDER"));

    // No Desktop folder: the chooser starts at home; with one, there, every time.
    const QString home = QDir::homePath();
    // Long enough that it cannot fit into the 160 units used for the shortened text further down.
    f.chosen = home + QStringLiteral("/projects/a-rather-long-folder-name/and-another-level/worker-folder");
    sheet.chooseButton()->click();
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Desktop")));
    sheet.chooseFolder();
    // From here on the chooser answers as if cancelled, so the third call must leave the folder
    // from the first two in place.
    f.chosen.reset();
    sheet.chooseFolder();
    // Three calls, three starts: home while there is no Desktop, then Desktop twice. The folder
    // already chosen by the first call is not used as a start.
    EXPECT_EQ(f.chooserStarts, (QStringList{home, home + QStringLiteral("/Desktop"), home + QStringLiteral("/Desktop")}));
    ASSERT_TRUE(QDir(home + QStringLiteral("/Desktop")).removeRecursively());
    // A cancel keeps the folder.
    const QString path = home + QStringLiteral("/projects/a-rather-long-folder-name/and-another-level/worker-folder");
    EXPECT_EQ(sheet.model().directory(), path);
    EXPECT_EQ(sheet.folderPath()->text(), path);
    EXPECT_EQ(sheet.folderPath()->inkColour(), ui::QMColor::ink.resolve());
    // The path is cut in the middle: U+2026 stands for the missing part, while the leading slash
    // and the end of "worker-folder" stay, so the reader still sees where the path begins and
    // which folder it names.
    const QString cut = sheet.folderPath()->shownText(160);
    EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(u'/')) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("folder"))) << cut.toStdString();

    // In a container the row with the chosen folder gives way to a note about the mounted one. The
    // directory itself stays in the model, as the last check shows, so switching back does not
    // lose it.
    sheet.model().setPlacement(WorkerPlacement::docker);
    EXPECT_FALSE(sheet.folderRow()->isVisible());
    EXPECT_TRUE(sheet.boxNote()->isVisible());
    EXPECT_TRUE(sheet.boxNote()->text().contains(QStringLiteral("mounted at /app/work.")));
    EXPECT_EQ(sheet.folderTitle()->text(), QStringLiteral("WHERE THE WORK LIVES"));
    EXPECT_FALSE(sheet.roleSection()->isVisible());
    EXPECT_EQ(sheet.model().directory(), path);
}

TEST(StartWorkerSheet, AdvancedSettingsByPlacement)
{
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    // Starts closed and on this computer, so the box settings must stay hidden even after the
    // section is opened. They appear only with the container placement set below.
    EXPECT_FALSE(sheet.advancedContent()->isVisible());
    sheet.advancedToggle()->click();
    EXPECT_TRUE(sheet.model().showingAdvanced());
    EXPECT_TRUE(sheet.advancedContent()->isVisible());
    EXPECT_TRUE(sheet.backendField()->isVisible());
    EXPECT_TRUE(sheet.commandField()->isVisible());
    EXPECT_EQ(sheet.commandField()->text(), QStringLiteral("claude"));
    EXPECT_FALSE(sheet.boxSettings()->isVisible());
    EXPECT_TRUE(sheet.advancedExplanation()->text().endsWith(QStringLiteral("this worker runs on this computer.")));

    sheet.model().setPlacement(WorkerPlacement::docker);
    EXPECT_TRUE(sheet.boxSettings()->isVisible());
    // The suggested image is a placeholder, separate from the text, which mirrors whatever the
    // model holds.
    EXPECT_EQ(sheet.imageField()->placeholderText(), QStringLiteral("quillmar/agent:claude"));
    EXPECT_EQ(sheet.imageField()->text(), sheet.model().image());
    EXPECT_TRUE(sheet.advancedExplanation()->text().startsWith(sheet.model().selectedRecipe().role
                                                                + QStringLiteral(" ships its toolchain baked in")));

    QSpinBox* cpus = sheet.cpuStepper();
    EXPECT_EQ(cpus->value(), 2);
    // Steps past either end stop at the limit: 2 - 5 would be -3 and gives 1, then 1 + 40 would be
    // 41 and gives 16. The model is read, not the spin box, so the clamped value is known to have
    // arrived there.
    cpus->stepBy(-5);
    EXPECT_EQ(sheet.model().cpus(), 1);
    cpus->stepBy(40);
    EXPECT_EQ(sheet.model().cpus(), 16);

    QComboBox* memory = sheet.memoryPicker();
    EXPECT_EQ(memory->count(), 4);
    EXPECT_EQ(memory->currentText(), QStringLiteral("2 GB"));
    // 6 is not among the four sizes offered, so the picker gains an entry for it. Without that the
    // combo box could not show the value the model holds.
    sheet.model().setMemoryGB(6);
    EXPECT_EQ(memory->count(), 5);
    EXPECT_EQ(memory->currentText(), QStringLiteral("6 GB"));

    // The model takes the text as it is typed: no Return and no change of focus comes before the
    // check.
    QTest::keyClicks(sheet.backendField(), QStringLiteral("gpt-5"));
    EXPECT_EQ(sheet.model().backend(), QStringLiteral("gpt-5"));
}

TEST(StartWorkerSheet, TheKeyBlock)
{
    // The only key in this environment belongs to the first agent tried, so that one is ready and
    // the second is not.
    SheetFixture f({}, {{QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("sk-shell")}});
    StartWorkerSheet& sheet = *f.sheet;
    // Switches the sheet to the agent and returns its credential from the catalogue, so the
    // expected texts use the catalogue's own label.
    const auto agent = [&](const char* id) {
        sheet.model().setAgentID(QString::fromUtf8(id));
        return AgentCatalog::option(QString::fromUtf8(id))->credential();
    };
    const auto deepseek = agent("deepseek");
    ASSERT_TRUE(deepseek);
    EXPECT_TRUE(sheet.keyReadyLabel()->isVisible());
    EXPECT_FALSE(sheet.keyCallout()->isVisible());
    EXPECT_EQ(sheet.keyReadyLabel()->text(), deepseek->label + QStringLiteral(" ready — injected from your saved keys."));

    const auto gemini = agent("gemini");
    EXPECT_FALSE(sheet.keyReadyLabel()->isVisible());
    ASSERT_TRUE(sheet.keyCallout()->isVisible());
    EXPECT_EQ(sheet.keyCallout()->title(), u"No " + gemini->label + u" saved");

    // The callout is a way out of the sheet: it opens Settings once and closes the dialog as
    // accepted, so the result alone does not tell a caller that a worker was started.
    QTest::mouseClick(sheet.keyCallout(), Qt::LeftButton);
    EXPECT_EQ(f.settingsOpened, 1);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(StartWorkerSheet, TabOrderAndAccessibleControls)
{
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    // The advanced fields enter the tab order only when they are shown, so the section is opened
    // before the order is read.
    sheet.advancedToggle()->click();
    const QList<QWidget*> order = quillmar::tests::tabOrder(&sheet);
    // A widget that is not in the order has index -1, so one that drops out fails every comparison
    // in which it is expected to come later.
    const auto at = [&](QWidget* widget) { return order.indexOf(widget); };
    EXPECT_EQ(at(sheet.jobCard()), 0);
    EXPECT_LT(at(sheet.jobCard()), at(sheet.agentPicker()->tiles().front()));
    EXPECT_LT(at(sheet.agentPicker()->tiles().back()), at(sheet.placementCards().front()));
    EXPECT_LT(at(sheet.placementCards().back()), at(sheet.nameField()));
    EXPECT_LT(at(sheet.nameField()), at(sheet.chooseButton()));
    EXPECT_LT(at(sheet.chooseButton()), at(sheet.advancedToggle()));
    EXPECT_LT(at(sheet.advancedToggle()), at(sheet.backendField()));
    quillmar::tests::expectAccessibleControls(&sheet);
    // The catalogue replaces the form, so the check for accessible controls runs a second time on
    // what is now shown.
    QTest::mouseClick(sheet.jobCard(), Qt::LeftButton);
    quillmar::tests::expectAccessibleControls(&sheet);
}

TEST(StartWorkerSheet, TheFooterLineAndTheLaunchButtons)
{
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    StartWorkerSheetModel& model = sheet.model();
    // Two things are missing at once, the name and the folder. The footer line names the first,
    // while the Live Terminal button explains itself with the folder.
    model.setName(QString());
    EXPECT_TRUE(sheet.footerLine()->isVisible());
    EXPECT_EQ(sheet.footerText()->text(), QStringLiteral("Give it a name."));
    EXPECT_EQ(sheet.footerText()->resolvedColour(), ui::QMColor::attention.resolve());
    EXPECT_FALSE(sheet.startWorkerButton()->isEnabled());
    EXPECT_FALSE(sheet.liveTerminalButton()->isEnabled());
    EXPECT_EQ(sheet.liveTerminalButton()->toolTip(), QStringLiteral("Choose a working folder."));
    EXPECT_TRUE(sheet.cancelButton()->isEnabled());

    model.setName(QStringLiteral("Zedaz"));
    // The temporary folder serves as a working folder that exists on every machine. With name and
    // folder both given, the footer line has nothing left to say and goes.
    model.setDirectory(QDir::tempPath());
    EXPECT_FALSE(sheet.footerLine()->isVisible());
    for (QPushButton* button : {sheet.cancelButton(), sheet.openInTerminalButton(), sheet.liveTerminalButton(),
                                sheet.startWorkerButton()}) {
        EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_EQ(sheet.startWorkerButton()->toolTip(),
              QStringLiteral("Start a supervised agent on this computer. You can chat with it from your phone."));
    EXPECT_EQ(sheet.openInTerminalButton()->toolTip(),
              QStringLiteral("Run Claude Code in Terminal and gate its approvals on your phone."));
    // With a backend set the terminal button is hidden, not disabled, so the loop above could not
    // have covered this state.
    model.setBackend(QStringLiteral("kimi-k2"));
    EXPECT_FALSE(sheet.openInTerminalButton()->isVisible());

    // A failure takes the line's place, with its symbol, in the critical colour.
    model.setBackend(QString());
    model.setAgentID(QStringLiteral("codex"));
    model.setDirectory(QDir::tempPath());
    // The button is enabled although the command is missing: that is found out only when the
    // launch is tried. The sheet has to stay open so that the reason can be read.
    sheet.startWorkerButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.footerText()->text(), QStringLiteral("The codex CLI isn't installed on this computer."));
    EXPECT_EQ(sheet.footerText()->resolvedColour(), ui::QMColor::critical.resolve());
    // Plain text keeps an error message from being read as markup, since it may carry any
    // characters.
    EXPECT_EQ(sheet.footerText()->textFormat(), Qt::PlainText);
}

TEST(StartWorkerSheet, ABoxStartShowsItsProgressAndCancelStillCloses)
{
    // Everything the container placement needs is switched on, and the engine gets a name of its
    // own to show that the card's title is not fixed.
    SheetFixture f([](PlacementFacts facts) {
        facts.dockerInstalled = true;
        facts.dockerRunning = true;
        facts.sandboxedRuntimesEnabled = true;
        facts.ingestReady = true;
        facts.dockerEngineName = QStringLiteral("Podman");
        return facts;
    });
    StartWorkerSheet& sheet = *f.sheet;
    sheet.model().setPlacement(WorkerPlacement::docker);
    // The box is named after the engine that runs it.
    const QList<PlacementCard*>& cards = sheet.placementCards();
    // Found by placement and not by index, so the order of the cards does not matter here.
    const auto box = std::find_if(cards.begin(), cards.end(),
                                  [](const PlacementCard* card) { return card->placement() == WorkerPlacement::docker; });
    ASSERT_NE(box, cards.end());
    EXPECT_EQ((*box)->title(), QStringLiteral("Container · Podman"));
    EXPECT_TRUE((*box)->accessibleName().startsWith(QStringLiteral("Container · Podman, ")));
    EXPECT_TRUE(sheet.startWorkerButton()->isEnabled());
    EXPECT_FALSE(sheet.openInTerminalButton()->isEnabled());
    EXPECT_EQ(sheet.openInTerminalButton()->toolTip(),
              QStringLiteral("A terminal window opens on this computer \u2014 it can't open onto a container."));
    // Live Terminal opens the Podman box's terminal where the engine can run one.
    EXPECT_EQ(sheet.liveTerminalButton()->toolTip(), sheet.model().helpText(WorkerLaunchVerb::liveTerminal));
    // Whether a live terminal can run is not fixed by the facts above, so button and tooltip are
    // compared with the model's answer and not with a literal.
    EXPECT_EQ(sheet.liveTerminalButton()->isEnabled(), sheet.model().canLaunch(WorkerLaunchVerb::liveTerminal));
    // Holds the start open so that the progress state can be looked at. Otherwise it might be over
    // before the first check.
    f.base.boxes->holding = true;
    QTest::keyClick(&sheet, Qt::Key_Return);
    // The second Return arrives while the first start is still under way and must not lead to a
    // second box.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(f.base.boxes->recipeSpawns.size(), 1);
    EXPECT_TRUE(sheet.startProgress()->isVisible());
    EXPECT_TRUE(sheet.startWorkerButton()->text().isEmpty());
    EXPECT_FALSE(sheet.startWorkerButton()->isEnabled());
    EXPECT_FALSE(sheet.liveTerminalButton()->isEnabled());
    // Cancel is the one button of the three checked here that stays usable during a start.
    EXPECT_TRUE(sheet.cancelButton()->isEnabled());
    sheet.cancelButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    // Lets the held start finish after the sheet has closed, and gives the event loop 50 ms to
    // deliver the result. A late result must not bring up the footer line.
    f.base.boxes->holding = false;
    QTest::qWait(50);
    EXPECT_FALSE(sheet.footerLine()->isVisible());
}

TEST(StartWorkerSheet, TheComputerUseSectionFollowsTheScreenTool)
{
    using Readiness = computeruse::PeekabooHost::Readiness;
    using Permission = computeruse::PeekabooHost::Permission;
    SheetFixture f;
    StartWorkerSheet& sheet = *f.sheet;
    EXPECT_TRUE(sheet.computerUseSection()->isVisible());
    // The section's probe ran when it came on screen.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return f.base.screenTool->probes >= 1; }, 60000));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet.model().screenToolReadiness().has_value(); }, 60000));
    // Peekaboo cannot run here: the box cannot be ticked, and the line says why.
    EXPECT_FALSE(sheet.computerUseSwitch()->isEnabled());
    EXPECT_EQ(sheet.computerUseLabel()->resolvedColour(), ui::QMColor::inkSecondary.resolve());
    // Both ways to press the box are tried, the programmatic click and a real mouse event. Neither
    // may tick it while it is disabled.
    sheet.computerUseSwitch()->click();
    QTest::mouseClick(sheet.computerUseSwitch(), Qt::LeftButton);
    EXPECT_FALSE(sheet.model().computerUse());
    EXPECT_FALSE(sheet.computerUseSwitch()->isChecked());
    EXPECT_TRUE(sheet.checkAgainButton()->isVisible());
    EXPECT_TRUE(sheet.readinessLine()->isVisible());
    EXPECT_EQ(sheet.readinessLine()->text(), Readiness::notInstalled().message());
    EXPECT_EQ(sheet.readinessLine()->resolvedColour(), ui::QMColor::attention.resolve());
    EXPECT_FALSE(sheet.asksFirstNote()->isVisible());

    // Two permissions are missing but only one carries a hint. The line names both, with
    // Accessibility first although it is given second, and just one hint line appears below it.
    f.base.screenTool->readiness = Readiness::missingPermissions(
        {Permission{QStringLiteral("Screen Recording"), true, false, QStringLiteral("Allow Screen Recording for peekaboo.")},
         Permission{QStringLiteral("Accessibility"), true, false, std::nullopt}});
    sheet.checkAgainButton()->click();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet.permissionLines().size() == 1; }, 60000));
    EXPECT_EQ(sheet.readinessLine()->text(),
              QStringLiteral("Needs Accessibility and Screen Recording in System Settings › Privacy & Security"));
    EXPECT_EQ(sheet.permissionLines().front()->text(), QStringLiteral("Allow Screen Recording for peekaboo."));

    f.base.screenTool->readiness = Readiness::ready();
    sheet.checkAgainButton()->click();
    // The enabled box is the sign that the new answer has arrived, so the checks after it need no
    // further wait.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet.computerUseSwitch()->isEnabled(); }, 60000));
    EXPECT_EQ(sheet.computerUseLabel()->resolvedColour(), ui::QMColor::ink.resolve());
    EXPECT_FALSE(sheet.checkAgainButton()->isVisible());
    EXPECT_FALSE(sheet.readinessLine()->isVisible());
    EXPECT_FALSE(sheet.asksFirstNote()->isVisible());
    // The note about asking first belongs to a ticked box: a ready screen tool alone does not show
    // it, as the check just above proves.
    sheet.computerUseSwitch()->click();
    EXPECT_TRUE(sheet.model().computerUse());
    EXPECT_TRUE(sheet.asksFirstNote()->isVisible());

    // The screen tool is still ready, yet the agent cannot use it. The agent's limit wins, and
    // checking again is not offered, since a new probe could not change it.
    sheet.model().setAgentID(QStringLiteral("opencode"));
    EXPECT_FALSE(sheet.computerUseSwitch()->isEnabled());
    EXPECT_FALSE(sheet.checkAgainButton()->isVisible());
    EXPECT_EQ(sheet.unsupportedNote()->text(),
              QStringLiteral("Not available for OpenCode workers yet \u2014 its runtime doesn't load the tool config "
                             "Quillmar stages. Use Claude or pi to drive this computer."));
    sheet.model().setPlacement(WorkerPlacement::docker);
    EXPECT_FALSE(sheet.computerUseSection()->isVisible());
}

TEST(StartWorkerSheet, ThePiModelPicker)
{
    SheetFixture f({}, {{QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-or-1")}});
    ModelInfo named;
    named.id = QStringLiteral("openrouter/auto");
    named.name = QStringLiteral("Auto");
    named.category = ModelCategory::router;
    ModelInfo bare;
    bare.id = QStringLiteral("vendor/plain");
    // Filled before the agent changes, so that the list is there when the picker asks for it. The
    // plain model is put first to show that the picker uses an order of its own.
    f.base.catalog->models = {bare, named};
    StartWorkerSheet& sheet = *f.sheet;
    EXPECT_FALSE(sheet.modelSection()->isVisible());
    sheet.model().setAgentID(QStringLiteral("pi"));
    EXPECT_TRUE(sheet.modelSection()->isVisible());
    // Three entries: the automatic choice and the two models. A model without a name is shown by
    // its id alone.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet.modelPicker()->count() == 3; }, 60000));
    EXPECT_EQ(sheet.modelPicker()->itemText(0), QStringLiteral("Let pi choose"));
    EXPECT_EQ(sheet.modelPicker()->itemText(1), QStringLiteral("Auto \u2014 openrouter/auto"));
    EXPECT_EQ(sheet.modelPicker()->itemText(2), QStringLiteral("vendor/plain"));
    EXPECT_EQ(sheet.modelNote()->text(),
              QStringLiteral("pi picks from the keys this computer has \u2014 Anthropic first when several are saved."));
    // Emits the signal that a user's pick would send. The picker's current index does not move, so
    // the checks read the model and the note.
    sheet.modelPicker()->activated(1);
    EXPECT_EQ(sheet.model().openRouterModel(), QStringLiteral("openrouter/auto"));
    EXPECT_EQ(sheet.modelNote()->text(), QStringLiteral("Pins this worker to OpenRouter, ahead of any other provider key."));
    sheet.modelPicker()->activated(0);
    EXPECT_EQ(sheet.model().openRouterModel(), QString());
}

void expectSheetGolden(bool dark, bool catalogue, const QString& name)
{
    // The palette is set before any widget exists and restored after the fixture is gone, because
    // locals are destroyed in reverse order.
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    SheetFixture f(fixedFacts);
    // The catalogue is opened through the model, so no click leaves a hover or focus mark in the
    // image.
    if (catalogue)
        f.sheet->model().setBrowsingJobs(true);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.sheet.get()), name);
}

TEST(StartWorkerSheet, Golden)
{
    // Four images: form and catalogue, each in light and dark.
    expectSheetGolden(false, false, QStringLiteral("start-sheet-form-light"));
    expectSheetGolden(true, false, QStringLiteral("start-sheet-form-dark"));
    expectSheetGolden(false, true, QStringLiteral("start-sheet-catalogue-light"));
    expectSheetGolden(true, true, QStringLiteral("start-sheet-catalogue-dark"));
}

} // namespace
} // namespace quillmar::workerviews::tests
