// The Sessions panel driven through a recording port in place of the hub: its roster is a model
// whose every change touches only the rows it concerns (the other rows' widgets, the focus and
// the pick stay), what the user does reaches the port, and the plan drawer leaves another case's
// tasks alone; a case stopped on its runtime host offers Retry in its header, which runs its
// failed step again and says so while the worker starts.

#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterModel.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

namespace quillmar::sessionviews::tests {
namespace {

using namespace Qt::StringLiterals;

// The streams read no worker here.
class EmptyFleet final : public runtime::FleetSurface {
public:
    // The getters return references, so they need storage that outlives each call; the private
    // members below supply it and stay empty, since the mutators do nothing.
    const QList<Worker>& workers() const override { return m_workers; }
    const QList<ApprovalRequest>& pendingApprovals() const override { return m_approvals; }
    int connectedDeviceCount() const override { return 0; }
    const ChatByWorker& chatByWorker() const override { return m_chat; }
    const QList<WorkerEvent>& recentEvents() const override { return m_events; }
    const QList<WorkerTask>& activeTasks() const override { return m_tasks; }
    const StatsByWorker& workerStats() const override { return m_stats; }
    void startWorkerInFolder(QString, QString, AgentProvider, QString) override {}
    void removeWorker(WorkerID) override {}
    void renameWorker(WorkerID, QString) override {}
    void decideApproval(QUuid, bool) override {}
    void sendChat(QString, WorkerID) override {}

private:
    QList<Worker> m_workers;
    QList<ApprovalRequest> m_approvals;
    ChatByWorker m_chat;
    QList<WorkerEvent> m_events;
    QList<WorkerTask> m_tasks;
    StatsByWorker m_stats;
};

// Lists what a test puts in, announces what it is told to, and records every action.
class RecordingSessions final : public runtime::SessionsSurface {
public:
    // Returns a copy of the list, while workTasks() below hands out a reference to taskList
    // itself. A test can therefore edit one step in place, and whoever asks next reads the edit.
    QList<SessionGroup> sessionGroups() const override { return groups; }
    const QList<WorkTask>& workTasks() const override { return taskList; }
    const QList<WorkSession>& workSessions() const override { return sessions; }
    bool isSyncingTracker() const override { return false; }
    QList<runtime::VerifiedRuntimeHost> workerReadyHosts() const override { return {}; }

    // This stub and the other coroutine stubs hold a bare co_return with no co_await before it, so
    // they finish without suspending and a caller never waits on an event loop for them.
    QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID) override { co_return {}; }
    bool canRestoreWorkspace(const WorkSessionID&) const override { return false; }
    std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID&) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID, QString) override { co_return std::nullopt; }
    QCoro::Task<void> setMemoryPreference(MemoryPreference, WorkSessionID) override { co_return; }
    QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID) override { co_return std::nullopt; }
    QCoro::Task<QList<NoteSection>> notebookEntries(QList<MemoryScope>) override { co_return {}; }
    QCoro::Task<void> forgetNote(QString, MemoryScope) override { co_return; }

    // The panel's tests here open no move sheet.
    QCoro::Task<runtime::MovePreflight> movePreflight(WorkSessionID, runtime::MoveDestination, QString) override
    {
        co_return runtime::MovePreflight{};
    }
    QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan, runtime::MoveDestination, RemoteImageReadiness,
                                                moves::MoveRunner::Progress) override
    {
        co_return moves::MoveOutcome::moved(QString());
    }

    // Only records. No group or task changes because of a command, so a case told to pause stays
    // active and a step told to run stays failed until the test edits the lists and emits the
    // signal itself.
    void performSessionCommand(SessionCommand command) override { commands.append(command); }
    // The date is dropped; what the tests check is which case asked for the sync and how often.
    void syncTrackerIfDue(WorkSessionID session, Date) override { quietSyncs.append(session); }

    async::LaunchedTasks& tasks() override { return owner; }
    runtime::FleetSurface& fleet() override { return fleetPort; }

    // Stores the list before emitting, because a slot that calls sessionGroups() during the signal
    // must already get the new list. Tasks have no such helper: a test edits taskList and emits
    // workTasksChanged by hand.
    void announceGroups(QList<SessionGroup> next)
    {
        groups = std::move(next);
        Q_EMIT sessionGroupsChanged();
    }

    // Public so that a test can fill them before it builds the panel, when nothing listens yet and
    // no signal is needed.
    QList<SessionGroup> groups;
    QList<WorkTask> taskList;
    QList<WorkSession> sessions;
    QList<SessionCommand> commands;
    QList<WorkSessionID> quietSyncs;
    async::LaunchedTasks owner;
    EmptyFleet fleetPort;
};

// Pads the seed with zeros to the twelve decimal digits of the last UUID group, so seed 3 gives an
// id ending in 000000000003. The same seed gives the same id each time, which lets a test name a
// case without keeping its record.
WorkSessionID caseID(int seed)
{
    return WorkSessionID(QUuid::fromString(u"00000000-0000-4000-9000-%1"_s.arg(seed, 12, 10, QChar(u'0'))));
}

// The seed sets both the id and the age: seed 1 was active one second before the fixture's clock,
// seed 4 four seconds before it. The name goes into the group and into its manifest, so a test
// that renames only the group leaves the manifest's name as it was.
SessionGroup aCase(int seed, const QString& name, WorkSessionStatus status = WorkSessionStatus::active)
{
    WorkSession record;
    record.id = caseID(seed);
    record.name = name;
    record.status = status;
    SessionGroup out;
    out.id = record.id;
    out.name = name;
    out.lastActivityAt = Date::fromUnixSeconds(1'773'230'400 - seed);
    out.manifest = record;
    return out;
}

// Each call draws a random id, so two steps with the same title are still different steps. A test
// that must recognise a step later has to keep the object returned here and compare its id.
WorkTask taskOf(const WorkSessionID& session, const QString& title)
{
    WorkTask out;
    out.id = WorkTaskID(QUuid::createUuid());
    out.sessionID = session;
    out.name = title;
    return out;
}

struct SessionsPortFixture {
    // The tests read rows, visibility and focus straight after a signal, without waiting, so no
    // animation may still be running at that point.
    SessionsPortFixture() { environment.setAnimationScale(0); }

    // The selection callbacks capture this fixture, and the panel is built on its port,
    // environment and defaults. The fixture must therefore outlive the panel; the tests declare it
    // first, so the panel is destroyed before it.
    std::unique_ptr<SessionsPanelView> panel()
    {
        auto made = std::make_unique<SessionsPanelView>(SessionsPanelView::Setup{
            .runtime = port,
            .environment = environment,
            .defaults = defaults,
            .selection = {[this] { return selection; }, [this](std::optional<WorkSessionID> id) { selection = id; }},
        });
        made->resize(1100, 720);
        return made;
    }

    // The order of these members matters: defaults takes its path from folder, and environment
    // takes clock, so each must be constructed before the member that uses it. The settings file
    // lies in a temporary directory, so no test reads what another saved.
    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    // Naming a QDBusConnection does not open a bus; it only looks up a connection opened earlier
    // under that name. The environment thus gets no desktop settings service to read from.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingSessions port;
    std::optional<WorkSessionID> selection;
};

// Reads the names from the buttons in the order the panel lists them, so one comparison checks
// both the text and the order of the roster.
QStringList rosterNames(const SessionsPanelView& panel)
{
    QStringList out;
    for (const SessionRosterButton* button : panel.rosterButtons())
        out.append(button->group().name);
    return out;
}

// The steps build on one another: each change starts from the list the step before left in the
// port. A step added or moved shifts the indexes and the expected rosters of those after it.
TEST(SessionsPort, EachChangeOfTheCasesTouchesOnlyTheRowsItConcerns)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s), aCase(3, u"Gamma"_s)};
    auto panel = f.panel();
    panel->show();
    // Focus and visibility can be checked only once the window is on screen; the assertion ends
    // the test here if it never gets there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_EQ(rosterNames(*panel), (QStringList{u"Alpha"_s, u"Beta"_s, u"Gamma"_s}));
    panel->rosterButtons()[1]->setFocus();

    // This pointer is compared and read after every step, so no step may remove Beta.
    SessionRosterButton* beta = panel->rosterButtons()[1];
    beta->setFocus();

    struct Step {
        const char* name;
        std::function<QList<SessionGroup>(QList<SessionGroup>)> change;
        QStringList roster;
        // These count signals, not rows. For moves only whether there was one is checked, since
        // the number of rowsMoved signals for one reordering is left open.
        int inserted, removed, changed;
        bool moves;
        int headings;
    };
    const Step steps[] = {
        {"a case more",
         [](QList<SessionGroup> groups) {
             // Delta has the oldest activity of the four yet is expected second, where it was
             // inserted: within a heading the roster follows the port's order, not the dates.
             groups.insert(1, aCase(4, u"Delta"_s));
             return groups;
         },
         {u"Alpha"_s, u"Delta"_s, u"Beta"_s, u"Gamma"_s}, 1, 0, 0, false, 1},
        {"a case renamed",
         [](QList<SessionGroup> groups) {
             groups[2].name = u"Beta two"_s;
             return groups;
         },
         {u"Alpha"_s, u"Delta"_s, u"Beta two"_s, u"Gamma"_s}, 0, 0, 1, false, 1},
        {"a case paused moves under its own heading",
         [](QList<SessionGroup> groups) {
             // One case gives one dataChanged and a move, never a removal and an insertion, which
             // would cost it its button. The headings go from one to two with no row inserted, so
             // a heading does not count as a row of the model.
             groups[0].manifest->status = WorkSessionStatus::paused;
             return groups;
         },
         {u"Delta"_s, u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 0, 1, true, 2},
        {"a case gone",
         [](QList<SessionGroup> groups) {
             // The index is into the port's list, not the roster. The port still holds Alpha,
             // Delta, Beta two, Gamma, so index 1 is Delta, although the roster now shows Delta
             // first and Alpha last.
             groups.removeAt(1);
             return groups;
         },
         {u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 1, 0, false, 2},
        {"nothing new", [](QList<SessionGroup> groups) { return groups; },
         {u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 0, 0, false, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Maps each case to the address of its button before the change, so that a button rebuilt
        // with the same text is told apart from one that was kept.
        QHash<WorkSessionID, SessionRosterButton*> before;
        for (SessionRosterButton* button : panel->rosterButtons())
            before.insert(button->group().id, button);
        const SessionRosterModel& model = panel->rosterModel();
        // The spies are made anew for each step, so their counts start at zero and hold only what
        // this announcement caused.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        f.port.announceGroups(step.change(f.port.groups));

        EXPECT_EQ(rosterNames(*panel), step.roster);
        EXPECT_EQ(inserted.count(), step.inserted);
        EXPECT_EQ(removed.count(), step.removed);
        EXPECT_EQ(changed.count(), step.changed);
        EXPECT_EQ(moved.count() > 0, step.moves);
        // A reset would tell views to drop all they know of the rows, and would do so without any
        // of the signals counted above.
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(panel->sectionCaps().size(), step.headings);
        // Every case listed before keeps its button; the keyboard stays on the case it was on.
        for (SessionRosterButton* button : panel->rosterButtons()) {
            if (before.contains(button->group().id)) {
                EXPECT_EQ(before.value(button->group().id), button) << button->group().name.toStdString();
            }
        }
        EXPECT_EQ(panel->focusWidget(), beta);
    }
    // The pointer taken before the rename now shows the new name, so the change was written into
    // the existing button and into the row it holds.
    EXPECT_EQ(beta->group().name, u"Beta two"_s);
    EXPECT_EQ(beta->row()->group().name, u"Beta two"_s);
}

TEST(SessionsPort, APickChangesTheTwoRowsItTouchesAndKeepsTheOthers)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s), aCase(3, u"Gamma"_s)};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    const QList<SessionRosterButton*> buttons = panel->rosterButtons();
    // The fixture's selection is still empty here, and the panel shows the first case as picked.
    ASSERT_TRUE(buttons[0]->row()->isSelected());
    SessionRosterRow* untouched = buttons[1]->row();

    QSignalSpy changed(&panel->rosterModel(), &QAbstractItemModel::dataChanged);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // The pick leaves the panel through the setter given in Setup, which writes the fixture's
    // field.
    EXPECT_EQ(f.selection, caseID(3));
    // Compares pointers, so the click may neither rebuild nor reorder a button.
    EXPECT_EQ(panel->rosterButtons(), buttons);
    EXPECT_FALSE(buttons[0]->row()->isSelected());
    EXPECT_TRUE(buttons[2]->row()->isSelected());
    EXPECT_EQ(buttons[1]->row(), untouched);
    int rows = 0;
    // The first two arguments of dataChanged are the top left and bottom right index, so bottom
    // minus top plus one is the number of rows announced. Two signals for rows 0 and 2 add up to 1
    // + 1 = 2; a single signal spanning rows 0 to 2 would give 3 and fail.
    for (const QList<QVariant>& announced : changed)
        rows += announced[1].toModelIndex().row() - announced[0].toModelIndex().row() + 1;
    EXPECT_EQ(rows, 2);
    // A redraw with nothing new keeps the pick and every row.
    f.port.announceGroups(f.port.groups);
    EXPECT_TRUE(panel->rosterButtons()[2]->row()->isSelected());
    EXPECT_EQ(panel->shownGroup()->id, caseID(3));
}

TEST(SessionsPort, TheCasesCommandsGoToThePortAndTheDrawerReadsOnlyItsOwnTasks)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s)};
    f.port.taskList = {taskOf(caseID(1), u"Read the brief"_s)};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));

    // Asks for the pause through the panel. The port only records it, so the case stays active and
    // shown, and the drawer checked below is still its drawer.
    panel->setStatus(f.port.groups[0], WorkSessionStatus::paused);
    ASSERT_EQ(f.port.commands.size(), 1);
    EXPECT_EQ(f.port.commands[0].sessionID, caseID(1));
    // The drawer of the case shown asked for its quiet sync.
    EXPECT_EQ(f.port.quietSyncs, (QList<WorkSessionID>{caseID(1)}));

    SessionPlanDrawer* drawer = panel->planDrawer();
    ASSERT_NE(drawer, nullptr);
    const QString summary = drawer->summary();
    QSignalSpy redrawn(drawer, &SessionPlanDrawer::changed);
    // Another case's tasks: the drawer stays as it is.
    f.port.taskList.append(taskOf(caseID(2), u"Elsewhere"_s));
    // Appending to taskList tells nobody; this signal does. It does not say whose tasks changed,
    // so the drawer has to find out for itself that its own are the same.
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(redrawn.count(), 0);
    EXPECT_EQ(drawer->summary(), summary);
    // Its own: it redraws.
    f.port.taskList.append(taskOf(caseID(1), u"Write the reply"_s));
    Q_EMIT f.port.workTasksChanged();
    // Exactly one redraw for one signal, although the list now also holds the other case's task.
    EXPECT_EQ(redrawn.count(), 1);
    EXPECT_NE(drawer->summary(), summary);
}

// A case moved to the host "vm" whose worker there has stopped, with the step it was taking
// failed and a draft step besides.
struct StoppedOnHost {
    // The failed step and the draft are not part of the group: a test puts the ones it wants into
    // the port's taskList.
    SessionGroup group;
    WorkTask failed;
    WorkTask draft;

    explicit StoppedOnHost(WorkerStatus status)
        : group(aCase(1, u"Quarterly report"_s)), failed(taskOf(caseID(1), u"Bring the totals up to date"_s)),
          draft(taskOf(caseID(1), u"Write the summary"_s))
    {
        // This metadata entry is what ties the case to the host; a test that resets the metadata
        // gets the same case on this computer.
        group.manifest->metadata = StringMap{{u"workspace.host"_s, u"vm"_s}};
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = u"mover"_s;
        worker.status = status;
        worker.setSessionID(group.id);
        // The list takes a copy of the worker, so its status and session must be set before this
        // line.
        group.workers = {worker};
        failed.executor = JobExecutor::agent();
        failed.status = WorkTaskStatus::failed;
        failed.error = u"Cut off from vm \u2014 the program's stop closed the tunnel."_s;
        // The draft keeps its default status. Having the same executor as the failed step, it
        // differs from it by status and error, not by who would run it.
        draft.executor = JobExecutor::agent();
    }
};

TEST(SessionsPort, ACaseStoppedOnItsHostOffersRetryInItsHeaderThatRunsItsFailedStepAndSaysSoWhileItStarts)
{
    SessionsPortFixture f;
    StoppedOnHost stopped(WorkerStatus::offline);
    f.port.groups = {stopped.group};
    // A step left waiting later than the failed one: the failed one is what Retry runs.
    WorkTask waiting = taskOf(caseID(1), u"Continue the session"_s);
    waiting.executor = JobExecutor::agent();
    waiting.status = WorkTaskStatus::waiting;
    // Neither place nor date can pick the right step by luck: the draft is first in the list, this
    // one is last and 60 seconds newer, and the failed one sits between them at index 1.
    waiting.updatedAt = stopped.failed.updatedAt.addingSeconds(60);
    f.port.taskList = {stopped.draft, stopped.failed, waiting};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    SessionDetailHeader* header = panel->header();
    ASSERT_NE(header, nullptr);
    // The header words this from the worker and the host; it is not the error text stored in the
    // failed step.
    EXPECT_EQ(header->activityLabel()->text(), u"Cut off from vm \u2014 its worker there no longer reaches this computer"_s);
    QPushButton* retry = header->retryButton();
    ASSERT_TRUE(retry->isVisible());
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(retry->text(), u"Retry"_s);
    EXPECT_EQ(retry->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(header->retryLine()->isVisible());
    // Its roster row reads ended too, not the running its steps would say.
    stopped.group.workState = WorkTaskTree::SessionWorkState::running;
    // The state set above changes only this local group, since the port took its copy earlier. It
    // is carried along when the group is copied again near the end of the test.
    EXPECT_EQ(SessionRosterRow::summary(stopped.group), u"Ended \u00B7 1 worker"_s);

    // Pressed from the keyboard: the failed step runs again, once; the header says what it
    // does, the sentence holding the focus, until the step has been seen starting and failed.
    panel->activateWindow();
    // A widget has the keyboard focus only in the active window, so the window is activated first;
    // without that the focus checks below could fail for reasons outside the panel.
    retry->setFocus(Qt::TabFocusReason);
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_EQ(f.port.commands.size(), 1);
    // The cast gives null for any other kind of action, so the pointer is checked before the task
    // id is read through it.
    const auto* run = f.port.commands[0].action.as<SessionCommandAction::TaskRun>();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->taskID, stopped.failed.id);
    EXPECT_EQ(header->retry(), SessionDetailHeader::Retry::working);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_TRUE(header->retryLine()->isVisible());
    EXPECT_EQ(header->retryLine()->text(), u"Starting its worker on vm again\u2026"_s);
    // A disabled button cannot keep the focus, so the sentence takes it over and a keyboard user
    // does not lose their place.
    EXPECT_TRUE(header->retryLine()->hasFocus());
    QTest::keyClick(retry, Qt::Key_Space);
    EXPECT_EQ(f.port.commands.size(), 1);
    // The port has not touched the step, so it still reads failed with its old error. The header
    // must not take that earlier failure for the outcome of the new run, and stays at working.
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(header->retry(), SessionDetailHeader::Retry::working);
    // Index 1 is the failed step in the list set above. Queued with its error cleared is how the
    // header sees the run begin; only after this does an error count as a new failure.
    f.port.taskList[1].status = WorkTaskStatus::queued;
    f.port.taskList[1].error.reset();
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(header->retry(), SessionDetailHeader::Retry::working);
    // The new failure arrives as waiting with an error, not as the failed status, and that too
    // must bring Retry back.
    f.port.taskList[1].status = WorkTaskStatus::waiting;
    f.port.taskList[1].error = u"The host did not answer."_s;
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(header->retry(), SessionDetailHeader::Retry::offered);
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_FALSE(header->retryLine()->isVisible());
    // The focus comes back to the Retry offered again.
    EXPECT_TRUE(retry->hasFocus());

    // Pressed again, and the worker reaches this computer: the case runs there, no Retry.
    QTest::mouseClick(retry, Qt::LeftButton);
    // The first press and this one make two commands: once offered again, the button sends a new
    // one.
    ASSERT_EQ(f.port.commands.size(), 2);
    // Only the worker's status differs from the stopped case. The step in the port still carries
    // its error, so it is the working worker that ends the offer.
    SessionGroup back = stopped.group;
    back.workers[0].status = WorkerStatus::working;
    f.port.announceGroups({back});
    EXPECT_EQ(header->activityLabel()->text(), u"Running"_s);
    EXPECT_EQ(header->solutionLabel()->text(), u"\u00B7 runs on vm"_s);
    EXPECT_EQ(header->retry(), SessionDetailHeader::Retry::none);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(header->retryLine()->isVisible());
    // The sentence that held the focus has gone: the case's actions menu holds it.
    EXPECT_TRUE(header->actionsButton()->hasFocus());
}

// Retry needs a host, a worker there that is offline or in error, and a failed step. The first row
// has all three; each later row lacks one of them: the failed step, the stopped worker, the host.
TEST(SessionsPort, TheHeaderRetryIsOfferedForAWorkerLeftInErrorOnItsHostAndOnlyWithAStepToRun)
{
    struct Case {
        const char* name;
        WorkerStatus status;
        QString host;
        bool failedStep;
        QString activity;
        bool offered;
    };
    const Case cases[] = {
        {"in error there", WorkerStatus::error, u"vm"_s, true, u"Attention"_s, true},
        {"cut off, nothing failed", WorkerStatus::offline, u"vm"_s, false,
         u"Cut off from vm \u2014 its worker there no longer reaches this computer"_s, false},
        {"running there", WorkerStatus::working, u"vm"_s, true, u"Running"_s, false},
        {"in error here", WorkerStatus::error, QString(), true, u"Attention"_s, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own fixture, so the commands counted at the end come from that row
        // alone.
        SessionsPortFixture f;
        StoppedOnHost stopped(row.status);
        // Must come before the group is copied into the port; a later reset would change only the
        // local one.
        if (row.host.isEmpty())
            stopped.group.manifest->metadata.reset();
        f.port.groups = {stopped.group};
        f.port.taskList = {stopped.draft};
        // Without this the draft is the case's only step, and a draft alone gives Retry nothing to
        // run.
        if (row.failedStep)
            f.port.taskList.append(stopped.failed);
        auto panel = f.panel();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        SessionDetailHeader* header = panel->header();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->activityLabel()->text(), row.activity);
        if (!row.host.isEmpty() && row.status == WorkerStatus::error) {
            EXPECT_EQ(header->solutionLabel()->text(), u"\u00B7 runs on vm"_s);
        }
        EXPECT_EQ(header->retryButton()->isVisible(), row.offered);
        // The click is sent even where the button is hidden, so the count checks that a Retry not
        // on offer sends nothing, and not merely that it cannot be seen.
        QTest::mouseClick(header->retryButton(), Qt::LeftButton);
        EXPECT_EQ(f.port.commands.size(), row.offered ? 1 : 0);
    }
}

} // namespace
} // namespace quillmar::sessionviews::tests
