// The fleet panel over a real runtime hub, and the field session card over a recording capture
// centre.

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FieldSessionCard.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ActionFailures.h"
#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeHomeSurface.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/LaunchedTasks.h"

#include "protocol/Messages/Payload.h"

#include "WorkersPanelFixture.h"
#include "support/RecordingCaptureCentre.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/BackendChip.h"
#include "QuillmarUI/Workers/CharacterView.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <array>
#include <stdexcept>

namespace quillmar::workerviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// Takes the shared fixture's worker for this name and seed and overrides only its status, so
// workers in a test differ in what the roster sorts on: the status first, then the name.
Worker statusWorker(const QString& name, int seed, WorkerStatus status)
{
    Worker w = WorkersPanelFixture::worker(name, seed);
    w.status = status;
    return w;
}

// Fills only the fields the fleet panel is checked on here; the rest keep their initial values.
// Each call draws a new random id, so two requests for one worker count as two, which the capsule
// test relies on when Bob has both "Push" and "Tag".
ApprovalRequest requestOf(const WorkerID& worker, const QString& title)
{
    ApprovalRequest out;
    out.id = QUuid::createUuid();
    out.workerID = worker;
    out.title = title;
    return out;
}

TEST(FleetPanel, SummaryCapsuleAndDeleteTexts)
{
    // Only a count of one is singular. Zero takes the plural, and the two counts choose their form
    // independently.
    EXPECT_EQ(FleetPanelView::summaryLine(0, 0), u"0 workers \u00B7 0 devices connected");
    EXPECT_EQ(FleetPanelView::summaryLine(1, 1), u"1 worker \u00B7 1 device connected");
    EXPECT_EQ(FleetPanelView::summaryLine(3, 2), u"3 workers \u00B7 2 devices connected");
    // The visible label changes its verb with the count ("1 needs", "3 need"), while the spoken
    // label keeps the plural "approvals" even for one request. The two texts are therefore pinned
    // separately.
    EXPECT_EQ(ApprovalsCapsule::label(1), u"1 needs approval");
    EXPECT_EQ(ApprovalsCapsule::spokenLabel(1), u"1 pending approvals");
    EXPECT_EQ(ApprovalsCapsule::label(3), u"3 need approval");

    // Forty characters is the longest name the button shows whole. The 42-character name keeps its
    // first forty and ends in an ellipsis. Markup is left as typed, and a newline becomes a space
    // so that the button stays on one line.
    const QString forty(40, u'x');
    EXPECT_EQ(FleetPanelView::deleteButtonText(forty), u"Delete " + forty);
    EXPECT_EQ(FleetPanelView::deleteButtonText(forty + u"yz"), u"Delete " + forty + u"\u2026");
    EXPECT_EQ(FleetPanelView::deleteButtonText(QStringLiteral("<b>Ada</b>\nx")), u"Delete <b>Ada</b> x");
    EXPECT_EQ(FleetPanelView::deleteMessage(QStringLiteral("<b>Ada</b>")),
              u"This stops and removes <b>Ada</b> from the fleet. Its audit history is kept.");
    // Only the folder comes from the caller. The name, the role and the provider of a worker
    // started this way are constants of claudeStart, so a change to one of them shows up here.
    EXPECT_EQ(FleetPanelView::claudeStart(QStringLiteral("/src/app")),
              (FleetPanelView::WorkerStart{QStringLiteral("Zedaz"), QStringLiteral("Engineer"),
                                           AgentProvider::claudeCode, QStringLiteral("/src/app")}));
}

// Pins the sort in three layers: the key of one worker, the order of a whole roster, and the
// worker a jump picks from the pending requests. A lower key places a worker nearer the top.
TEST(FleetPanel, RosterOrderTable)
{
    const Worker idle = statusWorker(QStringLiteral("Idle"), 1, WorkerStatus::idle);
    const Worker broken = statusWorker(QStringLiteral("Broken"), 2, WorkerStatus::error);
    // The one request belongs to the idle worker. The same worker scores 0 with this list and 5
    // without it, so the request alone lifts it.
    const QList<ApprovalRequest> pending = {requestOf(idle.id, QStringLiteral("Run"))};
    // A pending request beats an error, whatever the worker's own status.
    EXPECT_EQ(FleetPanelView::orderKey(idle, pending), 0);
    EXPECT_EQ(FleetPanelView::orderKey(idle, {}), 5);

    // Expected key for a status when no request is pending. Both waiting statuses share 1 and the
    // four busy ones share 3, so workers within such a group are told apart by name alone. Offline
    // comes last with 6.
    struct Row {
        WorkerStatus status;
        int key;
    };
    for (const Row& row : {Row{WorkerStatus::waitingApproval, 1}, Row{WorkerStatus::waitingClarification, 1},
                           Row{WorkerStatus::error, 2}, Row{WorkerStatus::working, 3}, Row{WorkerStatus::searching, 3},
                           Row{WorkerStatus::deploying, 3}, Row{WorkerStatus::reviewing, 3}, Row{WorkerStatus::paused, 4},
                           Row{WorkerStatus::idle, 5}, Row{WorkerStatus::offline, 6}})
        EXPECT_EQ(FleetPanelView::orderKey(statusWorker(QStringLiteral("w"), 9, row.status), {}), row.key)
            << int(row.status);

    // Names differing only in case keep the directory's order; otherwise by lower-cased name.
    const Worker upper = statusWorker(QStringLiteral("ADA"), 3, WorkerStatus::working);
    // Differs from the previous worker only in the case of its name and in its seed, so the two
    // tie on both the key and the lower-cased name.
    const Worker lower = statusWorker(QStringLiteral("ada"), 4, WorkerStatus::working);
    const Worker bob = statusWorker(QStringLiteral("bob"), 5, WorkerStatus::working);
    // Traced: idle has the request and gets 0, broken gets 2, and ADA, ada and bob all get 3.
    // Among those three "ada" sorts before "bob", and the two spellings of Ada stay in the order
    // they were passed in.
    const QList<Worker> sorted = FleetPanelView::roster({bob, upper, idle, lower, broken}, pending);
    QList<WorkerID> ids;
    for (const Worker& w : sorted)
        ids.append(w.id);
    EXPECT_EQ(ids, (QList<WorkerID>{idle.id, broken.id, upper.id, lower.id, bob.id}));
    // With the two tied workers passed the other way round, the result turns round too. The sort
    // must therefore be stable; an unstable one could shuffle equal workers between refreshes.
    EXPECT_EQ(FleetPanelView::roster({lower, upper}, {}).first().id, lower.id);

    // The jump skips requests of workers not listed.
    const ApprovalRequest stranger = requestOf(WorkerID(QUuid::createUuid()), QStringLiteral("?"));
    EXPECT_EQ(FleetPanelView::jumpTarget({stranger}, {idle, broken}), std::nullopt);
    // The order of the requests decides, not the order of the workers. The stranger's request is
    // passed over, then broken's comes before idle's, so broken wins although idle stands first in
    // the worker list.
    EXPECT_EQ(FleetPanelView::jumpTarget({stranger, requestOf(broken.id, QStringLiteral("x")), pending[0]}, {idle, broken}),
              broken.id);
}

// Adds a fleet panel to the shared fixture and records what the panel asks of its host. The
// panel's callbacks capture this object, so it must stay where it is while the panel lives. The
// panel is declared last and is therefore destroyed first, before the fields its callbacks use and
// before the base's runtime and environment.
struct PanelFixture : WorkersPanelFixture {
    // Backs the selection binding: the panel reads it and writes it through the two callbacks
    // given in build(). Assigning it from a test notifies nobody, so the test has to call
    // refresh() afterwards for the panel to see the new pick.
    std::optional<WorkerID> picked;
    // Collects the start requests instead of acting on them, so no worker is started by a click.
    QList<FleetPanelView::WorkerStart> starts;
    // The answer the folder chooser gives. Empty stands for a chooser dismissed without a choice.
    std::optional<QString> chosenFolder;
    int chooserCalls = 0;
    std::unique_ptr<FleetPanelView> panel;

    // Creates and shows the panel over whatever the fixture holds at that moment. Anything that
    // must be true for the first paint, such as listed workers, pending requests or a pick, has to
    // be set before this call; later changes have to reach the panel through the runtime or
    // refresh().
    void build()
    {
        panel = std::make_unique<FleetPanelView>(FleetPanelView::Setup{
            .runtime = *runtime,
            .environment = environment,
            .defaults = *hub.defaults,
            .selection = {[this] { return picked; }, [this](std::optional<WorkerID> id) { picked = id; }},
            .chooseFolder =
                [this](QWidget*) {
                    ++chooserCalls;
                    return chosenFolder;
                },
            .startWorker = [this](FleetPanelView::WorkerStart start) { starts.append(std::move(start)); },
        });
        // A fixed size keeps the golden images comparable and bounds how many roster rows fit in
        // the viewport, which the row-count test depends on.
        panel->resize(1280, 820);
        panel->show();
        // Checks on isVisible() hold only once the panel and its parents are shown, so the wait
        // comes before a test looks at anything.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    // Reads the roster the panel shows, not the row widgets, so the names are complete even when
    // rows outside the viewport have not been built.
    [[nodiscard]] QStringList rosterNames() const
    {
        QStringList out;
        for (const Worker& w : panel->shownRoster())
            out.append(w.name);
        return out;
    }
    // Null when the worker is not listed or its row is too far from the viewport to be built. Look
    // the row up again after a change instead of keeping the pointer: a row widget can be removed,
    // or handed to another worker by a scroll.
    [[nodiscard]] RosterRow* row(const Worker& worker) const { return panel->rosterList()->rowOf(worker.id); }
};

TEST(FleetPanel, EmptyStateStartsAClaudeWorkerOnlyInAChosenFolder)
{
    PanelFixture f;
    f.build();
    EXPECT_TRUE(f.panel->emptyState()->isVisible());
    EXPECT_EQ(f.panel->scaffold()->sublineLabel()->text(), u"0 workers \u00B7 0 devices connected");
    EXPECT_FALSE(f.panel->approvalsButton()->isVisible());
    EXPECT_EQ(f.panel->startButton()->text(), u"Start Claude Worker\u2026");
    QStringList texts;
    // The texts are gathered first and then searched, so the check does not depend on the order or
    // nesting of the labels.
    for (const QLabel* label : f.panel->emptyState()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(FleetPanelView::kNoWorkersTitle));
    EXPECT_TRUE(texts.contains(FleetPanelView::kNoWorkersText));
    EXPECT_EQ(f.panel->inspectorPlaceholder()->text(), u"No worker selected.");
    EXPECT_EQ(f.panel->header(), nullptr);

    // The first click finds chosenFolder empty: the chooser was asked once, but nothing starts.
    // The second click has a folder and yields one start request, equal to what claudeStart builds
    // for that path.
    f.panel->startButton()->click();
    EXPECT_EQ(f.chooserCalls, 1);
    EXPECT_TRUE(f.starts.isEmpty());
    f.chosenFolder = QStringLiteral("/home/ada/app");
    f.panel->startButton()->click();
    // Must stop the test on failure, since the next line indexes the first element.
    ASSERT_EQ(f.starts.size(), 1);
    EXPECT_EQ(f.starts[0], FleetPanelView::claudeStart(QStringLiteral("/home/ada/app")));
    quillmar::tests::expectAccessibleControls(f.panel.get());
}

TEST(FleetPanel, ABoxOnThisComputerIsNamedAfterTheEngineThatRunsIt)
{
    PanelFixture f;
    // The engine kind says docker and only the path mentions podman. The chip is expected to read
    // "Podman", so its name has to come from the program behind the engine, not from the kind or
    // from the worker's "docker:local" backend.
    f.runtime->sandbox().setDockerEngine(
        sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, QStringLiteral("/usr/bin/podman")});
    f.build();
    Worker boxed = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    boxed.setBackend(QStringLiteral("docker:local"));
    f.list({boxed});
    // The workers are listed after the panel was built here, so the rows are awaited. The wait
    // also guarantees that index 0 below exists.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !f.panel->rosterList()->builtRows().isEmpty(); }, 60000));
    const ui::BackendChip* chip = f.panel->rosterList()->builtRows()[0]->card()->backendChip();
    EXPECT_EQ(ui::BackendChip::label(chip->currentKind()), u"Podman \u00B7 local");
}

TEST(FleetPanel, SelectionFallsBackWithoutWritingTheBindingAndTheDraftSurvivesAPick)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working);
    const Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::idle);
    const Worker cy = statusWorker(QStringLiteral("Cy"), 3, WorkerStatus::error);
    f.list({ada, bob, cy});
    f.build();
    // Error sorts before working and working before idle (keys 2, 3 and 5), so Cy leads although
    // Ada and Bob were listed earlier. This makes Cy the worker shown when there is no pick.
    EXPECT_EQ(f.rosterNames(), (QStringList{QStringLiteral("Cy"), QStringLiteral("Ada"), QStringLiteral("Bob")}));
    EXPECT_EQ(f.panel->scaffold()->sublineLabel()->text(), u"3 workers \u00B7 0 devices connected");
    ASSERT_NE(f.panel->rosterList()->heading()->countLabel(), nullptr);
    EXPECT_EQ(f.panel->rosterList()->heading()->countLabel()->text(), u"3");

    // No pick: the first roster worker is outlined, shown and inspected; the binding stays empty.
    ASSERT_TRUE(f.panel->shownWorker());
    EXPECT_EQ(f.panel->shownWorker()->id, cy.id);
    EXPECT_EQ(f.picked, std::nullopt);
    ASSERT_NE(f.row(cy), nullptr);
    EXPECT_TRUE(f.row(cy)->entry().selected);
    EXPECT_FALSE(f.row(ada)->entry().selected);
    ASSERT_NE(f.panel->header(), nullptr);
    EXPECT_EQ(f.panel->header()->worker().id, cy.id);
    ASSERT_NE(f.panel->detailPane(), nullptr);
    EXPECT_EQ(f.panel->detailPane()->worker().id, cy.id);

    // A typed draft stays when another worker is picked by a click on its row.
    f.panel->conversation()->composer()->setPlainText(QStringLiteral("half a thought"));
    // A real mouse event is used so that the path from the row through the panel to the selection
    // binding is covered. The header and the detail pane must follow at once, with no wait in
    // between.
    QTest::mouseClick(f.row(bob), Qt::LeftButton);
    EXPECT_EQ(f.picked, bob.id);
    ASSERT_NE(f.panel->header(), nullptr);
    EXPECT_EQ(f.panel->header()->worker().id, bob.id);
    EXPECT_EQ(f.panel->detailPane()->worker().id, bob.id);
    EXPECT_EQ(f.panel->conversation()->composer()->toPlainText(), u"half a thought");
    EXPECT_TRUE(f.row(bob)->entry().selected);
    // At this point no fade is running, so both outlines have reached their end values straight
    // after the click: full on the new row, none on the row left.
    EXPECT_EQ(f.row(bob)->outlineStrength(), 1);
    EXPECT_EQ(f.row(cy)->outlineStrength(), 0);

    // With motion, the outline eases in over 0.18 s.
    f.environment.setAnimationScale(1);
    QTest::mouseClick(f.row(ada), Qt::LeftButton);
    // Read immediately after the click, while the fade is still under way. The wait that follows
    // covers both rows, because the outline leaving Bob fades as well as the one arriving at Ada.
    EXPECT_LT(f.row(ada)->outlineStrength(), 1);
    EXPECT_TRUE(waitUntil([&] { return f.row(ada)->outlineStrength() == 1 && f.row(bob)->outlineStrength() == 0; }));
    // Motion goes off again so that the pick of Bob and the steps after it take effect without
    // waiting.
    f.environment.setAnimationScale(0);
    QTest::mouseClick(f.row(bob), Qt::LeftButton);

    // The inspector closed and opened again keeps the pick.
    f.panel->scaffold()->setInspectorOpen(false, false);
    f.panel->scaffold()->setInspectorOpen(true, false);
    EXPECT_EQ(f.panel->detailPane()->worker().id, bob.id);

    // A pick naming a worker no longer listed falls back to the first one, the binding kept.
    f.picked = WorkerID(QUuid::createUuid());
    f.panel->refresh();
    EXPECT_EQ(f.panel->shownWorker()->id, cy.id);
    EXPECT_TRUE(f.picked.has_value());
    quillmar::tests::expectAccessibleControls(f.panel.get());
}

TEST(FleetPanel, TheCapsuleCountsEveryRequestAndJumpsToAListedWorker)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working);
    const Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::idle);
    f.list({ada, bob});
    f.build();
    EXPECT_FALSE(f.panel->approvalsButton()->isVisible());

    // Only a request of an unknown worker: counted, but the jump changes nothing.
    const ApprovalRequest stranger = requestOf(WorkerID(QUuid::createUuid()), QStringLiteral("?"));
    // No wait follows: the capsule must be up to date as soon as the pending list has been set.
    f.runtime->fleet().setPendingApprovals({stranger});
    EXPECT_TRUE(f.panel->approvalsButton()->isVisible());
    EXPECT_EQ(f.panel->approvalsButton()->text(), u"1 needs approval");
    EXPECT_EQ(f.panel->approvalsButton()->accessibleName(), u"1 pending approvals");
    f.panel->approvalsButton()->click();
    EXPECT_EQ(f.picked, std::nullopt);
    // Ada is shown because a working worker sorts before an idle one, not because of the jump.
    EXPECT_EQ(f.panel->shownWorker()->id, ada.id);

    // Bob's request lists him first, marks his row and jumps to him; his header shows its card.
    const ApprovalRequest bobs = requestOf(bob.id, QStringLiteral("Push"));
    // Counts three requests: the stranger's and both of Bob's. Bob now gets key 0 and moves above
    // Ada, who stays at 3.
    f.runtime->fleet().setPendingApprovals({stranger, bobs, requestOf(bob.id, QStringLiteral("Tag"))});
    EXPECT_EQ(f.panel->approvalsButton()->text(), u"3 need approval");
    EXPECT_EQ(f.rosterNames(), (QStringList{QStringLiteral("Bob"), QStringLiteral("Ada")}));
    ASSERT_NE(f.row(bob)->awaitingMark(), nullptr);
    EXPECT_EQ(f.row(bob)->awaitingMark()->accessibleName(), u"Awaiting approval");
    EXPECT_EQ(f.row(ada)->awaitingMark(), nullptr);
    EXPECT_EQ(f.panel->shownWorker()->id, ada.id) << "the worker shown stays while the roster moves";
    // Puts the outline on Bob while motion is still off, so that the next pick of Ada is a real
    // change made with motion on and starts a fade to inspect.
    f.picked = bob.id;
    f.panel->refresh();
    f.environment.setAnimationScale(1);
    f.picked = ada.id;
    f.panel->refresh();
    // A pick made elsewhere eases the outline in; the jump's pick moves with the settling spring.
    EXPECT_EQ(f.row(ada)->outlineFade().easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(f.row(ada)->outlineFade().duration(), f.environment.milliseconds(RosterRow::kOutlineSeconds));
    // The stranger's request comes first but has no listed worker, so the jump lands on Bob, the
    // worker of the next one.
    f.panel->approvalsButton()->click();
    EXPECT_EQ(f.picked, bob.id);
    // Both rows are checked because one outline leaves Ada while another arrives at Bob; they must
    // move together. QEasingCurve reports Custom when its curve is a supplied function, which
    // tells the spring from the plain OutCubic fade.
    for (const Worker& moved : {ada, bob}) {
        EXPECT_EQ(f.row(moved)->outlineFade().easingCurve().type(), QEasingCurve::Custom);
        EXPECT_EQ(f.row(moved)->outlineFade().duration(), f.environment.milliseconds(ui::QMMotion::settle().seconds));
    }
    f.environment.setAnimationScale(0);
    ASSERT_NE(f.panel->header(), nullptr);
    // Bob's two requests give two cards. The capsule still counts the stranger's request, but the
    // header lists only those of its own worker.
    EXPECT_EQ(f.panel->header()->approvalCards().size(), 2);
}

// Under an aura palette (which the program itself never chooses) the header's avatar and its
// approval card draw the workers as characters through the program's factory; hidden, none ticks.
TEST(FleetPanel, UnderAuraTheWorkersAreCharactersThatStopWhenHidden)
{
    // Declared before the fixture, so it is destroyed after it and the palette stays in force for
    // as long as the panel exists.
    ui::tests::PaletteGuard palette(ui::QMPalette::aura, false);
    PanelFixture f;
    // Declared after the fixture and therefore destroyed before it. The environment holds only a
    // pointer to the factory, which is why the pointer is cleared at the end of the test, while
    // the factory is still alive.
    const ui::CharacterView::Factory factory(f.environment);
    f.environment.setCharacterFactory(&factory);
    Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working);
    ada.avatarSymbol = QStringLiteral("sparkle");
    Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::waitingApproval);
    bob.avatarSymbol = QStringLiteral("person.crop.circle");
    f.list({ada, bob});
    f.runtime->fleet().setPendingApprovals({requestOf(bob.id, QStringLiteral("Push"))});
    // Picks Ada before the panel is built. Without a pick the panel would open on Bob, whose
    // request puts him at the top of the roster.
    f.picked = ada.id;
    f.build();

    // Looks the character up afresh on each call, because the header's widgets may change with the
    // worker shown. The result is null when there is no header or when the avatar draws something
    // other than a character.
    const auto avatarCharacter = [&]() -> ui::CharacterView* {
        return f.panel->header() ? qobject_cast<ui::CharacterView*>(f.panel->header()->findChild<ui::AvatarView*>()
                                                                         ->characterView())
                                 : nullptr;
    };
    ui::CharacterView* working = avatarCharacter();
    ASSERT_NE(working, nullptr);
    // Working maps to the thinking state. The header's avatar shows that state as a still picture;
    // the icon on the approval card further down is the one that animates.
    EXPECT_EQ(working->character().action.state, ui::character::StateId::thinking);
    EXPECT_FALSE(working->isTicking()) << "the header's avatar is drawn still";

    f.picked = bob.id;
    f.panel->refresh();
    ASSERT_NE(f.panel->header(), nullptr);
    ASSERT_EQ(f.panel->header()->approvalCards().size(), 1);
    // Taken from inside the approval card, so it cannot be mistaken for the header's avatar, which
    // is a character too.
    auto* icon = f.panel->header()->approvalCards()[0]->findChild<ui::CharacterView*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->engine().cur(), ui::character::StateId::alert);
    EXPECT_TRUE(icon->isTicking());
    ASSERT_NE(avatarCharacter(), nullptr);
    // The avatar follows the worker's own status, here waiting for approval, and so shows a
    // different face from the one a working worker has.
    EXPECT_EQ(avatarCharacter()->character().expression, ui::WorkerCharacter::ExpressionId::surpris);

    // Hiding the panel must stop the animation of its characters, the approval icon that was just
    // ticking included. Otherwise a hidden panel would keep using timers.
    f.panel->hide();
    for (const ui::CharacterView* view : f.panel->findChildren<ui::CharacterView*>())
        EXPECT_FALSE(view->isTicking());
    f.environment.setCharacterFactory(nullptr);
}

TEST(FleetPanel, DeleteAsksFirstAndClearsOnlyThePickOfTheDeletedWorker)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working);
    Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::working);
    // Chosen to hit two edge cases at once: the markup must appear as typed, and the length passes
    // the forty characters the delete button shows.
    bob.name = QStringLiteral("<b>Bob</b> with a name longer than forty characters in all");
    f.list({ada, bob});
    f.build();

    // Delete on a focused row opens the confirmation; nothing is removed by the key.
    f.row(bob)->setFocus();
    QTest::keyClick(f.row(bob), Qt::Key_Delete);
    ASSERT_NE(f.panel->deleteDialog(), nullptr);
    ASSERT_TRUE(f.panel->workerToDelete());
    EXPECT_EQ(f.panel->workerToDelete()->id, bob.id);
    QMessageBox* dialog = f.panel->deleteDialog();
    EXPECT_EQ(dialog->text(), u"Delete this worker?");
    EXPECT_EQ(dialog->informativeText(), FleetPanelView::deleteMessage(bob.name));
    // This is the object name Qt itself gives to the informative label of a QMessageBox. With the
    // plain text format a name such as "<b>Bob</b>" is shown literally; under automatic detection
    // Qt could render it as bold text.
    const auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    const auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("delete"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), FleetPanelView::deleteButtonText(bob.name));

    // Dismissed: the worker stays and the pending one is cleared.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The dialog may go away only after the event loop has run, so its disappearance is awaited.
    // The dialog pointer taken above must not be used from here on.
    ASSERT_TRUE(waitUntil([&] { return f.panel->deleteDialog() == nullptr; }));
    EXPECT_FALSE(f.panel->workerToDelete());
    EXPECT_EQ(f.runtime->directory().workers().size(), 2);

    // Deleting another worker than the pick keeps the pick.
    f.picked = ada.id;
    f.panel->refresh();
    // Drives request and confirmation directly, without pressing the dialog's button. The pick,
    // the pending worker and the dialog are then checked without a wait, since confirming settles
    // all three at once even if the removal itself takes longer.
    f.panel->requestDelete(bob);
    f.panel->confirmDelete();
    EXPECT_EQ(f.picked, ada.id);
    EXPECT_FALSE(f.panel->workerToDelete());
    EXPECT_EQ(f.panel->deleteDialog(), nullptr);
    // The row goes with the worker: at once when the removal had nothing to wait for, else
    // once the directory drops it. The other row stays either way.
    ASSERT_TRUE(waitUntil([&] { return !f.runtime->directory().contains(bob.id); }));
    EXPECT_EQ(f.row(bob), nullptr);
    EXPECT_NE(f.row(ada), nullptr);

    // Deleting the picked worker clears the pick.
    f.panel->requestDelete(ada);
    f.panel->confirmDelete();
    // The pick is cleared on confirmation, before the directory is known to have dropped Ada. Only
    // the emptied directory, and with it the empty state, is waited for.
    EXPECT_EQ(f.picked, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return f.runtime->directory().workers().isEmpty(); }));
    EXPECT_TRUE(f.panel->emptyState()->isVisible());
}

// The menu leads to the same pending deletion as the Delete key: triggering its action only names
// the worker to delete, and cancelDelete() clears that again without removing anyone.
TEST(FleetPanel, TheRowMenuOffersDeleteWorker)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working);
    f.list({ada});
    f.build();
    QMenu* menu = f.row(ada)->openMenu(QPoint(4, 4));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), u"Delete Worker");
    menu->actions().first()->trigger();
    menu->close();
    ASSERT_TRUE(f.panel->workerToDelete());
    EXPECT_EQ(f.panel->workerToDelete()->id, ada.id);
    f.panel->cancelDelete();
    EXPECT_FALSE(f.panel->workerToDelete());
}

TEST(FleetPanel, OnlyRowsNearTheViewportExist)
{
    PanelFixture f;
    QList<Worker> many;
    // Names are padded to three digits so that sorting by name equals sorting by number ("Worker
    // 009" before "Worker 010"). With equal statuses the roster then keeps this order, and the
    // first and last entries of the list are its top and bottom rows.
    for (int i = 0; i < 120; ++i)
        many.append(statusWorker(QStringLiteral("Worker %1").arg(i, 3, 10, QChar(u'0')), i + 1, WorkerStatus::working));
    f.list(many);
    f.build();
    const qsizetype built = f.panel->rosterList()->builtRows().size();
    // Some rows must exist for the visible part, but far fewer than the 120 workers listed.
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 40);

    // Rows enter staggered by their place among the rows built with them, so the rows a
    // scroll brings in start at once.
    const auto delayOf = [](const RosterRow* row) {
        const auto* entrance = qobject_cast<const ui::AppearStagger*>(row->graphicsEffect());
        return entrance ? entrance->delaySeconds() : -1.0;
    };
    RosterList& list = *f.panel->rosterList();
    QList<RosterEntry> fresh;
    for (int i = 0; i < 3; ++i)
        fresh.append({statusWorker(QStringLiteral("New %1").arg(i), 200 + i, WorkerStatus::idle), false, false, std::nullopt, {}});
    // Entries go straight to the list from here on, bypassing the panel. Three new workers replace
    // all the old ones, so three rows enter together with delays of 0, one and two steps of
    // kEntranceDelay.
    list.setEntries(fresh);
    ASSERT_EQ(list.builtRows().size(), 3);
    EXPECT_DOUBLE_EQ(delayOf(list.builtRows()[0]), 0);
    EXPECT_DOUBLE_EQ(delayOf(list.builtRows()[1]), RosterList::kEntranceDelay);
    EXPECT_DOUBLE_EQ(delayOf(list.builtRows()[2]), 2 * RosterList::kEntranceDelay);
    QList<RosterEntry> again;
    for (const Worker& worker : std::as_const(many))
        again.append({worker, false, false, std::nullopt, {}});
    list.setEntries(again);
    // Jumps to the bottom, where none of the rows from the top are needed. The first row there
    // must start with delay 0: a delay counted by roster position would leave it blank for many
    // steps.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    const QList<RosterRow*> scrolledTo = list.builtRows();
    ASSERT_FALSE(scrolledTo.isEmpty());
    EXPECT_EQ(scrolledTo.last()->entry().worker.id, many.last().id);
    EXPECT_DOUBLE_EQ(delayOf(scrolledTo.first()), 0);

    // A row that left and comes back shows its worker as it is now, as a row built for it: a
    // state and a pick that changed while it was away, entering staggered again.
    const WorkerID away = many.first().id;
    // Precondition of the next steps: the first worker has no row now, so the changes below reach
    // it only through its entry.
    ASSERT_EQ(list.rowOf(away), nullptr);
    again.first().worker.status = WorkerStatus::error;
    again.first().selected = true;
    list.setEntries(again);
    list.verticalScrollBar()->setValue(0);
    RosterRow* back = list.rowOf(away);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->entry().worker.status, WorkerStatus::error);
    EXPECT_EQ(back->card()->worker().status, WorkerStatus::error);
    // The outline is at full strength as soon as the row returns. The pick happened while the row
    // was away, so there is no change left to animate.
    EXPECT_DOUBLE_EQ(back->outlineStrength(), 1);
    EXPECT_GE(delayOf(back), 0);
    // Built from the same entry as a reference, so the returned row is compared with what a new
    // one would say, not with a text written out here.
    const RosterRow rebuilt(f.environment, again.first());
    EXPECT_EQ(back->card()->accessibleLabel(), rebuilt.card()->accessibleLabel());
    // Rows kept hidden are not among the built ones; a worker no longer listed loses its row.
    EXPECT_LT(list.builtRows().size(), 40);
    list.setEntries(fresh);
    EXPECT_EQ(list.rowOf(away), nullptr);
    // Qt objects released with deleteLater() stay children of the viewport until the deferred
    // delete is handled. Handling it here makes the count below cover only the rows the list
    // really keeps: one for each of the three entries, with no hidden spares.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list.viewport()->findChildren<RosterRow*>(Qt::FindDirectChildrenOnly).size(), 3);
}

// A row a scroll takes over from a worker that left shows its new worker exactly as a row
// built for that worker: the card's pixels (name and runtime widths, the figures that fit, the
// badge, the chip, the curve), its spoken label and the row's marks.
TEST(FleetPanel, ARowTakenOverShowsWhatAFreshRowShows)
{
    PanelFixture f;
    constexpr std::array statuses = {WorkerStatus::working, WorkerStatus::idle, WorkerStatus::error,
                                     WorkerStatus::waitingApproval, WorkerStatus::offline};
    // The periods of name, status, backend, engine and approval differ, so neighbouring rows
    // combine these traits differently. Entry 57, for example, has a long name, an error, the
    // docker backend and no trouble line, while 56 is idle, awaits approval and has a local
    // engine. Leftovers from a row's former worker would then show.
    QList<RosterEntry> entries;
    for (int i = 0; i < 60; ++i) {
        RosterEntry entry;
        const QString name = i % 3 == 0 ? QStringLiteral("A worker with a rather long name, number %1").arg(i)
                                        : QStringLiteral("W%1").arg(i);
        entry.worker = statusWorker(name, i + 1, statuses[std::size_t(i) % statuses.size()]);
        if (i % 4 == 1)
            entry.worker.setBackend(i % 8 == 1 ? QStringLiteral("docker:local") : QStringLiteral("ssh:build-box"));
        if (i % 2 == 0)
            entry.localEngine = QStringLiteral("Podman");
        if (entry.worker.status == WorkerStatus::error && i % 4 == 2)
            entry.trouble = QStringLiteral("retrying: can't reach the model server (3/10)");
        entry.awaitingApproval = i % 7 == 0;
        // One pick lies near each end of the list. A scroll from top to bottom therefore takes one
        // outlined row away and brings another in, so an outline has to be both cleared and set.
        entry.selected = i == 55 || i == 3;
        entries.append(entry);
    }
    RosterList list(f.environment);
    list.resize(420, 700);
    list.setEntries(entries);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QCoreApplication::processEvents();
    // Remembers which worker each row widget showed before the scroll. Afterwards a widget found
    // here with a different worker is one that was taken over.
    QHash<RosterRow*, WorkerID> before;
    for (RosterRow* row : list.builtRows())
        before.insert(row, row->entry().worker.id);
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();

    int takenOver = 0;
    for (RosterRow* row : list.builtRows()) {
        // Skips rows that were newly built and rows that kept their worker; neither says anything
        // about reuse.
        if (!before.contains(row) || before.value(row) == row->entry().worker.id)
            continue;
        ++takenOver;
        SCOPED_TRACE(row->entry().worker.name.toStdString());
        // The reference row gets the same parent, geometry and entry, so that inherited looks and
        // the available width cannot cause a difference. It is shown and its events are processed
        // before the images are taken, to let its layout settle. It lives on the stack and is gone
        // again before the next row is compared.
        RosterRow fresh(f.environment, row->entry(), list.viewport());
        fresh.setGeometry(row->geometry());
        fresh.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(row->height(), fresh.height());
        EXPECT_EQ(row->accessibleName(), fresh.accessibleName());
        EXPECT_EQ(row->card()->accessibleLabel(), fresh.card()->accessibleLabel());
        EXPECT_EQ(row->card()->grab().toImage(), fresh.card()->grab().toImage());
        // Stops the test when only one of the two rows has the mark, because the geometry check
        // dereferences both.
        ASSERT_EQ(row->awaitingMark() != nullptr, fresh.awaitingMark() != nullptr);
        if (fresh.awaitingMark()) {
            EXPECT_EQ(row->awaitingMark()->geometry(), fresh.awaitingMark()->geometry());
        }
        EXPECT_DOUBLE_EQ(row->outlineStrength(), fresh.outlineStrength());
    }
    // Guards against an empty pass: if no row had been reused, the loop would have compared
    // nothing.
    EXPECT_GE(takenOver, 5) << "the rows entering take over the rows that left";
}

// Renders one variant of the panel and compares it with the stored image of that name. The palette
// is set before the fixture exists, so the widgets are created under the theme they are drawn in.
void expectPanelGolden(bool dark, bool empty, const QString& name)
{
    const ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    PanelFixture f;
    if (!empty) {
        // Stored before build(), which hands these same defaults to the panel, so the setting is
        // already there when the panel is constructed.
        f.hub.defaults->setBool(QStringLiteral("companion.inspector.fleet"), true);
        f.list({statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::working),
                statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::idle),
                statusWorker(QStringLiteral("Cy"), 3, WorkerStatus::error)});
    }
    f.build();
    // The canvas is filled and pending events are handled before rendering, so that the image
    // shows the settled panel on its background.
    ui::tests::fillWithCanvas(*f.panel);
    QCoreApplication::processEvents();
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.panel.get()), name);
}

// An action the window starts and nobody awaits fails: the hub's owner of such tasks puts the
// failure on the status line, where the user sees it, not nowhere.
TEST(FleetPanel, AFailedActionReachesTheStatusLine)
{
    PanelFixture f;
    // The lambda is called on the spot and its task handed over. The co_return after the throw is
    // never reached, but it makes the lambda a coroutine; without it the exception would leave the
    // call itself, before there was a task to launch.
    f.runtime->tasks().launchAction(QStringLiteral("Deleting the worker"), []() -> QCoro::Task<void> {
        throw std::runtime_error("the registry is closed");
        co_return;
    }());
    // The failure arrives through the task's owner, so the message is awaited and then checked:
    // the action's name, "failed:" and the exception's text.
    ASSERT_TRUE(waitUntil([&] { return f.runtime->statusMessage().has_value(); }));
    EXPECT_EQ(f.runtime->statusMessage(), std::optional(QStringLiteral("Deleting the worker failed: the registry is closed")));
}

// A decision that moves the shown worker down the roster leaves the pane on it; the order
// kept under the pointer lists the workers as they were, new ones after them.
TEST(FleetPanel, TheShownWorkerStaysWhenItsRequestIsDecided)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::idle);
    const Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::idle);
    f.list({ada, bob});
    f.runtime->fleet().setPendingApprovals({requestOf(bob.id, QStringLiteral("Push"))});
    f.build();
    // Bob is shown only because his request puts him first; nothing has been picked. This sets up
    // the case where the reason for his place disappears.
    ASSERT_EQ(f.panel->shownWorker()->id, bob.id);
    // Without the request both workers are idle and sort by name, so Ada becomes first. A fallback
    // to the first worker would now switch the pane under the user; Bob has to stay shown, and
    // still without a pick being written.
    f.runtime->fleet().setPendingApprovals({});
    EXPECT_EQ(f.rosterNames(), (QStringList{QStringLiteral("Ada"), QStringLiteral("Bob")}));
    EXPECT_EQ(f.panel->shownWorker()->id, bob.id);
    EXPECT_EQ(f.picked, std::nullopt);

    const Worker cy = statusWorker(QStringLiteral("Cy"), 3, WorkerStatus::idle);
    Worker bobWorking = bob;
    bobWorking.status = WorkerStatus::working;
    // The first list gives the old order, the second the current workers. Bob and Ada keep their
    // old places, Cy is new and goes to the end. Bob compares equal to bobWorking, so the places
    // come from the old list but the values from the new one.
    const QList<Worker> kept = FleetPanelView::keptOrder({bob, ada}, {bobWorking, cy, ada});
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0], bobWorking);
    EXPECT_EQ(kept[1].id, ada.id);
    EXPECT_EQ(kept[2].id, cy.id);
}

// A worker in error says why on its roster row, from its newest error event or failed turn; a
// worker at work keeps its status word.
TEST(FleetPanel, AWorkerInErrorSaysWhyOnItsRow)
{
    PanelFixture f;
    const Worker ada = statusWorker(QStringLiteral("Ada"), 1, WorkerStatus::error);
    const Worker bob = statusWorker(QStringLiteral("Bob"), 2, WorkerStatus::working);
    f.list({ada, bob});
    f.build();
    // Builds an event with an explicit time in seconds, so that the lists below have a clear
    // oldest and newest entry.
    const auto eventOf = [](const Worker& worker, WorkerEventKind kind, double at) {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = worker.id;
        event.kind = std::move(kind);
        event.timestamp = Date::fromUnixSeconds(at);
        return event;
    };
    const QString retrying = u"retrying: can't reach the model server (3/10)"_s;
    // Oldest first, as the hub keeps them.
    f.runtime->fleet().setRecentEvents({eventOf(ada, WorkerEventKind::error(u"retrying: older"_s), 10),
                                        eventOf(bob, WorkerEventKind::error(u"old"_s), 20),
                                        eventOf(ada, WorkerEventKind::error(retrying), 30)});
    // Ada has errors at 10 and 30, and the later one must win. The row is looked up on each try
    // and may be missing for a while, hence the null check before the card is read.
    ASSERT_TRUE(waitUntil([&] { return f.row(ada) && f.row(ada)->card()->statusLabel()->text() == retrying; }));
    EXPECT_EQ(f.row(ada)->entry().trouble, retrying);
    // Bob has an error event too, but he is working, so it is not taken as current trouble.
    EXPECT_EQ(f.row(bob)->entry().trouble, std::nullopt);
    EXPECT_EQ(f.row(bob)->card()->statusLabel()->text(), ui::WorkerVitalCard::statusLine(WorkerStatus::working, std::nullopt));

    // A failed turn's summary, on one line; an error without words says nothing more.
    f.runtime->fleet().setRecentEvents({eventOf(ada, WorkerEventKind::finishedTask(false, u"Not logged in\nrun /login"_s), 40)});
    EXPECT_EQ(workerTrouble(ada, f.runtime->fleet().recentEvents()), u"Not logged in run /login"_s);
    // A message of blanks alone counts as no reason, so the row falls back to its usual status
    // word instead of showing an empty line.
    EXPECT_EQ(workerTrouble(ada, {eventOf(ada, WorkerEventKind::error(u"  "_s), 50)}), std::nullopt);
    EXPECT_EQ(workerTrouble(bob, {eventOf(bob, WorkerEventKind::error(u"x"_s), 50)}), std::nullopt);
}

// A failed action the panel asked for is told in the panel as well: the surface's action hands
// the failure on (a cancellation is no failure), and the panel shows the line under its subline.
TEST(FleetPanel, AFailedActionIsToldInThePanel)
{
    PanelFixture f;
    // Declared after the fixture and before the panel. On the way out the panel goes first, then
    // this owner of the surface, and the runtime they both use goes last.
    QObject owner;
    runtime::FleetSurface* surface = runtime::fleetSurface(*f.runtime, &owner);
    // Built by hand instead of with build(), because this panel must run over the fleet surface,
    // whose actionFailed signal it listens to. The folder and start callbacks are left out, as
    // nothing here starts a worker.
    auto panel = std::make_unique<FleetPanelView>(FleetPanelView::Setup{
        .runtime = *surface,
        .environment = f.environment,
        .defaults = *f.hub.defaults,
        .selection = {[&f] { return f.picked; }, [&f](std::optional<WorkerID> id) { f.picked = id; }},
    });
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ui::PanelScaffold* scaffold = panel->findChild<ui::PanelScaffold*>();
    ASSERT_NE(scaffold, nullptr);
    // There is no failure label until something fails; after that it stays and is merely shown or
    // hidden.
    EXPECT_EQ(scaffold->failureLabel(), nullptr);

    QStringList told;
    // Runs a task the way an action of the surface does: tellingFailure passes the failure line to
    // the callback, and the owner of launched tasks still puts it on the status line. The callback
    // refers to locals of this test, so they must outlive the tasks.
    const auto run = [&](QCoro::Task<void> task) {
        f.runtime->tasks().launchAction(QStringLiteral("Renaming the worker"),
                                        runtime::tellingFailure(QStringLiteral("Renaming the worker"), std::move(task),
                                                                [&](const QString& line) {
                                                                    told.append(line);
                                                                    Q_EMIT surface->actionFailed(line);
                                                                }));
    };
    // The cancelled task and the successful one run before the failing one, so a line wrongly told
    // for either of them would show up in the list compared below.
    run([]() -> QCoro::Task<void> {
        throw async::AsyncError::cancelled();
        co_return;
    }());
    run([]() -> QCoro::Task<void> { co_return; }());
    run([]() -> QCoro::Task<void> {
        throw std::runtime_error("the registry is closed\nfor now");
        co_return;
    }());
    ASSERT_TRUE(waitUntil([&] { return f.runtime->statusMessage().has_value(); }));
    // The failure is told once and with its newline kept. Joining it into one line is left to the
    // panel, whose label shows a space in that place.
    EXPECT_EQ(told, QStringList{u"Renaming the worker failed: the registry is closed\nfor now"_s});
    EXPECT_TRUE(f.runtime->statusMessage()->startsWith(u"Renaming the worker failed: the registry is closed"_s));
    ASSERT_NE(scaffold->failureLabel(), nullptr);
    EXPECT_TRUE(scaffold->failureLabel()->isVisible());
    EXPECT_EQ(scaffold->failureLabel()->text(), u"Renaming the worker failed: the registry is closed for now"_s);
    // Clearing hides the label but does not remove it, so the pointer stays usable.
    scaffold->clearFailure();
    EXPECT_FALSE(scaffold->failureLabel()->isVisible());
}

TEST(FleetPanel, Golden)
{
    expectPanelGolden(false, false, QStringLiteral("fleet-panel-light"));
    expectPanelGolden(true, false, QStringLiteral("fleet-panel-dark"));
    expectPanelGolden(false, true, QStringLiteral("fleet-empty-light"));
    expectPanelGolden(true, true, QStringLiteral("fleet-empty-dark"));
}

// Each session gets a new random id, so sessions with the same start time can still be told apart
// when their order is checked.
runtime::LiveFieldSession liveSession(std::optional<QString> solution, int turns, Date startedAt)
{
    return {QUuid::createUuid(), std::move(solution), turns, startedAt};
}

TEST(FieldSessionCard, ElapsedAndTurnTexts)
{
    const Date now = kPanelNow;
    struct Row {
        double seconds;
        const char16_t* text;
    };
    // Minutes are whole and rounded down, so 119 seconds is still "1 min". Anything below 60
    // seconds reads "just started", including -30, a start that lies slightly in the future. Hours
    // are not used: 7200 seconds gives "120 min".
    for (const Row& row : {Row{-30, u"just started"}, Row{0, u"just started"}, Row{59.9, u"just started"},
                           Row{60, u"1 min"}, Row{119, u"1 min"}, Row{120, u"2 min"}, Row{3599, u"59 min"},
                           Row{7200, u"120 min"}})
        EXPECT_EQ(FieldSessionCard::elapsedText(now.addingSeconds(-row.seconds), now), QString::fromUtf16(row.text))
            << row.seconds;
    EXPECT_EQ(FieldSessionCard::detailLine(liveSession(std::nullopt, 1, now.addingSeconds(-180)), now),
              u"3 min \u00B7 1 vision turn");
    // As with workers, zero turns take the plural; only a count of one is singular.
    EXPECT_EQ(FieldSessionCard::detailLine(liveSession(std::nullopt, 0, now), now), u"just started \u00B7 0 vision turns");
    // A session without a solution needs some title, so it falls back to a general one.
    EXPECT_EQ(FieldSessionCard::title(liveSession(std::nullopt, 0, now)), u"Live capture");
    EXPECT_EQ(FieldSessionCard::title(liveSession(QStringLiteral("roof-survey"), 0, now)), u"roof-survey");
}

TEST(FieldSessionCard, ListsLiveSessionsLatestFirstAndEndsOneWithTheReason)
{
    runtime::tests::RuntimeFixture hub;
    // Set before the runtime and the card are created, so that elapsed times are measured from the
    // same instant as the session starts below.
    hub.clock.set(kPanelNow);
    // Shared between the runtime and the test, which uses it to publish sessions and to read back
    // the requests to end them.
    auto capture = std::make_shared<runtime::tests::RecordingCaptureCentre>();
    auto runtime = quillmar::runtime::tests::composeHosted({
        .basics = {hub.clock, *hub.defaults},
        .applicationSupport = hub.folder.filePath(QStringLiteral("support")),
        .defaultCatalogEndpoint = QString(),
        .capture = capture,
    });
    // No bus connection is registered under this name, so both connections are unconnected and the
    // test does not depend on the desktop it runs on.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  hub.clock};
    // Through the home surface's port over the runtime, as the home panel places it.
    runtime::RuntimeHomeSurface surface(*runtime);
    // Declared after the surface and the environment it refers to, so it is destroyed before them.
    FieldSessionCard card(surface, environment);
    card.resize(480, 300);
    card.show();
    EXPECT_EQ(card.card(), nullptr);
    EXPECT_TRUE(card.shownSessions().isEmpty());

    const runtime::LiveFieldSession one = liveSession(std::nullopt, 1, kPanelNow.addingSeconds(-60));
    // The card appears as soon as the capture centre's list changes, without a wait. Its heading
    // is singular for one session.
    capture->set({one});
    ASSERT_NE(card.card(), nullptr);
    EXPECT_EQ(card.headingText(), u"Field session");

    // Equal starts keep the centre's order; a later start comes first.
    const runtime::LiveFieldSession twin = liveSession(QStringLiteral("twin"), 0, one.startedAt);
    const runtime::LiveFieldSession late = liveSession(QStringLiteral("late"), 4, kPanelNow.addingSeconds(-5));
    capture->set({one, twin, late});
    EXPECT_EQ(card.headingText(), u"Field sessions");
    // The late session started 5 seconds ago and the other two 60 seconds ago, so it moves from
    // last place to first. The tied pair stays in the order given.
    ASSERT_EQ(card.shownSessions().size(), 3);
    EXPECT_EQ(card.shownSessions()[0].sessionID, late.sessionID);
    EXPECT_EQ(card.shownSessions()[1].sessionID, one.sessionID);
    EXPECT_EQ(card.shownSessions()[2].sessionID, twin.sessionID);
    QStringList lines;
    for (const ui::ElidedLabel* label : card.card()->findChildren<ui::ElidedLabel*>())
        lines.append(label->text());
    EXPECT_TRUE(lines.contains(QStringLiteral("Live capture")));
    // Belongs to the first session: 60 seconds reaches a full minute, and it has one turn.
    EXPECT_TRUE(lines.contains(QStringLiteral("1 min \u00B7 1 vision turn")));

    ASSERT_EQ(card.endButtons().size(), 3);
    // The buttons follow the order of the shown sessions, so the second one ends the first session
    // published, not the latest. The centre receives that session's id and the reason.
    card.endButtons()[1]->click();
    ASSERT_EQ(capture->ended.size(), 1);
    EXPECT_EQ(capture->ended[0].first, one.sessionID);
    EXPECT_EQ(capture->ended[0].second, u"ended on the computer");

    // With no session left the whole card goes, not just its lines.
    capture->set({});
    EXPECT_EQ(card.card(), nullptr);
}

} // namespace
} // namespace quillmar::workerviews::tests

// moc's code of the panel fixture, compiled here with the headers it reads.
#include "moc_WorkersPanelFixture.cpp"
