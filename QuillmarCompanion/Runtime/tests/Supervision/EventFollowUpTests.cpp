// The books kept for each worker event, driven through the fleet's intake chain over the real
// registry, event store and session manager: session runs and work tasks, usage bookings,
// workspace lease renewal, host traffic; and the grant scope resolver over the same fleet.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "HubFixture.h"

#include "QtPrinters.h"
#include "support/RecordingRuntimeHosts.h"

#include "models/Coding/Uuid.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>
#include <limits>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// One step of a worker's story: an event, a usage reading with a cumulative cost (or none),
// or the user removing the worker.
struct Step {
    // Decides what play() does with the step and which other field it reads: event for an event
    // step, cost for a cost step, neither for a removal.
    enum class Kind { event, cost, removal };
    Kind kind = Kind::event;
    WorkerEventKind event = WorkerEventKind::idle();
    // None stands for a reading that carries no cost at all, which the cases keep apart from a
    // cost of 0.
    std::optional<double> cost;
};

// The three builders let a case be read as a story. Where the event kind does not matter they fill
// it with idle(), and play() does not deliver that filler, since it looks at step.kind first.
Step on(WorkerEventKind kind)
{
    return {Step::Kind::event, std::move(kind), std::nullopt};
}
Step costSoFar(std::optional<double> cost)
{
    return {Step::Kind::cost, WorkerEventKind::idle(), cost};
}
Step removedByUser()
{
    return {Step::Kind::removal, WorkerEventKind::idle(), std::nullopt};
}

// Asks for an open run first, because the verdict is dereferenced right after. A verdict that is
// neither success nor failure becomes "other", a text no case expects, so such a run fails its
// comparison instead of passing for one of the two.
QString verdictText(const SessionRun& run)
{
    if (run.isOpen())
        return QStringLiteral("open");
    switch (run.verdict->kind()) {
    case RunVerdict::Kind::succeeded:
        return QStringLiteral("succeeded");
    case RunVerdict::Kind::failed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("other");
    }
}

// "succeeded[trigger,progress:note,finished] !error"
QString runText(const SessionRun& run)
{
    // The checkpoints are joined in the order the run holds them, so a comparison of the text also
    // checks their order. A step with a note reads "progress:compiling", one without reads
    // "progress".
    QStringList steps;
    for (const StepCheckpoint& step : run.steps)
        steps.append(step.note ? step.step + u':' + *step.note : step.step);
    QString text = verdictText(run) + u'[' + steps.join(u',') + u']';
    // Cost and error appear only when they are set, so a cost of 0 reads " $0" while no cost
    // leaves no trace. No case expects a "$" in a run's text, so a cost booked on the run instead
    // of its task would show up as a mismatch.
    if (run.costUSD)
        text += u" $" + QString::number(*run.costUSD);
    if (run.error)
        text += u" !" + *run.error;
    return text;
}

// "Build done $0.5 !error"
QString taskText(const WorkTask& task)
{
    // Same rule as runText: a booked cost of 0 gives "Build done $0" and an absent one "Build
    // done", which is how the cases tell a cost that fell from a cost that is unknown.
    QString text = task.name + u' ' + rawValue(task.status);
    if (task.costUSD)
        text += u" $" + QString::number(*task.costUSD);
    if (task.error)
        text += u" !" + *task.error;
    return text;
}

// Events go in through handle() or play() and pass through the fleet's intake; the results are
// read back from the session manager, the usage ledger, the broadcaster and the recorded hosts. A
// worker has to be listed before its events count, so a test calls newSession() and listWorker()
// first and plays its story after that.
class EventFollowUpTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        // The supervision service keeps the books, as in the program.
        Environment environment = hubEnvironment();
        environment.eventFollowUp = nullptr;
        environment.runtimeHosts = hosts;
        // The environment is moved into the runtime here, so each replacement of one of its parts
        // has to stand above this line.
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    SupervisionService& follow() const { return runtime->supervision(); }

    // Every call passes a fresh random ID, so sessionOrCreate() finds nothing to reuse and each
    // call gives a session of its own, though all share one title.
    WorkSession newSession(std::optional<QString> solution = std::nullopt)
    {
        return sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Case"), identity->id,
                                         std::move(solution), {}, clock.now());
    }

    // A listed worker, filed into the session when one is given.
    Worker listWorker(const QString& name, const std::optional<WorkSessionID>& session)
    {
        Worker worker = makeWorker(name);
        worker.setSessionID(session);
        list(worker);
        return worker;
    }
    // Writes the worker to the registry and then has the fleet sync from it, so the directory
    // knows the worker before its first event arrives. Called again with a changed worker, it
    // brings the change in the same way.
    void list(const Worker& worker)
    {
        registry->upsertWorker(worker);
        runWithin(fleet().syncRegistry(false));
    }

    // The event through the intake's whole chain, one second after the last.
    WorkerEvent handle(const WorkerID& worker, WorkerEventKind kind)
    {
        // The clock moves before the event is stamped, so no two events made here share a time and
        // runs can be sorted by their start. The lease tests count this second too: advancing by
        // 19 and then handling an event puts that event 20 seconds after the last.
        clock.advanceSeconds(1);
        WorkerEvent event{QUuid::createUuid(), worker, std::nullopt, std::move(kind), clock.now(), 0};
        runWithin(fleet().handleBusEvent(event));
        return event;
    }
    // Plays the steps strictly in order. Events and cost readings both go through handle() and so
    // take a second each; a removal takes no time and sends no event.
    void play(const WorkerID& worker, const QList<Step>& steps)
    {
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Kind::event:
                handle(worker, step.event);
                break;
            case Step::Kind::cost: {
                WorkerUsage usage;
                // Only the cost is set. It is the cumulative figure so far, not the growth since
                // the last reading; working out the growth is left to the code under test.
                usage.costUSD = step.cost;
                handle(worker, WorkerEventKind::usageUpdated(usage));
                break;
            }
            case Step::Kind::removal:
                // The user's removal is a mark in the fleet's set, not an event. It has an effect
                // on the books once a later event ends the worker's turn, which is why the cases
                // follow it with an error or a finish.
                fleet().userTerminatedWorkers().insert(worker);
                break;
            }
        }
    }

    QStringList runsOf(const WorkSessionID& session) const
    {
        QList<SessionRun> runs = runWithin(sessions->recentRuns(session, 20));
        // Sorted here so that the expected texts don't depend on the order in which the store
        // returns the runs. Start times differ because handle() advances the clock for each event.
        std::sort(runs.begin(), runs.end(),
                  [](const SessionRun& a, const SessionRun& b) { return a.startedAt < b.startedAt; });
        QStringList texts;
        for (const SessionRun& run : std::as_const(runs))
            texts.append(runText(run));
        return texts;
    }
    QStringList tasksOf(const WorkSessionID& session) const
    {
        QList<WorkTask> tasks = sessions->sessionTasks(session);
        // Uses the manager's own order, creation time and then ID, so tasks created at the same
        // moment still come out in a fixed order.
        std::sort(tasks.begin(), tasks.end(), sessions::SessionManager::taskCreationThenIDOrder);
        QStringList texts;
        for (const WorkTask& task : std::as_const(tasks))
            texts.append(taskText(task));
        return texts;
    }

    // Shared with the runtime's environment, so a test can read what was recorded while the
    // runtime still holds the object.
    std::shared_ptr<RecordingRuntimeHosts> hosts = std::make_shared<RecordingRuntimeHosts>();
};

// --- Session runs and work tasks

struct RunCase {
    // Shown by SCOPED_TRACE when a row fails, since all rows run inside one test.
    const char* name;
    QList<Step> steps;
    // The texts runsOf() and tasksOf() must give after the last step, complete and in order. An
    // empty list means that the story leaves no run, or no task, in the session.
    QStringList runs;
    QStringList tasks;
    // How many snapshots are broadcast while the row plays. In these rows a start of a real turn
    // sends one and so does the finish that records its task: start and finish give 2, two starts
    // and a finish give 3, toolchain events alone give 0.
    qsizetype snapshots;
};

// Each row plays in a session of its own, so its runs and tasks can be compared as complete lists
// without anything left by earlier rows.
TEST_F(EventFollowUpTest, eachSequenceOfEventsLeavesItsRunsAndTasks)
{
    // A difference with this value on either side would itself be no number. Two rows place it at
    // the finish and at the start of a turn, and both expect a task without any cost.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    // Run and task are judged apart. A run follows the finish event's own flag, while a task also
    // looks at whether the turn ended on a refused call, so "succeeded" can stand beside "Clean
    // failed". A task's cost is the reading at the finish minus the reading at its start: 1.75 -
    // 1.25 gives $0.5, and 1.0 - 1.25 is held at $0. With either reading missing there is no cost.
    const QList<RunCase> cases{
        {"a toolchain start opens a run and attributes nothing",
         {on(WorkerEventKind::startedTask(u"Installing node"_s))},
         {u"open[trigger]"_s},
         {},
         0},
        {"a toolchain finish leaves the run open for the first real turn, which closes it",
         {on(WorkerEventKind::startedTask(u"Toolchain for the solution"_s)),
          on(WorkerEventKind::finishedTask(true, u"Toolchain ready: node 22, uv"_s)),
          on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::finishedTask(true, u"built"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"the failed-tools summary is a toolchain finish too",
         {on(WorkerEventKind::startedTask(u"Installing tools"_s)),
          on(WorkerEventKind::finishedTask(false, u"Some tools failed to install: pip"_s))},
         {u"open[trigger]"_s},
         {},
         0},
        {"a lower-case prefix is an ordinary finish",
         {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::finishedTask(true, u"toolchain ready"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"a success without summary",
         {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::finishedTask(true))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"a failure carries its summary to the run and the task",
         {on(WorkerEventKind::startedTask(u"Test"_s)), on(WorkerEventKind::finishedTask(false, u"3 tests failed"_s))},
         {u"failed[trigger,finished:3 tests failed] !3 tests failed"_s},
         {u"Test failed !3 tests failed"_s},
         2},
        {"an error closes run and task as failed",
         {on(WorkerEventKind::startedTask(u"Test"_s)), on(WorkerEventKind::error(u"agent crashed"_s))},
         {u"failed[trigger,finished:agent crashed] !agent crashed"_s},
         {u"Test failed !agent crashed"_s},
         2},
        {"a turn that ends on a call the user refused leaves its task failed, not done",
         {on(WorkerEventKind::startedTask(u"Clean"_s)), on(WorkerEventKind::unknown(u"Approval reject: rm -rf build"_s)),
          on(WorkerEventKind::finishedTask(true, u"I was not allowed to"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Clean failed !I was not allowed to"_s},
         2},
        {"so does one whose call went unanswered",
         {on(WorkerEventKind::startedTask(u"Clean"_s)),
          on(WorkerEventKind::unknown(u"Approval rejected (expired): rm -rf build"_s)),
          on(WorkerEventKind::finishedTask(true, u"no answer"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Clean failed !no answer"_s},
         2},
        {"a refused call followed by one that ran ends done",
         {on(WorkerEventKind::startedTask(u"Clean"_s)), on(WorkerEventKind::unknown(u"Approval reject: rm -rf /"_s)),
          on(WorkerEventKind::toolFinished(u"t1"_s, u"Bash"_s, true, std::nullopt)),
          on(WorkerEventKind::finishedTask(true, u"cleaned"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Clean done"_s},
         2},
        {"an approved call refuses nothing",
         {on(WorkerEventKind::startedTask(u"Clean"_s)), on(WorkerEventKind::unknown(u"Approval approve: rm -rf build"_s)),
          on(WorkerEventKind::finishedTask(true, u"cleaned"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Clean done"_s},
         2},
        {"a call tried again closes nothing: the turn goes on",
         {on(WorkerEventKind::startedTask(u"Test"_s)),
          on(WorkerEventKind::error(u"retrying: can't reach the model server (1/10)"_s)),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Test done"_s},
         2},
        {"progress adds checkpoints, with the label as note, and sends nothing",
         {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::progress(40)),
          on(WorkerEventKind::progress(0.5, u"compiling"_s)), on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,progress,progress:compiling,finished]"_s},
         {u"Build done"_s},
         2},
        {"a second start opens no second run and keeps the running task",
         {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::startedTask(u"Build again"_s)),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         3},
        {"the turn's cost is the cumulative cost's growth",
         {costSoFar(1.25), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(1.75),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done $0.5"_s},
         2},
        {"a cumulative cost that went down adds 0",
         {costSoFar(1.25), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(1.0),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done $0"_s},
         2},
        {"no statistics: no cost",
         {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"a reading without cost at the finish: no cost",
         {costSoFar(1.25), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(std::nullopt),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"a cost that is no number at the finish counts as none",
         {costSoFar(1.25), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(notANumber),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"a cost that is no number at the start counts as none",
         {costSoFar(notANumber), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(2.0),
          on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {u"succeeded[trigger,finished]"_s},
         {u"Build done"_s},
         2},
        {"the task of a worker the user removed goes back to the queue, uncosted and unsent",
         {costSoFar(1.0), on(WorkerEventKind::startedTask(u"Build"_s)), costSoFar(3.0), removedByUser(),
          on(WorkerEventKind::error(u"stopped"_s))},
         {u"failed[trigger,finished:stopped] !stopped"_s},
         {u"Build queued"_s},
         1},
        {"a finish without a running task closes the run only",
         {on(WorkerEventKind::finishedTask(true, u"ok"_s))},
         {},
         {},
         0},
    };
    for (const RunCase& row : cases) {
        SCOPED_TRACE(row.name);
        const WorkSession session = newSession();
        const Worker worker = listWorker(QStringLiteral("ada"), session.id);
        // The broadcaster is shared by all rows, so a row counts only the difference. The count is
        // taken after the worker is listed, which keeps anything sent by the listing out of it.
        const qsizetype sentBefore = broadcaster->snapshots.size();

        play(worker.id, row.steps);

        EXPECT_EQ(runsOf(session.id), row.runs);
        EXPECT_EQ(tasksOf(session.id), row.tasks);
        EXPECT_EQ(broadcaster->snapshots.size() - sentBefore, row.snapshots);
        // Only the removal row ever sets the mark. There the error puts the running task back in
        // the queue and the mark must go with it; otherwise the worker's next task would be
        // released as well.
        EXPECT_FALSE(fleet().userTerminatedWorkers().contains(worker.id));
        // A baseline lives only while its task runs.
        for (const WorkTask& task : sessions->sessionTasks(session.id)) {
            // A baseline is the cumulative cost at a task's start. One left behind after the task
            // ended would stay in the map under an ID that is finished with, so both completed and
            // released tasks are checked.
            if (task.status != WorkTaskStatus::running) {
                EXPECT_FALSE(follow().taskCostBaseline().contains(task.id)) << task.name.toStdString();
            }
        }
    }
}

// The end-of-turn chain runs beside the follow-up and waits for a finished turn's task to be
// recorded: a wait begun before the recording ends with it, one begun after ends at once, and a
// turn nothing records is given up at the limit.
TEST_F(EventFollowUpTest, aWaitForAFinishedTurnEndsOnceItsTaskIsRecorded)
{
    const WorkSession session = newSession();
    const Worker worker = listWorker(QStringLiteral("ada"), session.id);
    play(worker.id, {on(WorkerEventKind::startedTask(u"Build"_s))});
    clock.advanceSeconds(1);
    // Built by hand instead of through handle(), because the wait needs this very event before it
    // is delivered.
    const WorkerEvent finished{QUuid::createUuid(), worker.id, std::nullopt,
                               WorkerEventKind::finishedTask(true, u"built"_s), clock.now(), 0};
    // A QCoro task starts running when it is called, so this wait is already under way before the
    // event is handed in on the next line.
    QCoro::Task<void> early = follow().awaitTurnRecorded(finished, std::chrono::seconds(20));
    runWithin(fleet().handleBusEvent(finished));
    QElapsedTimer took;
    took.start();
    runWithin(std::move(early), std::chrono::seconds(5));
    // The wait was allowed 20 seconds. Ending in less than 2 shows that the recording ended it and
    // not the limit.
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_EQ(tasksOf(session.id), QStringList{u"Build done"_s});

    clock.advanceSeconds(1);
    // The first finish already closed the Build task, so no task runs when this one arrives. The
    // intake handles it all the same, and a wait begun afterwards must find it settled and not sit
    // out its 20 seconds.
    const WorkerEvent again{QUuid::createUuid(), worker.id, std::nullopt,
                            WorkerEventKind::finishedTask(true, u"built again"_s), clock.now(), 0};
    runWithin(fleet().handleBusEvent(again));
    took.restart();
    runWithin(follow().awaitTurnRecorded(again, std::chrono::seconds(20)), std::chrono::seconds(5));
    EXPECT_LT(took.elapsed(), 2000);

    RuntimeLogCapture log;
    // This event is never handed to the fleet, so nothing can record it and only the limit ends
    // the wait.
    const WorkerEvent unrecorded{QUuid::createUuid(), worker.id, std::nullopt,
                                 WorkerEventKind::finishedTask(true, u"lost"_s), clock.now(), 0};
    took.restart();
    runWithin(follow().awaitTurnRecorded(unrecorded, std::chrono::milliseconds(200)), std::chrono::seconds(5));
    // The lower bound shows that the wait really lasted. It stands at 150 and not at the full 200
    // milliseconds to leave room for a timer that fires slightly early; the 5 seconds given to
    // runWithin bound it from above.
    EXPECT_GE(took.elapsed(), 150);
    EXPECT_TRUE(log.lines.contains(u"info supervision: the finished turn of worker "_s + worker.id.description()
                                   + u" was not recorded in time; its turn end goes on without it"_s))
        << log.lines.join(u'\n').toStdString();
}

TEST_F(EventFollowUpTest, theReleaseOfARemovedWorkersTaskIsLoggedWithTheTaskID)
{
    const WorkSession session = newSession();
    const Worker worker = listWorker(QStringLiteral("ada"), session.id);
    play(worker.id, {on(WorkerEventKind::startedTask(u"Build"_s)), removedByUser()});
    // Fetched while the task still runs, since after the release the worker has no running task to
    // look up. The result is dereferenced directly, so the start played above must have created
    // one.
    const WorkTask task = *sessions->runningTaskOfWorker(worker.id);

    RuntimeLogCapture log;
    // A successful finish on purpose: the user's removal outweighs it, and the task ends queued
    // instead of done.
    handle(worker.id, WorkerEventKind::finishedTask(true, u"done anyway"_s));

    // The log writes the task ID in upper case, so the expected line has to do the same to match.
    EXPECT_TRUE(log.lines.contains(u"info task "_s + uuidText(task.id.rawValue()).toUpper()
                                   + u" released, not completed \u2014 its worker was torn down by the user"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(tasksOf(session.id), QStringList{u"Build queued"_s});
}

// The mark is used up by the release of a running task and not by just any closing event. Here the
// error finds no task to release, so the mark has to stay; the removal row of the table above
// shows the other half, where it is gone afterwards.
TEST_F(EventFollowUpTest, aRemovedWorkerWithoutARunningTaskStaysMarkedForItsNextTask)
{
    const WorkSession session = newSession();
    const Worker worker = listWorker(QStringLiteral("ada"), session.id);
    play(worker.id, {removedByUser(), on(WorkerEventKind::error(u"stopped"_s))});
    EXPECT_TRUE(fleet().userTerminatedWorkers().contains(worker.id));
}

TEST_F(EventFollowUpTest, workersOutsideTheDirectoryOrWithoutASessionChangeNoSession)
{
    const WorkSession session = newSession();
    // Points at a real session but is never listed. If the intake trusted the event without the
    // directory, that session would gain a run and a task, which the checks after the loop would
    // find.
    Worker unlisted = makeWorker(QStringLiteral("ghost"));
    unlisted.setSessionID(session.id);
    Worker noSession = listWorker(QStringLiteral("loner"), std::nullopt);
    Worker badSession = makeWorker(QStringLiteral("odd"));
    // The session entry is there but is no UUID, so it has to count as no session at all.
    badSession.metadata = StringMap{{u"sessionID"_s, u"not-a-uuid"_s}};
    list(badSession);
    // Taken after the two listings, so only the events played below could raise the count.
    const qsizetype sentBefore = broadcaster->snapshots.size();

    for (const Worker& worker : {unlisted, noSession, badSession}) {
        SCOPED_TRACE(worker.name.toStdString());
        // A whole turn with start, progress and finish, so that opening, adding to and closing the
        // books are each tried for every one of the three workers.
        play(worker.id, {on(WorkerEventKind::startedTask(u"Build"_s)), on(WorkerEventKind::progress(0.5, u"x"_s)),
                         on(WorkerEventKind::finishedTask(true, u"ok"_s))});
        EXPECT_FALSE(sessions->openRun(worker.id));
        EXPECT_FALSE(sessions->latestTaskOfWorker(worker.id));
    }
    // The ghost names this session, so it has to be looked at as well as the workers themselves.
    EXPECT_TRUE(runsOf(session.id).isEmpty());
    EXPECT_TRUE(sessions->allTasks().isEmpty());
    EXPECT_EQ(broadcaster->snapshots.size(), sentBefore);
}

TEST_F(EventFollowUpTest, aSnapshotListingAWorkerTwiceKeepsItsFirstStatistics)
{
    const WorkerID worker = WorkerID::random();
    WorkerRuntimeStats first;
    first.workerID = worker;
    first.sessionUsage.costUSD = 1.0;
    // Copied from the first entry so that both carry the same worker ID and differ only in cost,
    // 1.0 against 9.0. Filling the map by plain overwriting would leave 9.0.
    WorkerRuntimeStats second = first;
    second.sessionUsage.costUSD = 9.0;
    RegistrySnapshot snapshot;
    snapshot.runtimeStats = QList<WorkerRuntimeStats>{first, second};

    // Applied directly, without the registry, as the doubled entry is what is being tried.
    fleet().applySnapshot(snapshot);

    ASSERT_TRUE(fleet().workerStats().contains(worker));
    EXPECT_EQ(fleet().workerStats().value(worker).sessionUsage.costUSD, 1.0);
}

// --- Usage

TEST_F(EventFollowUpTest, aUsageReadingIsBookedWithWhoseWorkItWas)
{
    const WorkSession session = newSession(u"sol-release"_s);
    Worker worker = listWorker(QStringLiteral("ada"), session.id);
    runWithin(fleet().syncRegistry(false));
    // The task is created ahead of the turn and carries the job ID in its metadata; the booking
    // can learn the job only by way of this task.
    const WorkTaskID taskID = WorkTaskID::random();
    ASSERT_TRUE(sessions->createTask(taskID, session.id, std::nullopt, u"Ship it"_s, std::nullopt, {}, std::nullopt,
                                     WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                     StringMap{{u"jobID"_s, u"job-7"_s}}, clock.now()));
    // Announces that the worker's next turn belongs to the dispatched task. The start event below
    // is then matched to it, which is why the bookings carry this ID and not that of a task made
    // for the event.
    sessions->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(taskID), worker.id);

    handle(worker.id, WorkerEventKind::startedTask(u"Ship it"_s));
    WorkerUsage usage;
    usage.inputTokens = 1200;
    usage.costUSD = 0.42;
    usage.model = u"model-x"_s;
    const WorkerEvent reading = handle(worker.id, WorkerEventKind::usageUpdated(usage));

    // One booking from the start and one from the reading, in that order.
    ASSERT_EQ(ledger->bookings.size(), 2);
    const RecordingUsageLedger::Booking& observed = ledger->bookings[1];
    EXPECT_EQ(observed.signal, UsageRunSignal::observe(usage));
    EXPECT_EQ(observed.worker, worker.id);
    // The booking bears the time of the event itself.
    EXPECT_EQ(observed.at, reading.timestamp);
    const UsageAttribution& attribution = observed.attribution;
    // The attribution is put together from several places: session, provider and runtime from the
    // worker, job from the task's metadata, solution from the session because the worker names
    // none yet, and the model from the usage reading.
    EXPECT_EQ(attribution.sessionID, session.id);
    EXPECT_EQ(attribution.taskID, taskID);
    EXPECT_EQ(attribution.jobID, u"job-7"_s);
    EXPECT_EQ(attribution.solutionID, u"sol-release"_s);
    EXPECT_EQ(attribution.provider, worker.provider);
    EXPECT_EQ(attribution.runtime, worker.runtime);
    EXPECT_EQ(attribution.modelID, u"model-x"_s);
    // The turn's start was booked against the same task, without a model.
    EXPECT_EQ(ledger->bookings[0].signal, UsageRunSignal::begin());
    // The start already knows its task because the turn was expected, but it brings no reading and
    // therefore no model.
    EXPECT_EQ(ledger->bookings[0].attribution.taskID, taskID);
    EXPECT_EQ(ledger->bookings[0].attribution.modelID, std::nullopt);

    // The worker's own solution comes before its session's.
    worker.metadata->insert(u"solutionID"_s, u"sol-own"_s);
    // Listed again so that the directory holds the worker with its new metadata as well.
    list(worker);
    EXPECT_EQ(follow().usageAttribution(worker, std::nullopt).solutionID, u"sol-own"_s);
    EXPECT_EQ(follow().sessionSolutionID(session.id), u"sol-release"_s);
    // An unknown session gives no solution rather than an empty one.
    EXPECT_EQ(follow().sessionSolutionID(WorkSessionID::random()), std::nullopt);
}

// A real start begins a booking and a real finish or error ends it. Toolchain starts and finishes
// are told by the opening words of their text, and an error that opens with "retrying:" means that
// the turn goes on, so none of these may book anything. Progress and idle events book nothing
// either.
TEST_F(EventFollowUpTest, eachKindOfEventBooksItsSignalOrNothing)
{
    // Without a session on purpose: booking must not depend on one, and the loop checks that the
    // attribution simply leaves session and solution out.
    const Worker worker = listWorker(QStringLiteral("ada"), std::nullopt);
    const QList<std::pair<WorkerEventKind, std::optional<UsageRunSignal>>> cases{
        {WorkerEventKind::startedTask(u"Build"_s), UsageRunSignal::begin()},
        {WorkerEventKind::startedTask(u"Toolchain install"_s), std::nullopt},
        {WorkerEventKind::startedTask(u"Installing uv"_s), std::nullopt},
        {WorkerEventKind::finishedTask(true), UsageRunSignal::end()},
        {WorkerEventKind::finishedTask(true, u"Toolchain ready"_s), std::nullopt},
        {WorkerEventKind::finishedTask(false, u"Some tools failed to install"_s), std::nullopt},
        {WorkerEventKind::error(u"boom"_s), UsageRunSignal::end()},
        {WorkerEventKind::error(u"retrying: the key was refused (2/10)"_s), std::nullopt},
        {WorkerEventKind::progress(0.3, u"x"_s), std::nullopt},
        {WorkerEventKind::idle(), std::nullopt},
    };
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind.caseName().toStdString());
        // Emptied before each event, so the count afterwards belongs to this row alone.
        ledger->bookings.clear();
        handle(worker.id, kind);
        if (!expected) {
            EXPECT_TRUE(ledger->bookings.isEmpty());
            continue;
        }
        ASSERT_EQ(ledger->bookings.size(), 1);
        EXPECT_EQ(ledger->bookings[0].signal, *expected);
        // A worker without a session is booked without one.
        EXPECT_EQ(ledger->bookings[0].attribution.sessionID, std::nullopt);
        EXPECT_EQ(ledger->bookings[0].attribution.solutionID, std::nullopt);
    }

    // No ledger, or a worker the directory does not list: nothing is booked.
    ledger->bookings.clear();
    // The worker is listed here and the event is one that would be booked, so the missing ledger
    // is the only reason for nothing to be booked.
    ledger->present = false;
    handle(worker.id, WorkerEventKind::startedTask(u"Build"_s));
    ledger->present = true;
    // The reverse: the ledger is back, but the random ID belongs to no listed worker.
    handle(WorkerID::random(), WorkerEventKind::startedTask(u"Build"_s));
    EXPECT_TRUE(ledger->bookings.isEmpty());
}

// --- Workspace leases

class LeaseRenewalTest : public EventFollowUpTest {
protected:
    // A renewal needs three things to agree: a lease in the store under the holder's name, the
    // worker mapped to that holder, and the holder mapped to the session whose workspace it took.
    // All three are set up here, and the tests below take one away at a time or let time pass.
    void SetUp() override
    {
        EventFollowUpTest::SetUp();
        session = newSession();
        worker = listWorker(QStringLiteral("boxed"), session.id);
        ASSERT_TRUE(runWithin(sessions->acquireLease(session.id, holder, 300, 0, clock.now())));
        follow().leaseHolderByWorker().insert(worker.id, holder);
        runtime->launch().editHeldWorkspaceByName(
            [&](LaunchService::HeldWorkspacesByName& held) { held.insert(holder, session.id); });
    }
    // When the store last saw the lease renewed; none without a lease.
    std::optional<Date> renewedAt() const
    {
        // Read from the store instead of from the service's own books, so a renewal counts only if
        // it reached the lease.
        const std::optional<SessionLease> lease = runWithin(sessions->store()->lease(session.id));
        return lease ? std::optional(lease->renewedAt) : std::nullopt;
    }

    // The one name that ties lease, worker and held workspace together.
    const QString holder = QStringLiteral("box-7");
    WorkSession session;
    Worker worker;
};

// Counted from the first event, which renews at once: 19 seconds plus the one that handle() adds
// make 20, too early; 39 plus 1 more make 60, and the lease is renewed again. A full minute is
// therefore enough.
TEST_F(LeaseRenewalTest, aWorkerRenewsItsLeaseAtMostOnceAMinute)
{
    const WorkerEvent first = handle(worker.id, WorkerEventKind::progress(0.1));
    EXPECT_EQ(renewedAt(), first.timestamp);
    clock.advanceSeconds(19);
    handle(worker.id, WorkerEventKind::progress(0.2));
    EXPECT_EQ(renewedAt(), first.timestamp);
    clock.advanceSeconds(39);
    const WorkerEvent minuteLater = handle(worker.id, WorkerEventKind::progress(0.3));
    EXPECT_EQ(renewedAt(), minuteLater.timestamp);
    // The terminal-output path renews through the same throttle.
    runWithin(follow().renewWorkspaceLease(worker.id));
    // The call came at the same moment as the last renewal, so it had to leave the lease alone.
    EXPECT_EQ(renewedAt(), minuteLater.timestamp);
    // The throttle remembers the continuous clock and not the wall clock, which the next test
    // relies on.
    EXPECT_EQ(follow().lastWorkspaceRenewal().value(worker.id), clock.continuousNow());
}

TEST_F(LeaseRenewalTest, aWallClockSetBackDoesNotHoldRenewalsOff)
{
    handle(worker.id, WorkerEventKind::progress(0.1));
    clock.advanceSeconds(60);
    // The wall clock now stands before the first renewal while the continuous clock has moved on.
    // At the next event 61 seconds have really passed, yet the wall clock reads 539 seconds less
    // than at the first. A throttle that compared wall-clock times would refuse to renew until
    // that gap had closed.
    clock.set(clock.now().addingSeconds(-600));
    const WorkerEvent later = handle(worker.id, WorkerEventKind::progress(0.2));
    // Asked with the wall-clock time, however far back it was set.
    EXPECT_EQ(renewedAt(), later.timestamp);
}

TEST_F(LeaseRenewalTest, aRefusedRenewalForgetsTheHolderItsSessionAndTheTime)
{
    // A first renewal that succeeds, so that there is a remembered time to forget later.
    handle(worker.id, WorkerEventKind::progress(0.1));
    ASSERT_TRUE(runWithin(sessions->releaseLease(session.id, holder)));
    // The lease passes to another holder while the service still believes that the worker's holder
    // has it.
    ASSERT_TRUE(runWithin(sessions->acquireLease(session.id, u"someone-else"_s, 300, 0, clock.now())));
    // Gets past the throttle. Without this the next event would not ask for a renewal, and nothing
    // could be refused.
    clock.advanceSeconds(60);

    handle(worker.id, WorkerEventKind::progress(0.2));

    // All three entries have to go together. A holder left in the map would make the worker ask
    // again and again for a lease that is now someone else's.
    EXPECT_FALSE(follow().leaseHolderByWorker().contains(worker.id));
    EXPECT_FALSE(follow().lastWorkspaceRenewal().contains(worker.id));
    EXPECT_FALSE(runtime->launch().heldWorkspaceByName().contains(holder));
    const std::optional<SessionLease> lease = runWithin(sessions->store()->lease(session.id));
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->holder, u"someone-else"_s);
    // Later events ask nothing more.
    const Date before = lease->renewedAt;
    // Long enough for the throttle to allow another attempt, so an unchanged renewal time shows
    // that the worker no longer asks.
    clock.advanceSeconds(120);
    handle(worker.id, WorkerEventKind::progress(0.3));
    EXPECT_EQ(renewedAt(), before);
}

TEST_F(LeaseRenewalTest, aWorkerWhoseHolderTookNoWorkspaceAsksNothing)
{
    // Takes away only the link from holder to session; the lease and the worker's holder stay as
    // SetUp left them.
    runtime->launch().editHeldWorkspaceByName([&](LaunchService::HeldWorkspacesByName& held) { held.clear(); });
    const std::optional<Date> before = renewedAt();
    handle(worker.id, WorkerEventKind::progress(0.1));
    EXPECT_EQ(renewedAt(), before);
    // No renewal was asked for, so no time may be noted. A noted time would hold off the first
    // real renewal once the holder does have a workspace.
    EXPECT_FALSE(follow().lastWorkspaceRenewal().contains(worker.id));
    // It stays a holder: only a refused renewal forgets it.
    EXPECT_TRUE(follow().leaseHolderByWorker().contains(worker.id));
}

// --- Host traffic

TEST_F(EventFollowUpTest, anEventIsTrafficOfTheHostItsWorkerRunsOn)
{
    // Three listed workers, of which one names a host, one has the host entry with a null string
    // in it and one has no entry at all. Only the first may count as traffic.
    Worker remote = makeWorker(QStringLiteral("far"));
    remote.setRuntimeHostID(u"host-a"_s);
    list(remote);
    Worker emptyHost = makeWorker(QStringLiteral("near"));
    emptyHost.metadata = StringMap{{u"runtimeHostID"_s, QString()}};
    list(emptyHost);
    const Worker local = listWorker(QStringLiteral("here"), std::nullopt);

    handle(remote.id, WorkerEventKind::progress(0.1));
    // Read before the next event moves the clock, so it equals the time stamped on the remote
    // worker's event.
    const Date at = clock.now();
    handle(emptyHost.id, WorkerEventKind::progress(0.1));
    handle(local.id, WorkerEventKind::progress(0.1));
    handle(WorkerID::random(), WorkerEventKind::progress(0.1));

    // Compares the whole list, so the check also shows that the other two workers and the unlisted
    // ID left no record.
    EXPECT_EQ(hosts->records, (QList<RecordingRuntimeHosts::Record>{{u"host-a"_s, RuntimeHostSignal::traffic(), at}}));
}

// --- Grant scope

TEST_F(EventFollowUpTest, theGrantScopeResolverAnswersFromCopiesTakenWhenItWasBuilt)
{
    const WorkSession active = newSession();
    const WorkSession paused = newSession();
    sessions->setSessionStatus(paused.id, WorkSessionStatus::paused, clock.now());
    const Worker member = listWorker(QStringLiteral("ada"), active.id);
    // Listed, but its session entry cannot be read as an ID. The worker still counts as live and
    // merely has no session, so the two questions are answered independently.
    Worker odd = makeWorker(QStringLiteral("odd"));
    odd.metadata = StringMap{{u"sessionID"_s, u"not-a-uuid"_s}};
    list(odd);
    const Worker loner = listWorker(QStringLiteral("loner"), std::nullopt);
    runWithin(fleet().syncRegistry(false));

    const policy::GrantScopeResolver resolver = runtime->approvals().activeSessionByWorker();

    EXPECT_TRUE(resolver.workerIsLive(member.id));
    EXPECT_TRUE(resolver.workerIsLive(odd.id));
    EXPECT_FALSE(resolver.workerIsLive(WorkerID::random()));
    EXPECT_EQ(resolver.sessionOf(member.id), active.id);
    EXPECT_EQ(resolver.sessionOf(odd.id), std::nullopt);
    EXPECT_EQ(resolver.sessionOf(loner.id), std::nullopt);
    EXPECT_EQ(resolver.sessionOf(WorkerID::random()), std::nullopt);
    EXPECT_TRUE(resolver.sessionIsLive(active.id));
    // A paused session exists but is not live; only its status sets it apart from the active one.
    EXPECT_FALSE(resolver.sessionIsLive(paused.id));
    EXPECT_FALSE(resolver.sessionIsLive(WorkSessionID::random()));

    // The fleet changes: the built resolver does not, a new one does.
    registry->removeWorker(member.id);
    // Member was taken out of the registry just above, and the session now goes through two closed
    // states. Each time the first resolver must keep its old answers, while one built after the
    // sync sees both the missing worker and the closed session.
    for (const WorkSessionStatus status : {WorkSessionStatus::archived, WorkSessionStatus::failed}) {
        sessions->setSessionStatus(active.id, status, clock.now());
        runWithin(fleet().syncRegistry(false));
        EXPECT_TRUE(resolver.workerIsLive(member.id));
        EXPECT_TRUE(resolver.sessionIsLive(active.id));
        const policy::GrantScopeResolver later = runtime->approvals().activeSessionByWorker();
        EXPECT_FALSE(later.workerIsLive(member.id));
        EXPECT_FALSE(later.sessionIsLive(active.id)) << rawValue(status).toStdString();
    }
    // The opposite direction: a session that becomes active is live for a new resolver but stays
    // not live for the old one, so a grant judged by the old one gains nothing by later changes.
    sessions->setSessionStatus(paused.id, WorkSessionStatus::active, clock.now());
    runWithin(fleet().syncRegistry(false));
    EXPECT_TRUE(runtime->approvals().activeSessionByWorker().sessionIsLive(paused.id));
    EXPECT_FALSE(resolver.sessionIsLive(paused.id));
}

} // namespace
} // namespace quillmar::runtime::tests
