// The worker's header (rename, approval cards) and detail pane over a real runtime hub.

#include "QuillmarCompanion/Views/Workers/Detail/FlowChips.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "WorkersPanelFixture.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/EventRow.h"
#include "QuillmarUI/Workers/RuntimeStatsCard.h"

#include "models/Workers/ModelCallTrouble.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace quillmar::workerviews::tests {
namespace {

using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Each call makes a new id, so requests with the same title are still different requests. A test
// that compares images has to overwrite the id.
ApprovalRequest pendingRequest(const Worker& worker, const QString& title)
{
    ApprovalRequest out;
    out.id = QUuid::createUuid();
    out.workerID = worker.id;
    out.title = title;
    return out;
}

// A header over one listed worker. The worker is a plain member, so a test can change it before
// build() hands it to the header, as the golden test does.
struct HeaderFixture : WorkersPanelFixture {
    Worker ada = [] {
        Worker w = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
        w.role = QStringLiteral("reviewer");
        return w;
    }();
    std::unique_ptr<WorkerActionHeader> header;

    void build(QList<ApprovalRequest> approvals = {})
    {
        // The worker is listed first: a rename goes through the registry, which can only change a
        // worker it knows.
        list({ada});
        header = std::make_unique<WorkerActionHeader>(*runtime, environment, ada, std::move(approvals));
        header->resize(560, header->sizeHint().height());
        header->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(header.get()));
    }
    // Reads the name back from the runtime's fleet and not from the header, so it changes only
    // once a rename has gone all the way round. An empty list gives a default worker and no crash.
    [[nodiscard]] QString listedName() const { return runtime->fleet().directory().workers().value(0).name; }
};

TEST(WorkerActionHeader, PencilAndDoubleClickStartEditingAndReturnRenamesThroughTheRegistry)
{
    HeaderFixture f;
    f.build();
    EXPECT_EQ(f.header->nameLabel()->text(), u"Ada");
    EXPECT_EQ(f.header->pencil()->toolTip(), u"Rename worker");
    // The pencil sits 4 points after the name, not at the end of the row.
    const QRect name = f.header->nameLabel()->geometry();
    // The label is exactly as wide as its text wants to be. If it stretched to fill the row, the
    // pencil would move to the far end.
    EXPECT_EQ(name.width(), f.header->nameLabel()->sizeHint().width());
    // QRect::right() is left + width - 1, hence the extra 1: a label at 0 with width 30 has its
    // right at 29, and the pencil starts at 34.
    EXPECT_EQ(f.header->pencil()->geometry().left(), name.right() + 1 + 4);

    f.header->pencil()->click();
    EXPECT_TRUE(f.header->isEditingName());
    EXPECT_EQ(f.header->nameField()->text(), u"Ada");
    EXPECT_EQ(f.header->nameField()->maximumWidth(), 340);
    EXPECT_TRUE(f.header->nameField()->isVisible());

    // Leaving the field commits nothing and keeps the editor.
    const std::uint64_t before = f.registry->snapshotVersion();
    f.header->nameField()->setText(QStringLiteral("Lost"));
    f.header->nameField()->clearFocus();
    // Runs what the loss of focus may have queued. Without it a commit on its way would go
    // unnoticed by the two checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.header->isEditingName());
    EXPECT_EQ(f.registry->snapshotVersion(), before);

    // Escape keeps the name.
    QTest::keyClick(f.header->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(f.header->isEditingName());
    EXPECT_EQ(f.registry->snapshotVersion(), before);
    EXPECT_EQ(f.listedName(), u"Ada");

    // Blanks and the unchanged name close the editor and publish nothing.
    for (const QString& typed : {QStringLiteral(" \n\t "), QStringLiteral("Ada"), QStringLiteral("  Ada\n")}) {
        SCOPED_TRACE(typed.toStdString());
        // Opens the editor by the second route, the double click. The field must start from the
        // current name and not from the text left by the round before.
        QTest::mouseDClick(f.header->nameRow(), Qt::LeftButton);
        ASSERT_TRUE(f.header->isEditingName());
        EXPECT_EQ(f.header->nameField()->text(), u"Ada");
        f.header->nameField()->setText(typed);
        QTest::keyClick(f.header->nameField(), Qt::Key_Return);
        EXPECT_FALSE(f.header->isEditingName());
        // A rename is carried out later, not within the key press, so pending events get a turn
        // before the version is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.registry->snapshotVersion(), before);
    }

    // A new name with blanks around it: trimmed, renamed once, the editor closed at once.
    f.header->pencil()->click();
    // The typed text has to replace the old name. Without the selection it would be added to it.
    f.header->nameField()->selectAll();
    QTest::keyClicks(f.header->nameField(), QStringLiteral("  Grace  "));
    QTest::keyClick(f.header->nameField(), Qt::Key_Return);
    EXPECT_FALSE(f.header->isEditingName());
    // The editor closes on Return without waiting for the registry, so the new name is awaited
    // separately.
    ASSERT_TRUE(waitUntil([&] { return f.listedName() == u"Grace"; }));
    // Exactly one step up: a rename sent twice would give the same name but a version of before +
    // 2.
    EXPECT_EQ(f.registry->snapshotVersion(), before + 1);
    // The panel hands the header the updated worker.
    f.header->setWorker(f.runtime->fleet().directory().workers().value(0));
    EXPECT_EQ(f.header->nameLabel()->text(), u"Grace");
}

TEST(WorkerActionHeader, SubtitleNamesTheProviderAndTheRoleWhenThereIsOne)
{
    // The subtitle is a static function of the worker, so no header and no runtime are needed.
    Worker worker = WorkersPanelFixture::worker(QStringLiteral("Ada"));
    worker.provider = AgentProvider::codexCLI;
    EXPECT_EQ(WorkerActionHeader::subtitle(worker), u"Codex CLI");
    // The role is passed on as it is, angle brackets included. Whoever shows the subtitle must
    // therefore treat it as plain text.
    worker.role = QStringLiteral("Lead <b>dev</b>");
    EXPECT_EQ(WorkerActionHeader::subtitle(worker), u"Codex CLI \u00B7 Lead <b>dev</b>");
    worker.provider = AgentProvider::deterministic;
    // With no role the separator goes too, so the provider's name stands alone.
    worker.role.clear();
    EXPECT_EQ(WorkerActionHeader::subtitle(worker), u"Pipeline");
}

TEST(WorkerActionHeader, ApprovalCardsInOrderDecideThroughTheHub)
{
    HeaderFixture f;
    f.build();
    // Without approvals the block is not built at all, so callers have to expect a null pointer
    // and not an empty widget.
    EXPECT_EQ(f.header->approvalsBlock(), nullptr);
    EXPECT_TRUE(f.header->approvalCards().isEmpty());

    // Raised at the hub before the header shows them: a verdict can only settle a request that is
    // pending there. The header does not fetch them itself, it gets the list through
    // setApprovals().
    const QList<ApprovalRequest> requests = {pendingRequest(f.ada, QStringLiteral("Run tests")),
                                             pendingRequest(f.ada, QStringLiteral("Push branch")),
                                             pendingRequest(f.ada, QStringLiteral("Delete build"))};
    for (const ApprovalRequest& r : requests)
        runWithin(f.runtime->approvals().raiseInAppApproval(r, PendingApprovalRecord::Origin::agent, std::nullopt));
    ASSERT_EQ(f.runtime->approvals().pendingApprovalIndex().size(), 3);
    f.header->setApprovals(requests);
    ASSERT_NE(f.header->approvalsBlock(), nullptr);
    const auto* cap = f.header->approvalsBlock()->findChild<ui::PanelSectionCap*>();
    ASSERT_NE(cap, nullptr);
    ASSERT_NE(cap->countLabel(), nullptr);
    EXPECT_EQ(cap->countLabel()->text(), u"3");
    QList<ui::ApprovalCard*> cards = f.header->approvalCards();
    // Fatal, because the loop below reads three cards by index.
    ASSERT_EQ(cards.size(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(cards[i]->objectName(), requests[i].id.toString(QUuid::WithoutBraces));

    // Later, why and pause do nothing here (a card takes one verdict, so each gets fresh cards).
    for (const ui::ApprovalCard::Verdict verdict :
         {ui::ApprovalCard::Verdict::later, ui::ApprovalCard::Verdict::askWhy, ui::ApprovalCard::Verdict::pauseWorker}) {
        // Setting the empty list first drops the decided cards. Setting the same requests again
        // then builds new ones that can still take a verdict.
        f.header->setApprovals({});
        f.header->setApprovals(requests);
        cards = f.header->approvalCards();
        ASSERT_EQ(cards.size(), 3);
        for (ui::ApprovalCard* card : cards)
            card->decide(verdict);
        QCoreApplication::processEvents();
    }
    // All three requests are still pending after nine such verdicts, three on each of three sets
    // of cards.
    EXPECT_EQ(f.runtime->approvals().pendingApprovalIndex().size(), 3);
    f.header->setApprovals({});
    f.header->setApprovals(requests);
    cards = f.header->approvalCards();

    // Approve and deny: each handed to the hub once; a second press on a decided card calls
    // nothing, so no late or duplicate decision reaches the hub.
    const runtime::tests::RuntimeLogCapture log;
    // The log is already being captured, so anything the hub says about these three presses is in
    // it.
    cards[0]->decide(ui::ApprovalCard::Verdict::approve);
    cards[1]->decide(ui::ApprovalCard::Verdict::reject);
    cards[1]->decide(ui::ApprovalCard::Verdict::reject);
    // Three pending less two decided leaves one, and the next line makes sure that it is the
    // untouched one.
    ASSERT_TRUE(waitUntil([&] { return f.runtime->approvals().pendingApprovalIndex().size() == 1; }));
    EXPECT_TRUE(f.runtime->approvals().pendingApprovalIndex().contains(requests[2].id));
    QCoreApplication::processEvents();
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(u"late/duplicate")) << line.toStdString();

    // The audit store tells which card was approved and which refused: one record each.
    QList<ApprovalDecisionRecord> recorded;
    // The records are written after the decision, so the store is read again until two are there.
    // The limit of 10 leaves room for a surplus record, which the exact count below would then
    // catch.
    ASSERT_TRUE(waitUntil([&] {
        recorded = runWithin(f.runtime->stores().store()->approvalDecisions(10));
        return recorded.size() >= 2;
    }));
    // Keyed by request, because the test does not rely on the order in which the store returns its
    // records.
    QHash<QUuid, QString> verdicts;
    for (const ApprovalDecisionRecord& row : std::as_const(recorded))
        verdicts.insert(row.requestID, row.verdict);
    EXPECT_EQ(recorded.size(), 2);
    EXPECT_EQ(verdicts.value(requests[0].id), u"approve");
    EXPECT_EQ(verdicts.value(requests[1].id), u"reject");
    EXPECT_FALSE(verdicts.contains(requests[2].id));
}

TEST(WorkerActionHeader, ControlsAreNamedAndInTabOrder)
{
    HeaderFixture f;
    // Built with one approval so that the buttons on a card are part of the checked controls.
    f.build({pendingRequest(f.ada, QStringLiteral("Run tests"))});
    const QList<QWidget*> order = quillmar::tests::tabOrder(f.header.get());
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), f.header->pencil());
    quillmar::tests::expectAccessibleControls(f.header.get());
    // Editing swaps the name row for a text field, so the controls are checked a second time in
    // that state.
    f.header->startEditing();
    quillmar::tests::expectAccessibleControls(f.header.get());
}

// Fixed ids take the place of the random ones, and the worker's metadata is set before build(), so
// each run draws the same header.
void expectHeaderGolden(bool dark, const QString& name)
{
    const ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    HeaderFixture f;
    f.ada.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("sandbox:local")}};
    ApprovalRequest first = pendingRequest(f.ada, QStringLiteral("Run the test suite"));
    first.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000a001"));
    ApprovalRequest second = pendingRequest(f.ada, QStringLiteral("Push to origin"));
    second.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000a002"));
    f.build({first, second});
    ui::tests::fillWithCanvas(*f.header);
    // The height is taken from the size hint again now that the header has been shown and laid out
    // with its two cards.
    f.header->resize(560, f.header->sizeHint().height());
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.header.get()), name);
}

TEST(WorkerActionHeader, Golden)
{
    expectHeaderGolden(false, QStringLiteral("worker-header-light"));
    expectHeaderGolden(true, QStringLiteral("worker-header-dark"));
}

TEST(WorkerDetailPane, DurationTable)
{
    // Any fixed moment will do, since only differences count. The function gets the time as an
    // argument, so the table does not depend on a clock.
    const Date now = Date::fromUnixSeconds(10'000);
    struct Case {
        const char* name;
        double startedAgo;
        std::optional<double> finishedAgo;
        std::optional<qint64> eta;
        QString expected;
    };
    // 125 s is 2 * 60 + 5, so "2m 5s". 45.9 is cut to 45, not rounded. A finished task counts from
    // start to end, 200 - 80 = 120, so "2m 0s". The estimate is shown as given: 300 stays "~5m 0s"
    // after 125 s have passed. An estimate of 0 adds no second part, and a start in the future
    // counts as 0.
    const QList<Case> cases = {
        {"running with an estimate", 125, std::nullopt, 300, QStringLiteral("2m 5s elapsed \u00B7 ~5m 0s left")},
        {"under a minute", 45.9, std::nullopt, std::nullopt, QStringLiteral("45s elapsed")},
        {"minutes are not split into hours", 4500, std::nullopt, std::nullopt, QStringLiteral("75m 0s elapsed")},
        {"finished: up to its end, no time left", 200, 80, 300, QStringLiteral("2m 0s elapsed")},
        {"an estimate of 0", 10, std::nullopt, 0, QStringLiteral("10s elapsed")},
        {"a start in the future", -30, std::nullopt, 60, QStringLiteral("0s elapsed \u00B7 ~1m 0s left")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerTask task;
        task.startedAt = Date::fromUnixSeconds(now.unixSeconds() - c.startedAgo);
        // Stays unset for a running task, which makes the text count up to now.
        if (c.finishedAgo)
            task.finishedAt = Date::fromUnixSeconds(now.unixSeconds() - *c.finishedAgo);
        task.etaSeconds = c.eta;
        EXPECT_EQ(WorkerDetailPane::durationText(task, now), c.expected);
    }
}

// A detail pane over the panel's runtime. The pane is a member of the derived part, so it is
// destroyed before the runtime it refers to.
struct DetailPaneFixture : WorkersPanelFixture {
    std::unique_ptr<WorkerDetailPane> pane;
    // The pane takes the worker as it is at this moment. Later changes to the caller's worker show
    // only after setWorker().
    void build(const Worker& worker)
    {
        pane = std::make_unique<WorkerDetailPane>(*runtime, environment, worker);
        pane->resize(360, 700);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }

    // "Say hello" under way on `worker`, with the progress it reported, as the fleet lists it.
    void startTask(Worker& worker, std::optional<double> progress = std::nullopt)
    {
        WorkerTask task;
        task.id = TaskID::random();
        task.workerID = worker.id;
        task.title = QStringLiteral("Say hello");
        task.startedAt = kPanelNow;
        task.progress = progress;
        // Replaces the whole list of active tasks, so a second call leaves just its own task
        // listed.
        runtime->fleet().setActiveTasks({task});
        // Written to the caller's worker, so this has to run before build() or be followed by
        // setWorker(). The pane finds the task by this id, not by the worker alone.
        worker.currentTaskID = task.id;
    }
};

TEST(WorkerDetailPane, FactsChipsAndTheUsageCard)
{
    DetailPaneFixture f;
    Worker plain = WorkersPanelFixture::worker(QStringLiteral("Ada"));
    plain.provider = AgentProvider::claudeCode;
    f.build(plain);
    // Dividers stand between the facts, so there is always one fewer: 4 facts and 3 dividers here,
    // 5 and 4 once a backend is added.
    EXPECT_EQ(f.pane->shownFacts().size(), 4);
    EXPECT_EQ(f.pane->factDividers(), 3);
    EXPECT_EQ(f.pane->shownFacts()[2], (WorkerDetailPane::Fact{QStringLiteral("Machine"), QStringLiteral("1A2B3C4D")}));
    EXPECT_EQ(f.pane->shownFacts()[3], (WorkerDetailPane::Fact{QStringLiteral("Status"), QStringLiteral("Working")}));
    // Chips and usage card are missing altogether, not empty, when the worker has no capabilities
    // and no backend.
    EXPECT_EQ(f.pane->chips(), nullptr);
    EXPECT_EQ(f.pane->statsCard(), nullptr);
    EXPECT_EQ(f.pane->sections(), (QStringList{QStringLiteral("Runtime"), QStringLiteral("Capabilities"),
                                               QStringLiteral("Events")}));

    Worker rich = plain;
    rich.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("ollama:llama3.1")}};
    rich.capabilities = {QStringLiteral("tools"), QStringLiteral("approvals"), QStringLiteral("context")};
    // Uses the same pane, so this also covers parts that come and go with an update and not only
    // with the first build.
    f.pane->setWorker(rich);
    EXPECT_EQ(f.pane->shownFacts().size(), 5);
    EXPECT_EQ(f.pane->factDividers(), 4);
    // The backend goes in at index 2 and pushes machine and status one place on. Code that finds a
    // fact by its index has to allow for that.
    EXPECT_EQ(f.pane->shownFacts()[2], (WorkerDetailPane::Fact{QStringLiteral("Backend"), QStringLiteral("ollama:llama3.1")}));
    ASSERT_NE(f.pane->chips(), nullptr);
    // The chips are sorted, whatever the order in the worker's record.
    EXPECT_EQ(f.pane->chips()->items(),
              (QStringList{QStringLiteral("approvals"), QStringLiteral("context"), QStringLiteral("tools")}));
    EXPECT_NE(f.pane->statsCard(), nullptr);

    // An empty backend value counts as none; capitals sort first.
    rich.metadata = StringMap{{QStringLiteral("backend"), QString()}};
    rich.capabilities = {QStringLiteral("b"), QStringLiteral("Z"), QStringLiteral("a")};
    f.pane->setWorker(rich);
    EXPECT_EQ(f.pane->shownFacts().size(), 4);
    // Sorting goes by character code: "Z" is 90 and "a" is 97, so the capital comes before both
    // small letters.
    EXPECT_EQ(f.pane->chips()->items(), (QStringList{QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(f.pane->statsCard(), nullptr);
}

// A terminal worker's runtime record holds its shown name; the row names the terminal instead.
TEST(WorkerDetailPane, ATerminalWorkersRuntimeIsItsTerminal)
{
    Worker worker = WorkersPanelFixture::worker(QStringLiteral("Ada"));
    // Sets the runtime to the worker's name, the case in which showing the record as it stands
    // would only repeat the name.
    worker.runtime = worker.name;
    // The terminal entry decides whether the row is replaced, and the agent entry only fills the
    // brackets, with "shell" when there is none. The last case has no terminal entry and shows the
    // runtime as recorded, here "Ada".
    const QList<std::pair<StringMap, QString>> cases = {
        {StringMap{{QStringLiteral("terminal"), QStringLiteral("pty")}, {QStringLiteral("terminalAgent"), QStringLiteral("claude")}},
         QStringLiteral("Terminal (claude)")},
        {StringMap{{QStringLiteral("terminal"), QStringLiteral("pty")}}, QStringLiteral("Terminal (shell)")},
        {StringMap{{QStringLiteral("backend"), QStringLiteral("sandbox:local")}}, QStringLiteral("Ada")},
    };
    for (const auto& [metadata, shown] : cases) {
        worker.metadata = metadata;
        EXPECT_EQ(WorkerDetailPane::facts(worker)[1], (WorkerDetailPane::Fact{QStringLiteral("Runtime"), shown}));
    }
}

TEST(WorkerDetailPane, CurrentTaskAndEventsFollowTheHub)
{
    DetailPaneFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("Bob"), 2);
    f.build(ada);
    EXPECT_FALSE(f.pane->currentTask().has_value());

    // Makes an open task that began the given number of seconds before the panel's fixed time,
    // with an estimate and a file, so that the task section has all its parts.
    const auto task = [&](const Worker& worker, const QString& title, double startedAgo) {
        WorkerTask out;
        out.id = TaskID::random();
        out.workerID = worker.id;
        out.title = title;
        out.startedAt = Date::fromUnixSeconds(kPanelNow.unixSeconds() - startedAgo);
        out.etaSeconds = 300;
        out.currentFile = QStringLiteral("src/main.cpp");
        return out;
    };
    // An older task left open is not the current one: the worker's record names it.
    const WorkerTask first = task(ada, QStringLiteral("First"), 9);
    const WorkerTask second = task(ada, QStringLiteral("Second"), 125);
    // The list mixes another worker's task with two of Ada's, so the pane can pick the right one
    // only by the id in the worker's record.
    f.runtime->fleet().setActiveTasks({task(bob, QStringLiteral("Bob's"), 5), first, second});
    EXPECT_FALSE(f.pane->currentTask().has_value()) << "no task is current between turns";
    // The pane still holds the worker without a current task. A changed copy is handed over to
    // name the second one.
    Worker working = ada;
    working.status = WorkerStatus::working;
    working.currentTaskID = second.id;
    f.pane->setWorker(working);
    ASSERT_TRUE(f.pane->currentTask().has_value());
    EXPECT_EQ(f.pane->currentTask()->title, u"Second");
    EXPECT_EQ(f.pane->shownDuration(), u"2m 5s elapsed \u00B7 ~5m 0s left");
    EXPECT_TRUE(f.pane->sections().contains(u"Current Task"));
    // The elapsed time moves on while the page stays.
    f.hub.clock.set(Date::fromUnixSeconds(kPanelNow.unixSeconds() + 10));
    ASSERT_TRUE(waitUntil([&] { return f.pane->shownDuration() == u"2m 15s elapsed \u00B7 ~5m 0s left"; }, 60000));
    const auto* duration = f.pane->findChild<QLabel*>(QStringLiteral("taskDuration"));
    ASSERT_NE(duration, nullptr);
    // The accessor and the label on screen have to agree. Otherwise the wait above could pass
    // while the page still shows the old time.
    EXPECT_EQ(duration->text(), f.pane->shownDuration());
    f.hub.clock.set(kPanelNow);

    // Two workers' events alternate, 45 each, so Ada's are at the even places 0, 2, 4 and so on.
    // Thirty rows take her first thirty, and the last of them is at 29 * 2 = 58.
    QList<WorkerEvent> events;
    for (int i = 0; i < 45; ++i) {
        events.append(WorkersPanelFixture::finished(ada, QStringLiteral("step %1").arg(i), 1000 - i));
        events.append(WorkersPanelFixture::finished(bob, QStringLiteral("other %1").arg(i), 1000 - i));
    }
    f.runtime->fleet().setRecentEvents(events);
    ASSERT_EQ(f.pane->eventRows().size(), 30);
    EXPECT_EQ(f.pane->eventDividers(), 29);
    EXPECT_EQ(f.pane->eventRows().first()->objectName(), events[0].id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(f.pane->eventRows().last()->objectName(), events[58].id.toString(QUuid::WithoutBraces));

    // The worker's record still names the task, but a task that is no longer listed cannot be
    // shown, so the whole section goes.
    f.runtime->fleet().setActiveTasks({});
    EXPECT_FALSE(f.pane->currentTask().has_value());
    EXPECT_FALSE(f.pane->sections().contains(u"Current Task"));
}

// A new event is one row more in the page as it is: the page, the rows that stayed and the
// scroll position are kept, the oldest row past 30 leaves.
TEST(WorkerDetailPane, ANewEventInsertsItsRowAndKeepsThePage)
{
    DetailPaneFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    f.build(ada);
    // Exactly thirty, the most the page shows, so that one more event has to push a row out.
    QList<WorkerEvent> events;
    for (int i = 0; i < 30; ++i)
        events.append(WorkersPanelFixture::finished(ada, QStringLiteral("step %1").arg(i), 1000 - i));
    f.runtime->fleet().setRecentEvents(events);
    ASSERT_EQ(f.pane->eventRows().size(), 30);
    QWidget* page = f.pane->widget();
    // Keeps the pointers, not the contents: the test is about the same widgets staying, and equal
    // text in new rows would not be enough.
    const QList<ui::EventRow*> before = f.pane->eventRows();
    QScrollBar* bar = f.pane->verticalScrollBar();
    // The scroll range is known only after layout. While the maximum is 0 the half-way value is 0
    // too, and the check of the scroll position would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    // Newest first, as in the list so far: the time 1001 is later than the 1000 of the former
    // first event.
    events.prepend(WorkersPanelFixture::finished(ada, QStringLiteral("newest"), 1001));
    f.runtime->fleet().setRecentEvents(events);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.pane->widget(), page);
    ASSERT_EQ(f.pane->eventRows().size(), 30);
    EXPECT_EQ(f.pane->eventRows().first()->objectName(), events[0].id.toString(QUuid::WithoutBraces));
    // Rows 1 to 29 are the former rows 0 to 28, as the same objects. The former row 29 is the one
    // that left, so before.last() must not be used from here on.
    EXPECT_EQ(f.pane->eventRows().mid(1), before.mid(0, 29));
    EXPECT_EQ(f.pane->eventDividers(), 29);
    // The value is unchanged although a row came in above, so the update does not throw the reader
    // back to the top.
    EXPECT_EQ(bar->value(), scrolled);
}

TEST(WorkerDetailPane, CurrentTaskTable)
{
    // Not const, unlike the other worker: the loop below rewrites its status, current task and
    // finished flag for every case.
    Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("Bob"), 2);
    const auto task = [](const Worker& worker, const char* title) {
        WorkerTask out;
        out.id = TaskID::random();
        out.workerID = worker.id;
        out.title = QString::fromLatin1(title);
        out.startedAt = kPanelNow;
        return out;
    };
    // All four tasks are in the active list, so each case that expects nothing fails for its own
    // reason and not because the list is empty.
    const WorkerTask older = task(ada, "older");
    const WorkerTask latest = task(ada, "latest");
    WorkerTask finished = task(ada, "finished");
    finished.finishedAt = kPanelNow;
    WorkerTask borrowed = task(bob, "Bob's");
    const QList<WorkerTask> active{older, latest, finished, borrowed};

    struct Case {
        const char* name;
        WorkerStatus status;
        std::optional<TaskID> current;
        bool ended;
        // Null means that no task may be chosen.
        const char* expected;
    };
    // The first two rows show that the id in the record decides, working or paused. Each of the
    // others takes away one condition: no id, a task with an end time, a task of another worker,
    // an id not in the list, a worker that is offline, a worker marked as finished.
    const Case cases[] = {
        {"the task the record names", WorkerStatus::working, latest.id, false, "latest"},
        {"paused mid-task keeps it", WorkerStatus::paused, latest.id, false, "latest"},
        {"between turns: none, though an older one is open", WorkerStatus::idle, std::nullopt, false, nullptr},
        {"a finished task is not current", WorkerStatus::working, finished.id, false, nullptr},
        {"another worker's task is not current", WorkerStatus::working, borrowed.id, false, nullptr},
        {"a named task no longer listed", WorkerStatus::working, TaskID::random(), false, nullptr},
        {"a worker whose process ended", WorkerStatus::offline, latest.id, false, nullptr},
        {"a finished worker", WorkerStatus::idle, latest.id, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three fields are written in every round, so nothing is left over from the case
        // before.
        ada.status = c.status;
        ada.currentTaskID = c.current;
        ada.setFinished(c.ended);
        const std::optional<WorkerTask> chosen = WorkerDetailPane::currentTask(ada, active);
        // The message reads the chosen task, which is safe only because it is evaluated when the
        // check fails, and then there is a task.
        if (!c.expected)
            EXPECT_FALSE(chosen.has_value()) << chosen->title.toStdString();
        else
            EXPECT_EQ(chosen ? chosen->title : QString(), QString::fromLatin1(c.expected));
    }
}

// A worker in error shows its trouble in place of the risk chip; a key the model server
// refused comes with the way to Agent keys, other trouble without it.
TEST(WorkerDetailPane, ARefusedKeyLeadsToAgentKeys)
{
    DetailPaneFixture f;
    Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    // Run before build(), so the worker given to the pane already names its task. The trouble is
    // shown in that task's section.
    f.startTask(ada);
    ada.status = WorkerStatus::error;
    const auto troubled = [&](const QString& message) { f.troubled(ada, message); };
    // 401 is the HTTP status for a request without valid credentials. It is what makes the trouble
    // one about the key, and the text and the link below both depend on it.
    troubled(ModelCallTrouble::retrying(ModelCallTrouble::reason(401), 1, 10));
    f.build(ada);
    QList<WorkerID> opened;
    // The handler is set after the pane was built with the link already in it, so the link has to
    // look the handler up when it is pressed.
    f.pane->setOpenAgentKeys([&opened](const Worker& worker) { opened.append(worker.id); });
    auto* trouble = f.pane->findChild<QLabel*>(QStringLiteral("taskTrouble"));
    ASSERT_NE(trouble, nullptr);
    EXPECT_TRUE(trouble->text().contains(u"the key was refused"));
    auto* link = f.pane->findChild<QPushButton*>(QStringLiteral("openAgentKeys"));
    ASSERT_NE(link, nullptr);
    // The handler gets the worker, so the receiver can open the keys for the right one. Exactly
    // one call is expected.
    link->click();
    EXPECT_EQ(opened, QList<WorkerID>{ada.id});

    // The same worker with trouble that has no status. The label must stay and only the link must
    // go, which shows that the link depends on the reason and not on the error state.
    troubled(ModelCallTrouble::retrying(ModelCallTrouble::reason(std::nullopt), 3, 10));
    f.pane->refresh();
    EXPECT_NE(f.pane->findChild<QLabel*>(QStringLiteral("taskTrouble")), nullptr);
    // Looked up again by name: the old pointer may belong to a button that the refresh has
    // deleted.
    EXPECT_EQ(f.pane->findChild<QPushButton*>(QStringLiteral("openAgentKeys")), nullptr);
}

// The current task's bar: green while the worker works; under "Error" neither full nor green
// (the progress the task reported, in the attention colour, or no bar when it reported none).
TEST(WorkerDetailPane, TheTaskBarUnderErrorIsNeitherFullNorGreen)
{
    // One row for each mix of working or error with and without progress. The tint of a row with
    // no bar is never compared.
    struct Case {
        const char* name;
        WorkerStatus status;
        std::optional<double> progress;
        bool shown;
        ui::QMColorToken tint;
    };
    const Case cases[] = {
        {"working, no progress yet", WorkerStatus::working, std::nullopt, true, ui::QMColor::positive},
        {"working at 40 %", WorkerStatus::working, 0.4, true, ui::QMColor::positive},
        {"error, no progress", WorkerStatus::error, std::nullopt, false, ui::QMColor::attention},
        {"error at 40 %", WorkerStatus::error, 0.4, true, ui::QMColor::attention},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so every bar comes from a first build and not from an
        // update of the one before.
        DetailPaneFixture f;
        Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
        f.startTask(ada, c.progress);
        ada.status = c.status;
        f.build(ada);
        auto* bar = f.pane->findChild<ui::ProgressCapsule*>(QStringLiteral("taskProgress"));
        // Checks both directions: a bar that is missing and a bar that should not be there. The
        // early continue then covers the case where none is right.
        ASSERT_EQ(bar != nullptr, c.shown);
        if (!bar)
            continue;
        // Compares the optional itself. For a working task without progress the bar is there but
        // holds no value, which differs from a value of 0.
        EXPECT_EQ(bar->progress(), c.progress);
        EXPECT_EQ(bar->tint(), c.tint.resolve());
    }
}

// Ids and times are fixed, with all times counted back from the panel's own moment, so the texts
// in the image do not change with the day of the run.
void expectPaneGolden(bool dark, const QString& name)
{
    const ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    DetailPaneFixture f;
    Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    ada.capabilities = {QStringLiteral("tools"), QStringLiteral("approvals"), QStringLiteral("context")};
    WorkerTask task;
    task.id = TaskID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000b001")));
    task.workerID = ada.id;
    task.title = QStringLiteral("Tidy the release notes");
    task.progress = 0.4;
    // 125 s before the panel's time gives "2m 5s elapsed", and with the estimate below "~5m 0s
    // left".
    task.startedAt = Date::fromUnixSeconds(kPanelNow.unixSeconds() - 125);
    task.etaSeconds = 300;
    task.currentFile = QStringLiteral("docs/RELEASE-NOTES.md");
    f.runtime->fleet().setActiveTasks({task});
    // Has to come before build(), because the pane shows a task only when the worker it was given
    // names it.
    ada.currentTaskID = task.id;
    f.runtime->fleet().setRecentEvents({WorkersPanelFixture::finished(ada, QStringLiteral("Merged the drafts"),
                                                                      kPanelNow.unixSeconds() - 60,
                                                                      QUuid::fromString(QStringLiteral(
                                                                          "00000000-0000-4000-8000-00000000c001")))});
    f.build(ada);
    ui::tests::fillWithCanvas(*f.pane);
    // Taller than the 700 used by build(), and set after the canvas fill, so the image is taken at
    // this final size.
    f.pane->resize(360, 760);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.pane.get()), name);
}

TEST(WorkerDetailPane, Golden)
{
    // The same page in both themes. Each call builds its own pane under its own palette, so the
    // two images do not affect each other.
    expectPaneGolden(false, QStringLiteral("worker-detail-light"));
    expectPaneGolden(true, QStringLiteral("worker-detail-dark"));
}

} // namespace
} // namespace quillmar::workerviews::tests
