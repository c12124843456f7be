// The session rail and its live rows, on a real runtime hub.

#include "ViewsFixture.h"

#include "QuillmarCompanion/Views/Shell/CaseRailRow.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"

#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <QApplication>
#include <QEnterEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quillmar::shell::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;
using quillmar::tests::tabOrder;
using views::tests::ViewsFixture;

// Every call draws a new random id, so two rows built with the same number still compare unequal.
// A test that needs an expected row has to copy it from the list it passed in, not build it again.
LiveRow row(int number, bool needsYou)
{
    const WorkerID id = WorkerID::random();
    return {.id = id.description(),
            .name = u"Worker " + QString::number(number),
            .detail = QStringLiteral("Needs approval"),
            .tint = ui::QMColor::caution,
            .needsYou = needsYou,
            .target = id};
}

TEST(SessionRail, DeviceSummary)
{
    // The boundaries are what matter: zero has a sentence of its own, one is singular, and two
    // stands for the plural.
    EXPECT_EQ(SessionRail::deviceSummary(0), QStringLiteral("No devices connected"));
    EXPECT_EQ(SessionRail::deviceSummary(1), QStringLiteral("1 device connected"));
    EXPECT_EQ(SessionRail::deviceSummary(2), QStringLiteral("2 devices connected"));
}

TEST(SessionRail, GoPanelsAreTheElevenPanelsInOrder)
{
    using P = CompanionPanel;
    // Whole lists are compared, so adding, dropping or moving a panel fails here. Help and
    // settings are not in the list; the rail has separate buttons for them.
    EXPECT_EQ(SessionRail::goPanels(), (QList<P>{P::sessions, P::solutions, P::calendar, P::outbox, P::fleet, P::terminal,
                                                  P::runtimes, P::computerUse, P::tossbin, P::audit, P::policies}));
}

TEST(LiveRows, OneRowPerWaitingWorkerInTheOrderOfTheirFirstApproval)
{
    const Worker ada = ViewsFixture::worker(QStringLiteral("Ada"));
    const Worker bo = ViewsFixture::worker(QStringLiteral("Bo"));
    // This id belongs to no worker in the directory, so its approval must yield no row.
    const WorkerID unknown = WorkerID::random();
    // Five approvals make two rows: Bo comes first because his approval is at index 0, although
    // the directory lists Ada first, and his two later approvals add nothing.
    const QList<ApprovalRequest> approvals = {ViewsFixture::approval(bo.id), ViewsFixture::approval(ada.id),
                                              ViewsFixture::approval(unknown), ViewsFixture::approval(bo.id),
                                              ViewsFixture::approval(bo.id)};

    // With no session groups passed, no worker is held by a live case, and approvals alone decide
    // the rows.
    const QList<LiveRow> rows = SessionRail::liveRows({}, {ada, bo}, approvals);

    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (LiveRow{.id = bo.id.description(),
                                .name = QStringLiteral("Bo"),
                                .detail = QStringLiteral("Needs approval"),
                                .tint = ui::QMColor::caution,
                                .needsYou = true,
                                .target = bo.id}));
    EXPECT_EQ(rows[1].name, QStringLiteral("Ada"));
    // Row ids must be upper case throughout; a lower-case hex letter would make the two sides
    // differ.
    EXPECT_EQ(rows[0].id, rows[0].id.toUpper());
    EXPECT_TRUE(SessionRail::liveRows({}, {ada, bo}, {}).isEmpty());
}

TEST(LiveRows, ADirectoryListingAnIdTwiceIsReadWithTheLaterWorker)
{
    Worker first = ViewsFixture::worker(QStringLiteral("First"));
    // The copy keeps the id, so the directory holds two workers under one id that differ only in
    // name.
    Worker later = first;
    later.name = QStringLiteral("Later");
    const QList<LiveRow> rows = SessionRail::liveRows({}, {first, later}, {ViewsFixture::approval(first.id)});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, QStringLiteral("Later"));
}

// Builds a task of the given session. The random id makes each call a separate task, so three
// calls for one session count as three.
WorkTask task(const WorkSession& session, WorkTaskStatus status = WorkTaskStatus::running)
{
    WorkTask out;
    out.id = WorkTaskID::random();
    out.sessionID = session.id;
    out.name = QStringLiteral("Step");
    out.status = status;
    return out;
}

TEST(LiveRows, LiveCasesByLatestActivityThenWorkersNoLiveCaseHolds)
{
    // A fixed instant keeps the activity times below exact and independent of the clock.
    const Date now = Date::fromUnixSeconds(1'800'000'000.0);
    Worker docsWorker = ViewsFixture::worker(QStringLiteral("Ada"), WorkerStatus::working);
    // Docs and Later share this time on purpose, to make a tie in the ordering.
    docsWorker.lastEventAt = now.addingSeconds(-600);
    Worker laterWorker = ViewsFixture::worker(QStringLiteral("Bo"), WorkerStatus::working);
    laterWorker.lastEventAt = now.addingSeconds(-600);
    Worker reviewWorker = ViewsFixture::worker(QStringLiteral("Cy"), WorkerStatus::waitingApproval);
    // Three hundred seconds ago is later than the six hundred of Docs and Later, so Review must
    // come first.
    reviewWorker.lastEventAt = now.addingSeconds(-300);
    Worker pausedWorker = ViewsFixture::worker(QStringLiteral("Di"));
    Worker doneWorker = ViewsFixture::worker(QStringLiteral("Ed"));
    const WorkSession docs = ViewsFixture::session(QStringLiteral("Docs"), {&docsWorker});
    const WorkSession later = ViewsFixture::session(QStringLiteral("Later"), {&laterWorker});
    const WorkSession review = ViewsFixture::session(QStringLiteral("Review"), {&reviewWorker});
    WorkSession paused = ViewsFixture::session(QStringLiteral("Paused"), {&pausedWorker});
    paused.status = WorkSessionStatus::paused;
    // Planning has no worker at all, which shows that a case can be live without one. Its date,
    // two hours back, goes with its place as the last of the cases.
    WorkSession planning = ViewsFixture::session(QStringLiteral("Planning"), {}, now.addingSeconds(-7200));
    WorkSession archived = ViewsFixture::session(QStringLiteral("Archived"), {&doneWorker});
    archived.status = WorkSessionStatus::archived;

    const QList<Worker> workers = {docsWorker, laterWorker, reviewWorker, pausedWorker, doneWorker};
    // QHash promises no iteration order, so the expected order of Docs before Later cannot rest on
    // the order of insertion here.
    QHash<WorkSessionID, WorkSession> sessions;
    for (const WorkSession& session : {docs, later, review, paused, planning, archived})
        sessions.insert(session.id, session);
    // The counts differ to cover each form of the detail text: three tasks for Review, one for
    // Docs, and none for Later, whose row then shows the status without a count.
    QList<WorkTask> tasks = {task(docs), task(review), task(review), task(review),
                             task(planning, WorkTaskStatus::planning)};
    // A run of another task is not counted.
    WorkTask run = task(docs);
    // The run points at the first task, which belongs to Docs. If it were counted, the Docs row
    // would read "2 tasks" instead of "1 task".
    run.runOf = tasks[0].id;
    tasks.append(run);
    const QList<SessionGroup> groups = SessionGroup::groups(workers, sessions, tasks);
    // Only the second approval adds a row. The workers of Review and Docs are already held by live
    // cases, Di's case is paused and so does not hold him, and the random id matches nobody.
    const QList<ApprovalRequest> approvals = {ViewsFixture::approval(reviewWorker.id),
                                              ViewsFixture::approval(pausedWorker.id),
                                              ViewsFixture::approval(docsWorker.id),
                                              ViewsFixture::approval(WorkerID::random())};

    const QList<LiveRow> rows = SessionRail::liveRows(groups, workers, approvals);

    const QString dot = QString::fromUtf8(" \u00B7 ");
    // Cases come before workers even where a worker needs the user and a case does not. The Docs
    // row stays "Running" with needsYou false although its worker has an approval in the list: the
    // worker's status decides a case row, not the approvals. Paused and Archived have no row.
    const QList<LiveRow> expected = {
        {.id = review.id.description(), .name = QStringLiteral("Review"), .detail = u"Waiting approval" + dot + u"3 tasks",
         .tint = ui::QMColor::caution, .needsYou = true, .target = review.id},
        // Equal times keep the case list's order.
        {.id = docs.id.description(), .name = QStringLiteral("Docs"), .detail = u"Running" + dot + u"1 task",
         .tint = ui::QMColor::info, .needsYou = false, .target = docs.id},
        {.id = later.id.description(), .name = QStringLiteral("Later"), .detail = QStringLiteral("Running"),
         .tint = ui::QMColor::info, .needsYou = false, .target = later.id},
        {.id = planning.id.description(), .name = QStringLiteral("Planning"), .detail = u"Planning" + dot + u"1 task",
         .tint = ui::QMColor::inkTertiary(), .needsYou = false, .target = planning.id},
        // A worker of a paused case asks: it has a row of its own.
        {.id = pausedWorker.id.description(), .name = QStringLiteral("Di"), .detail = QStringLiteral("Needs approval"),
         .tint = ui::QMColor::caution, .needsYou = true, .target = pausedWorker.id},
    };
    EXPECT_EQ(rows, expected);
}

TEST(LiveRows, ACaseRowNeedsTheUserAfterRunning)
{
    // Each entry pairs the status of a case's only worker with the label that the case row must
    // show.
    const QList<std::pair<WorkerStatus, QString>> cases = {
        {WorkerStatus::working, QStringLiteral("Running")},
        {WorkerStatus::error, QStringLiteral("Attention")},
        {WorkerStatus::waitingClarification, QStringLiteral("Needs input")},
        {WorkerStatus::waitingApproval, QStringLiteral("Waiting approval")},
    };
    for (const auto& [status, label] : cases) {
        Worker worker = ViewsFixture::worker(QStringLiteral("Ada"), status);
        const WorkSession session = ViewsFixture::session(QStringLiteral("Docs"), {&worker});
        // No tasks are passed, so the detail is the bare label with no count after it.
        const QList<SessionGroup> groups = SessionGroup::groups({worker}, {{session.id, session}}, {});
        ASSERT_EQ(groups.size(), 1);
        const LiveRow row = SessionRail::caseRow(groups[0]);
        EXPECT_EQ(row.detail, label);
        // Of the four statuses only working leaves the user alone; an error counts as needing the
        // user just as the two waiting states do.
        EXPECT_EQ(row.needsYou, status != WorkerStatus::working) << label.toStdString();
        EXPECT_EQ(row.id, session.id.description().toUpper());
    }
}

TEST(LiveRows, VisibleRowsBringLaterRowsThatNeedTheUserIn)
{
    // The numbers in both lists are row positions counted from 1, and shown gives the exact order
    // expected on the rail.
    struct Case {
        int count;
        QList<int> needingYou; // 1-based
        QList<int> shown;
    };
    // At most eight rows show. Rows past the eighth that need the user take the last places, in
    // their own order: with 9 to 12 needing, rows 5 to 8 give way and 1 to 4 stay. With twelve
    // such rows only the first eight of them fit. A place is given up whatever its row needs, so
    // with 8 and 10 needing, 10 stands where 8 was.
    const QList<Case> cases = {
        {8, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {11, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {9, {1}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {12, {9, 10, 11, 12}, {1, 2, 3, 4, 9, 10, 11, 12}},
        {20, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {9, 10, 11, 12, 13, 14, 15, 16}},
        {10, {8, 10}, {1, 2, 3, 4, 5, 6, 7, 10}},
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        QList<LiveRow> rows;
        for (int n = 1; n <= c.count; ++n)
            rows.append(row(n, c.needingYou.contains(n)));
        QList<LiveRow> expected;
        // The expected rows are copied out of the input because their ids are random; n - 1 turns
        // the position into an index.
        for (const int n : c.shown)
            expected.append(rows[n - 1]);
        EXPECT_EQ(SessionRail::visibleRows(rows), expected) << c.count << " rows";
    }
}

// Records every callback of a rail as a line of text, in the order of the calls, so a test can
// compare one list for both targets and order. The callbacks capture this object by pointer, so it
// must outlive any rail that holds them.
struct Taps {
    QStringList log;

    SessionRail::Callbacks callbacks(bool collapsible = false)
    {
        // Cases, workers and panels each get their own prefix, so a click that opens the right id
        // through the wrong callback still fails.
        SessionRail::Callbacks out{
            .onStartSession = [this] { log.append(QStringLiteral("start")); },
            .onOpenCase = [this](const WorkSessionID& id) { log.append(u"case " + id.description()); },
            .onOpenWorker = [this](const WorkerID& id) { log.append(u"worker " + id.description()); },
            .onOpenPanel = [this](CompanionPanel panel) { log.append(u"panel " + panelKey(panel)); },
            .onSearch = [this] { log.append(QStringLiteral("search")); },
        };
        // Otherwise onCollapse stays empty, which is how a rail is told that it has no way to
        // hide.
        if (collapsible)
            out.onCollapse = [this] { log.append(QStringLiteral("collapse")); };
        return out;
    }
};

// Supplies the runtime, the environment and the builders of ViewsFixture to each test. GoogleTest
// makes a new fixture object per test, so the log starts empty, and rails local to a test body are
// gone before taps is.
class SessionRailView : public ::testing::Test, protected ViewsFixture {
protected:
    Taps taps;
};

TEST_F(SessionRailView, TheHideRowOnlyWithACollapseCallback)
{
    SessionRail plain(*runtime, environment, taps.callbacks());
    // The button is not merely hidden: the accessor returns null, so callers must check it before
    // use.
    EXPECT_EQ(plain.hideButton(), nullptr);

    SessionRail collapsible(*runtime, environment, taps.callbacks(true));
    ASSERT_NE(collapsible.hideButton(), nullptr);
    EXPECT_EQ(collapsible.hideButton()->toolTip(), QStringLiteral("Hide the sidebar (Ctrl+Shift+S)"));
    EXPECT_EQ(collapsible.hideButton()->accessibleName(), QStringLiteral("Hide sidebar"));
    // The clicks run in the same order as the expected log. Help and settings have their own
    // buttons but report through onOpenPanel, which is why their entries begin with "panel".
    collapsible.hideButton()->click();
    collapsible.startButton()->click();
    collapsible.searchButton()->click();
    collapsible.helpButton()->click();
    collapsible.settingsButton()->click();
    collapsible.goRow(CompanionPanel::fleet)->click();
    EXPECT_EQ(taps.log, (QStringList{QStringLiteral("collapse"), QStringLiteral("start"), QStringLiteral("search"),
                                     QStringLiteral("panel help"), QStringLiteral("panel settings"),
                                     QStringLiteral("panel fleet")}));
}

TEST_F(SessionRailView, GoListWithoutCasesAndTheBetaBadge)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    // Nothing has been applied to the runtime, so there are no live rows and the section does not
    // exist.
    EXPECT_EQ(rail.casesSection(), nullptr);
    QStringList order;
    for (RailButton* row : rail.goRows()) {
        order.append(row->objectName());
        // Checks both directions at once: the badge must be on computerUse and on no other row.
        EXPECT_EQ(row->look().betaBadge, row->objectName() == u"computerUse");
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("sessions"), QStringLiteral("solutions"), QStringLiteral("calendar"),
                                  QStringLiteral("outbox"), QStringLiteral("fleet"), QStringLiteral("terminal"),
                                  QStringLiteral("runtimes"), QStringLiteral("computerUse"), QStringLiteral("tossbin"),
                                  QStringLiteral("audit"), QStringLiteral("policies")}));
    // The badge adds nothing to the accessible name.
    EXPECT_EQ(rail.goRow(CompanionPanel::computerUse)->accessibleName(), QStringLiteral("Computer Use"));
}

TEST_F(SessionRailView, TheOpenPaneIsHighlighted)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    const QColor accent = ui::QMColor::accent.resolve();
    const QColor secondary = ui::QMColor::inkSecondary.resolve();
    QColor accentFill = accent;
    // The highlight is the accent at 12 percent of its own alpha, so a translucent accent gives a
    // fainter fill still.
    accentFill.setAlphaF(accent.alphaF() * 0.12f);

    // Collects the rows that have a fill, which catches a highlight left behind on a row that is
    // no longer open.
    auto highlighted = [&rail] {
        QStringList out;
        for (RailButton* row : rail.goRows()) {
            if (row->fillColour())
                out.append(row->objectName());
        }
        return out;
    };
    // One rail goes through all four states in turn, so each step also proves that the previous
    // highlight was cleared. The first state is no open pane.
    for (const std::optional<CompanionPanel> open :
         {std::optional<CompanionPanel>(), std::optional(CompanionPanel::computerUse), std::optional(CompanionPanel::settings),
          std::optional(CompanionPanel::help)}) {
        rail.setOpenPane(open);
        for (const CompanionPanel panel : SessionRail::goPanels()) {
            RailButton* row = rail.goRow(panel);
            // An empty optional equals no panel, so with nothing open every row must have the
            // secondary ink.
            const bool isOpen = open == panel;
            EXPECT_EQ(row->foregroundColour(), isOpen ? accent : secondary) << panelKey(panel).toStdString();
            if (isOpen) {
                EXPECT_EQ(row->fillColour(), accentFill);
            }
        }
        // Only computerUse has a row in the Go list. Settings and help light their own buttons, so
        // no Go row may be filled for them.
        EXPECT_EQ(highlighted().size(), open == CompanionPanel::computerUse ? 1 : 0);
        EXPECT_EQ(rail.settingsButton()->foregroundColour(), open == CompanionPanel::settings ? accent : secondary);
        EXPECT_EQ(rail.helpButton()->foregroundColour(), open == CompanionPanel::help ? accent : secondary);
        // The symbol must stay the same whether or not settings is open; only the ink changes.
        EXPECT_EQ(rail.settingsButton()->look().symbol, QStringLiteral("gearshape"));
    }
}

TEST_F(SessionRailView, RowsFollowTheRuntimeAndOpenTheirCaseOrWorker)
{
    // The rail exists before the workers do, so the rows below can only come from its following
    // the runtime's changes.
    SessionRail rail(*runtime, environment, taps.callbacks());
    const Worker ada = worker(QStringLiteral("Ada"));
    // A worker of no case waits: it is a case of its own, under its own id.
    Worker bo = worker(QStringLiteral("Bo"), WorkerStatus::waitingApproval);
    // Ada's three approvals must fold into one row. Bo has no approval in the list; his
    // waitingApproval status alone brings him in.
    apply({ada, bo}, {approval(ada.id), approval(ada.id), approval(ada.id)});

    ASSERT_NE(rail.casesSection(), nullptr);
    ASSERT_EQ(rail.caseRows().size(), 2);
    // The case row comes before the worker row, as in liveRows.
    CaseRailRow* own = rail.caseRows()[0];
    EXPECT_EQ(own->accessibleName(), QStringLiteral("Bo, Waiting approval"));
    EXPECT_TRUE(own->dot()->shouldPulse());
    CaseRailRow* waiting = rail.caseRows()[1];
    EXPECT_EQ(waiting->accessibleName(), QStringLiteral("Ada, Needs approval"));
    EXPECT_TRUE(waiting->dot()->shouldPulse());
    // std::get throws if the dot's kind holds something other than a colour, so this also checks
    // that a colour was set.
    EXPECT_EQ(std::get<QColor>(waiting->dot()->kind()), ui::QMColor::caution.resolve());
    EXPECT_EQ(rail.moreButton(), nullptr);
    waiting->click();
    own->click();
    // Bo has no session record, yet his row opens through onOpenCase with his worker id. Ada's row
    // opens the worker itself.
    EXPECT_EQ(taps.log, (QStringList{u"worker " + ada.id.description(), u"case " + bo.id.description()}));

    // The case gets a record and a task: its row follows.
    const WorkSession docs = session(QStringLiteral("Docs"), {&bo});
    WorkTask step;
    step.id = WorkTaskID::random();
    step.sessionID = docs.id;
    step.status = WorkTaskStatus::running;
    // The approvals are now empty, so Ada's row goes and only the case is left. Rows are fetched
    // again after each apply instead of reusing the earlier pointers.
    apply({ada, bo}, {}, {docs}, {step});
    ASSERT_EQ(rail.caseRows().size(), 1);
    EXPECT_EQ(rail.caseRows()[0]->accessibleName(), QString::fromUtf8("Docs, Waiting approval \u00B7 1 task"));

    // Nothing live: the section goes, header included.
    bo.status = WorkerStatus::idle;
    // Both the worker and the task have to be at rest for the case to stop being live. The edits
    // are to local values and reach the rail with the next apply.
    step.status = WorkTaskStatus::done;
    apply({ada, bo}, {}, {docs}, {step});
    EXPECT_EQ(rail.casesSection(), nullptr);
    EXPECT_TRUE(rail.caseRows().isEmpty());
}

// A case that completes while the pointer is over the rail keeps its row, marked done, so the
// next click still lands on the row it was aimed at; the row goes when the pointer leaves.
TEST_F(SessionRailView, ACaseCompletingUnderThePointerKeepsItsRowUntilThePointerLeaves)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    Worker bo = worker(QStringLiteral("Bo"), WorkerStatus::working);
    // The explicit date goes with Docs being the upper row, so that its removal would move Review
    // under the pointer.
    const WorkSession docs = session(QStringLiteral("Docs"), {&ada}, Date::fromUnixSeconds(1'700'000'100.0));
    const WorkSession review = session(QStringLiteral("Review"), {&bo});
    auto step = [](const WorkSession& owner, WorkTaskStatus status) {
        WorkTask out;
        out.id = WorkTaskID::random();
        out.sessionID = owner.id;
        out.status = status;
        return out;
    };
    WorkTask docsStep = step(docs, WorkTaskStatus::running);
    const WorkTask reviewStep = step(review, WorkTaskStatus::running);
    apply({ada, bo}, {}, {docs, review}, {docsStep, reviewStep});
    // Reads the rows afresh on each call, since the set changes between checks.
    auto names = [&rail] {
        QStringList out;
        for (const CaseRailRow* row : rail.caseRows())
            out.append(row->accessibleName());
        return out;
    };
    ASSERT_EQ(names(), (QStringList{QString::fromUtf8("Docs, Running \u00B7 1 task"),
                                    QString::fromUtf8("Review, Running \u00B7 1 task")}));

    QEnterEvent enter(QPointF(20, 120), QPointF(20, 120), QPointF(20, 120));
    // sendEvent delivers at once, so the rail knows of the pointer before the next apply. The
    // event is made by hand and needs no real cursor.
    QApplication::sendEvent(&rail, &enter);
    ada.status = WorkerStatus::idle;
    docsStep.status = WorkTaskStatus::done;
    // Docs has no running work left here; without the pointer over the rail its row would go now.
    apply({ada, bo}, {}, {docs, review}, {docsStep, reviewStep});
    EXPECT_EQ(names(), (QStringList{QString::fromUtf8("Docs, Completed \u00B7 1 task"),
                                    QString::fromUtf8("Review, Running \u00B7 1 task")}));
    // Only Docs counts as held; Review is still live and is shown in its own right.
    EXPECT_EQ(rail.heldRows(), 1);
    // Another change while the pointer stays keeps it too.
    apply({ada, bo}, {}, {docs, review}, {docsStep, reviewStep});
    ASSERT_EQ(rail.caseRows().size(), 2);
    // Index 1 was Review before Docs completed and must still be, which is what keeping the row is
    // for.
    rail.caseRows()[1]->click();
    EXPECT_EQ(taps.log, QStringList{u"case " + review.id.description()});

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&rail, &leave);
    // The leave event alone removes the held row; no further change of the runtime is needed.
    EXPECT_EQ(names(), QStringList{QString::fromUtf8("Review, Running \u00B7 1 task")});
    EXPECT_EQ(rail.heldRows(), 0);
}

TEST_F(SessionRailView, LiveCasesKeepTheEightRowRule)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    QList<Worker> workers;
    QList<WorkSession> sessions;
    // Ten running cases, newest first; the oldest waits on an approval.
    for (int n = 0; n < 10; ++n) {
        Worker member = worker(u"Worker " + QString::number(n), n == 9 ? WorkerStatus::waitingApproval
                                                                      : WorkerStatus::working);
        // Each worker is a minute older than the one before, which fixes the order as Case 0 to
        // Case 9.
        member.lastEventAt = Date::fromUnixSeconds(1'700'000'000.0 - n * 60);
        sessions.append(session(u"Case " + QString::number(n), {&member}));
        // The worker is copied into the list only after session() has had its pointer, so the copy
        // carries any change made through it.
        workers.append(member);
    }
    // A paused case is not live.
    Worker resting = worker(QStringLiteral("Resting"), WorkerStatus::paused);
    sessions.append(session(QStringLiteral("Resting case"), {&resting}));
    workers.append(resting);
    apply(workers, {}, sessions);

    QStringList shown;
    for (CaseRailRow* row : rail.caseRows())
        shown.append(row->row().name);
    // Ten live cases compete for eight places. Case 9 needs the user and takes the eighth from
    // Case 7, so Case 7 and Case 8 are the two behind the more button.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Case 0"), QStringLiteral("Case 1"), QStringLiteral("Case 2"),
                                  QStringLiteral("Case 3"), QStringLiteral("Case 4"), QStringLiteral("Case 5"),
                                  QStringLiteral("Case 6"), QStringLiteral("Case 9")}));
    ASSERT_NE(rail.moreButton(), nullptr);
    EXPECT_EQ(rail.moreButton()->text(), QStringLiteral("+2 more"));
    rail.caseRows().last()->click();
    // The row brought up from tenth place must still open its own case, not the one whose place it
    // took.
    EXPECT_EQ(taps.log, QStringList{u"case " + sessions[9].id.description()});
}

TEST_F(SessionRailView, ElevenRowsShowEightAndAMoreButton)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    QList<Worker> workers;
    QList<ApprovalRequest> approvals;
    for (int n = 0; n < 11; ++n) {
        workers.append(worker(u"Worker " + QString::number(n)));
        // Each worker gets one approval, so all eleven have a row and all need the user. Eight are
        // shown and three are left for the button.
        approvals.append(approval(workers.last().id));
    }
    apply(workers, approvals);

    EXPECT_EQ(rail.caseRows().size(), 8);
    ASSERT_NE(rail.moreButton(), nullptr);
    EXPECT_EQ(rail.moreButton()->text(), QStringLiteral("+3 more"));
    // The more button does not expand the rail; it opens the sessions panel.
    rail.moreButton()->click();
    EXPECT_EQ(taps.log, QStringList{QStringLiteral("panel sessions")});
}

TEST_F(SessionRailView, TheDevicesLineFollowsTheConnectedCount)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    EXPECT_EQ(rail.devicesLabel()->text(), QStringLiteral("No devices connected"));
    EXPECT_FALSE(rail.liveIndicator()->isLive());

    runtime->devices().raiseConnectedDeviceCount();
    // No events are processed between the raise and this check, so the label has to be updated
    // within the call.
    EXPECT_EQ(rail.devicesLabel()->text(), QStringLiteral("1 device connected"));
    EXPECT_TRUE(rail.liveIndicator()->isLive());
    runtime->devices().raiseConnectedDeviceCount();
    EXPECT_EQ(rail.devicesLabel()->text(), QStringLiteral("2 devices connected"));
}

// WCAG's contrast ratio of an ink, laid over the background when it is translucent.
double contrast(QColor ink, QColor background)
{
    // Blends one channel by the ink's alpha: an ink of 1 at alpha 0.5 over a background of 0 shows
    // as 0.5. The background is taken as opaque.
    const auto over = [&](double a, double b) { return a * ink.alphaF() + b * (1 - ink.alphaF()); };
    const QColor shown = QColor::fromRgbF(float(over(ink.redF(), background.redF())),
                                          float(over(ink.greenF(), background.greenF())),
                                          float(over(ink.blueF(), background.blueF())));
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light, not
        // of the stored channel values.
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // The 0.05 on both sides keeps the division defined for black: white on black gives 1.05 /
    // 0.05, or 21.
    const double a = luminance(shown) + 0.05;
    const double b = luminance(background) + 0.05;
    // The lighter colour goes on top, so the ratio is at least 1 in light and dark appearances
    // alike.
    return std::max(a, b) / std::min(a, b);
}

TEST_F(SessionRailView, CaptionsInCapitalsAndTheDevicesLineAreReadableInBothAppearances)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Must come before the rail and the colours below, so that they all resolve against the
        // same appearance. Being declared first, it is also destroyed after the rail.
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        apply({worker(QStringLiteral("Ada"))});
        SessionRail rail(*runtime, environment, taps.callbacks());
        const QColor background = ui::QMColor::canvas.resolve();
        const QList<ui::ElidedLabel*> labels = rail.findChildren<ui::ElidedLabel*>();
        ASSERT_TRUE(labels.contains(rail.devicesLabel()));
        // Guards the loop below, which would pass without checking anything if no labels were
        // found.
        ASSERT_GE(labels.size(), 3) << "the captions and the devices line";
        QStringList captions;
        for (const ui::ElidedLabel* label : labels) {
            // 4.5 is the WCAG AA minimum for text of normal size.
            EXPECT_GE(contrast(label->inkColour(), background), 4.5) << label->text().toStdString();
            // The caption is found by its accessible name, then its text is compared, so the
            // letters themselves have to be capitals.
            if (label->accessibleName() == u"GO")
                captions.append(label->text());
        }
        // Drawn in capitals, as the window's other section caps are, not as small capitals.
        EXPECT_EQ(captions, QStringList{QStringLiteral("GO")});
    }
}

TEST_F(SessionRailView, NamesAreShownAsTypedOnOneLineAndCutAtTheEnd)
{
    SessionRail rail(*runtime, environment, taps.callbacks());
    rail.resize(SessionRail::kWidth, 820);
    const Worker markup = worker(QStringLiteral("<b>Ada</b>"));
    // Holds a line break and a control character; each must come out as a single space, the last
    // one leaving a trailing space.
    const Worker lines = worker(QStringLiteral("Line one\nLine two\u0007"));
    const Worker longName = worker(QString(200, u'W'));
    apply({markup, lines, longName}, {approval(markup.id), approval(lines.id), approval(longName.id)});
    rail.show();
    // Lets the pending layout run, because the widths read below are only meaningful after it.
    QCoreApplication::processEvents();

    ASSERT_EQ(rail.caseRows().size(), 3);
    ui::ElidedLabel* name = rail.caseRows()[0]->nameLabel();
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // A width of 1000 leaves room for the whole name, so the result shows the cleaned text without
    // any cut. The tags must survive as typed.
    EXPECT_EQ(name->shownText(1000), QStringLiteral("<b>Ada</b>"));
    EXPECT_EQ(rail.caseRows()[1]->nameLabel()->shownText(1000), QStringLiteral("Line one Line two "));
    ui::ElidedLabel* cut = rail.caseRows()[2]->nameLabel();
    // Here the label's real width is used, and 200 wide letters cannot fit in it.
    EXPECT_TRUE(cut->shownText(cut->width()).endsWith(u'\u2026'));
    EXPECT_LE(rail.caseRows()[2]->width(), SessionRail::kWidth);
    // A long name must be cut, not allowed to widen the rail.
    EXPECT_EQ(rail.width(), SessionRail::kWidth);
}

TEST_F(SessionRailView, ControlsAreNamedAndTabbedInVisualOrder)
{
    SessionRail rail(*runtime, environment, taps.callbacks(true));
    const Worker ada = worker(QStringLiteral("Ada"));
    // The approval gives the rail one live row, so that the tab order covers the cases section
    // too.
    apply({ada}, {approval(ada.id)});
    rail.resize(SessionRail::kWidth, 820);
    rail.show();

    expectAccessibleControls(&rail);
    // The hide button is only present because the callbacks were made collapsible. The live row
    // has to be reached after search and before the Go rows.
    QList<QWidget*> expected = {rail.hideButton(), rail.startButton(), rail.searchButton(), rail.caseRows()[0]};
    for (RailButton* row : rail.goRows())
        expected.append(row);
    expected.append({rail.helpButton(), rail.settingsButton()});
    EXPECT_EQ(tabOrder(&rail), expected);
}

TEST_F(SessionRailView, Golden)
{
    // The palette is fixed before the rail is built, so the picture does not depend on the
    // system's appearance.
    const ui::tests::PaletteGuard light(ui::QMPalette::standard, false);
    const Worker ada = worker(QStringLiteral("Ada"));
    const Worker grace = worker(QStringLiteral("Grace"));
    apply({ada, grace}, {approval(ada.id), approval(grace.id)});
    // Raised before the rail exists: the rail has to read the current count when it is built, not
    // only follow later changes.
    runtime->devices().raiseConnectedDeviceCount();
    SessionRail rail(*runtime, environment, taps.callbacks(true));
    rail.setOpenPane(CompanionPanel::fleet);
    rail.resize(SessionRail::kWidth, 820);
    expectMatchesGolden(renderAt(&rail), QStringLiteral("session-rail-light"));
}

TEST_F(SessionRailView, GoldensWithTwoCases)
{
    Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    ada.lastEventAt = Date::fromUnixSeconds(1'700'000'000.0);
    Worker grace = worker(QStringLiteral("Grace"), WorkerStatus::waitingClarification);
    // A minute older than Ada's last event, so the two cases have a definite order in the picture.
    grace.lastEventAt = Date::fromUnixSeconds(1'700'000'000.0 - 60);
    const WorkSession docs = session(QStringLiteral("Docs"), {&ada});
    const WorkSession release = session(QStringLiteral("Release notes"), {&grace});
    QList<WorkTask> tasks;
    for (int n = 0; n < 3; ++n) {
        WorkTask step;
        step.id = WorkTaskID::random();
        step.sessionID = release.id;
        // The tasks belong to the release case only, so the picture has one row with a count and
        // one without.
        step.status = WorkTaskStatus::waiting;
        tasks.append(step);
    }
    apply({ada, grace}, {}, {docs, release}, tasks);
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        // On the window's canvas, as the main window shows it.
        ui::QMCanvas canvas(environment);
        auto* layout = new QVBoxLayout(&canvas);
        layout->setContentsMargins(0, 0, 0, 0);
        // Allocated without a delete because addWidget makes it a child of the canvas, which
        // destroys it at the end of each pass, before the palette guard goes.
        auto* rail = new SessionRail(*runtime, environment, taps.callbacks(true));
        layout->addWidget(rail);
        canvas.resize(SessionRail::kWidth, 820);
        // The rail was built after apply, so both rows must be there from the start. Stopping here
        // avoids comparing a picture of an incomplete rail.
        ASSERT_EQ(rail->caseRows().size(), 2);
        expectMatchesGolden(renderAt(&canvas), dark ? QStringLiteral("session-rail-cases-dark")
                                                    : QStringLiteral("session-rail-cases-light"));
    }
}

} // namespace
} // namespace quillmar::shell::tests
