/*
 * Follows session runs from start through checkpoints to finish, including refused writes and
 * recovery after a restart. Tests drive the manager held by Machine and compare its answers with
 * what the store returns for the same run. Starting a run with a worker binds that worker to it,
 * and the calls that take a worker instead of a run id go through this binding, so a start has to
 * come first. machine.restarted() gives a manager that loads its open runs from the store, which
 * is how the recovery tests get their input.
 */
#include "SessionManagerTestSupport.h"

#include "models/Coding/Uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using SessionRecovery::Action;

// Reduces checkpoints to their names in recorded order, for checks where times and notes do not
// matter.
QStringList stepNames(const QList<StepCheckpoint>& steps)
{
    QStringList names;
    for (const StepCheckpoint& checkpoint : steps)
        names.append(checkpoint.step);
    return names;
}

// Sorted, so that no test depends on the order in which allRuns() answers. Expected lists must
// therefore be written in sorted order too.
QStringList runIDs(QList<SessionRun> runs)
{
    QStringList ids;
    for (const SessionRun& run : runs)
        ids.append(run.id);
    ids.sort();
    return ids;
}

class SessionManagerRuns : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on a
    // machine that could not be set up.
    void SetUp() override { ASSERT_TRUE(machine.valid()); }

    const std::shared_ptr<SessionManager>& m() { return machine.manager(); }

    // The run always belongs to the fixture's session; a test that needs another session id calls
    // startRun itself.
    SessionRun start(const QString& runID, const std::optional<WorkerID>& worker, double seconds = 1,
                     ExecutorKind kind = ExecutorKind::agent)
    {
        return m()->startRun(session.id, worker, kind, u"container"_s, runID, atSecond(seconds));
    }

    // Must stay declared before session: members are initialised in this order, and session is
    // made by calling machine.
    Machine machine;
    WorkSession session = machine.addSession();
    const WorkerID worker = WorkerID::random();
};

TEST_F(SessionManagerRuns, StartThenFinishWritesTheRunAndItsTwoCheckpoints)
{
    // startRun records the first checkpoint, "trigger", by itself, binds the worker and moves the
    // session's updatedAt to the start time.
    const SessionRun started = start(u"run-1"_s, worker, 1);
    EXPECT_TRUE(started.isOpen());
    EXPECT_EQ(started.steps, (QList<StepCheckpoint>{{u"trigger"_s, atSecond(1), std::nullopt}}));
    EXPECT_EQ(m()->openRun(worker), started);
    EXPECT_EQ(m()->session(session.id)->updatedAt, atSecond(1));

    // The error text ends up in two places: as the run's error and as the note of the closing
    // "finished" checkpoint. Finishing also takes the run out of allRuns(), frees the worker and
    // touches the session again.
    const std::optional<SessionRun> finished =
        m()->finishRun(u"run-1"_s, RunVerdict::failed(), 0.25, u"tests failed"_s, atSecond(3));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->finishedAt, atSecond(3));
    EXPECT_EQ(finished->verdict, RunVerdict::failed());
    EXPECT_EQ(finished->costUSD, 0.25);
    EXPECT_EQ(finished->error, u"tests failed"_s);
    EXPECT_EQ(finished->steps.last(), (StepCheckpoint{u"finished"_s, atSecond(3), u"tests failed"_s}));
    EXPECT_TRUE(m()->allRuns().isEmpty());
    EXPECT_FALSE(m()->openRun(worker));
    EXPECT_EQ(m()->session(session.id)->updatedAt, atSecond(3));

    EXPECT_EQ(machine.storedRun(session.id, u"run-1"_s), finished);
    EXPECT_EQ(machine.storedCheckpoints(u"run-1"_s), finished->steps);
    EXPECT_EQ(machine.manager()->unsavedChangeCount(), 0);

    // A finished run never reopens: later operations on it answer and write nothing.
    EXPECT_FALSE(m()->appendCheckpoint(u"run-1"_s, u"late"_s, std::nullopt, atSecond(4)));
    EXPECT_FALSE(m()->finishRun(u"run-1"_s, RunVerdict::succeeded(), std::nullopt, std::nullopt, atSecond(4)));
    // The calls at second 4 must leave the row, the two checkpoints and the session's time of
    // second 3 as they were.
    EXPECT_EQ(machine.storedRun(session.id, u"run-1"_s), finished);
    EXPECT_EQ(machine.storedCheckpoints(u"run-1"_s).size(), 2);
    EXPECT_EQ(m()->session(session.id)->updatedAt, atSecond(3));
}

TEST_F(SessionManagerRuns, ASecondRunDisplacesTheBindingButNotTheFirstRun)
{
    // Both runs name the same worker. The later start takes over the binding, and the first run
    // stays open and can be reached by its id alone.
    start(u"first"_s, worker, 1);
    start(u"second"_s, worker, 2);
    EXPECT_EQ(m()->openRun(worker)->id, u"second"_s);
    EXPECT_EQ(runIDs(m()->allRuns()), (QStringList{u"first"_s, u"second"_s}));

    // Progress goes to the bound run only.
    EXPECT_EQ(stepNames(m()->appendWorkerCheckpoint(worker, u"progress"_s, u"half"_s, atSecond(3))->steps),
              (QStringList{u"trigger"_s, u"progress"_s}));

    // Finishing the displaced run keeps the binding to the second.
    ASSERT_TRUE(m()->finishRun(u"first"_s, RunVerdict::cancelled(), std::nullopt, std::nullopt, atSecond(4)));
    EXPECT_EQ(m()->openRun(worker)->id, u"second"_s);

    // Closes whichever run the worker is bound to, here the second. As no error is given, its
    // "finished" checkpoint has no note.
    const std::optional<SessionRun> second =
        m()->finishWorkerRun(worker, RunVerdict::succeeded(), std::nullopt, std::nullopt, atSecond(5));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, u"second"_s);
    EXPECT_EQ(stepNames(second->steps), (QStringList{u"trigger"_s, u"progress"_s, u"finished"_s}));
    EXPECT_EQ(second->steps.last().note, std::nullopt);
    EXPECT_TRUE(m()->allRuns().isEmpty());
    // No binding is left to answer.
    EXPECT_FALSE(m()->appendWorkerCheckpoint(worker, u"progress"_s, std::nullopt, atSecond(6)));
    EXPECT_FALSE(m()->finishWorkerRun(worker, RunVerdict::failed(), std::nullopt, std::nullopt, atSecond(6)));
}

TEST_F(SessionManagerRuns, FinishingReplacesCostAndErrorAndAnUnknownSessionIsNotTouched)
{
    // An open run loaded at start-up with a cost recorded earlier.
    SessionRun loaded = openRun(u"loaded"_s, session.id, worker, ExecutorKind::agent, {u"trigger"_s});
    // Values left from before the restart; a finish without cost or error has to remove both.
    loaded.costUSD = 1.5;
    loaded.error = u"earlier"_s;
    // Written straight to the store, behind the manager's back, so the run becomes known only
    // through the restart that follows. The binding is rebuilt from the worker saved in the run.
    runTask(machine.store().upsertRun(loaded));
    const auto& restarted = machine.restarted();
    const std::optional<SessionRun> finished =
        restarted->finishWorkerRun(worker, RunVerdict::succeeded(), std::nullopt, std::nullopt, atSecond(2));
    ASSERT_TRUE(finished);
    // The cost of a run is replaced, not added to: finishing with none turns 1.5 into no cost.
    // finishRunningTask on a task sums instead.
    EXPECT_EQ(finished->costUSD, std::nullopt);
    EXPECT_EQ(finished->error, std::nullopt);

    // A run is recorded under any session id; no session is made for it.
    const WorkSessionID unknown = WorkSessionID::random();
    const SessionRun stray =
        restarted->startRun(unknown, std::nullopt, ExecutorKind::deterministic, u"move"_s, u"stray"_s, atSecond(3));
    // The loaded run was finished above, so the stray one is all that is still open.
    EXPECT_EQ(restarted->allRuns(), QList<SessionRun>{stray});
    EXPECT_FALSE(restarted->session(unknown));
    EXPECT_EQ(machine.storedRun(unknown, u"stray"_s), stray);
}

TEST_F(SessionManagerRuns, RecordedWorkerStepWithoutAndWithABoundRun)
{
    // Without a bound run the call makes a whole run at once: started, stepped and finished at
    // second 2, with three checkpoints at the same time. The worker is not left bound to it, so a
    // later start is not affected.
    const std::optional<SessionRun> oneStep =
        m()->recordWorkerStep(worker, session.id, u"move"_s, u"to done"_s, u"move"_s, atSecond(2));
    ASSERT_TRUE(oneStep);
    // The id is made by the manager. Parsing it and writing it out again must give the same text,
    // which shows it is in the form uuidText produces.
    EXPECT_EQ(oneStep->id, uuidText(*parseUuid(oneStep->id)));
    EXPECT_EQ(oneStep->executorKind, ExecutorKind::deterministic);
    EXPECT_EQ(oneStep->runtime, u"move"_s);
    EXPECT_EQ(oneStep->verdict, RunVerdict::succeeded());
    EXPECT_EQ(oneStep->startedAt, atSecond(2));
    EXPECT_EQ(oneStep->finishedAt, atSecond(2));
    EXPECT_EQ(oneStep->steps,
              (QList<StepCheckpoint>{{u"trigger"_s, atSecond(2), std::nullopt},
                                     {u"move"_s, atSecond(2), u"to done"_s},
                                     {u"finished"_s, atSecond(2), std::nullopt}}));
    EXPECT_EQ(m()->session(session.id)->updatedAt, atSecond(2));
    EXPECT_FALSE(m()->openRun(worker));
    EXPECT_TRUE(m()->allRuns().isEmpty());
    EXPECT_EQ(machine.storedCheckpoints(oneStep->id), oneStep->steps);
    EXPECT_EQ(machine.storedRun(session.id, oneStep->id), oneStep);

    // With a bound run the step joins it; the run stays open and the session untouched.
    start(u"bound"_s, worker, 3);
    // The step name is used as given and no run is created. The session keeps second 3, the time
    // of the start, because a checkpoint alone does not touch it.
    const std::optional<SessionRun> joined =
        m()->recordWorkerStep(worker, session.id, u"move"_s, std::nullopt, u"move"_s, atSecond(4));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->id, u"bound"_s);
    EXPECT_TRUE(joined->isOpen());
    EXPECT_EQ(stepNames(joined->steps), (QStringList{u"trigger"_s, u"move"_s}));
    EXPECT_EQ(m()->session(session.id)->updatedAt, atSecond(3));
}

TEST_F(SessionManagerRuns, WithoutAStoreTheAnswersAreTheSame)
{
    const auto memory = SessionManager::memoryOnly(u"no store"_s);
    // The memory manager begins empty, so it gets a copy of the same session; otherwise the
    // updatedAt values could not be compared at the end.
    memory->storeSession(session);
    // Both managers get the same calls with the same run id and times, so that complete runs can
    // be compared for equality.
    for (const auto& manager : {m(), memory}) {
        manager->startRun(session.id, worker, ExecutorKind::agent, u"container"_s, u"r"_s, atSecond(1));
        manager->appendWorkerCheckpoint(worker, u"progress"_s, u"p"_s, atSecond(2));
    }
    EXPECT_EQ(memory->allRuns(), m()->allRuns());
    EXPECT_EQ(memory->finishWorkerRun(worker, RunVerdict::exhausted(), 2.0, u"out"_s, atSecond(3)),
              m()->finishWorkerRun(worker, RunVerdict::exhausted(), 2.0, u"out"_s, atSecond(3)));
    EXPECT_EQ(memory->session(session.id), m()->session(session.id));
    // Changes made without a store do not count as unsaved, so there is nothing to flush.
    EXPECT_EQ(runTask(memory->flushPending()), 0);
    // Stays empty although a run has just finished: without a store no finished runs are kept to
    // list.
    EXPECT_TRUE(runTask(memory->recentRuns(session.id, 10)).isEmpty());
}

TEST_F(SessionManagerRuns, FailedRunAndCheckpointWritesAreRetriedSoNoStaleRunIsRecovered)
{
    start(u"run-1"_s, worker, 1);
    // The started run and its trigger checkpoint must be in the store before the triggers below
    // exist. From then on the run's row is updated, not inserted, which is the write that
    // refuse_run_updates stops.
    ASSERT_EQ(runTask(m()->flushPending()), 0);

    machine.rawExecute(u"CREATE TRIGGER refuse_run_updates BEFORE UPDATE ON session_runs "
                       u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Checkpoints are inserted, not updated, so they need a trigger of their own.
    machine.rawExecute(u"CREATE TRIGGER refuse_checkpoints BEFORE INSERT ON session_checkpoints "
                       u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // In memory this and the finish succeed as usual; a refused write does not change what the
    // caller gets.
    m()->appendCheckpoint(u"run-1"_s, u"progress"_s, std::nullopt, atSecond(2));
    const SessionRun finished =
        *m()->finishRun(u"run-1"_s, RunVerdict::succeeded(), std::nullopt, std::nullopt, atSecond(3));
    // The finished run, its two checkpoints.
    EXPECT_EQ(runTask(m()->flushPending()), 3);
    // flushPending reports what it could not write and keeps it, so the same 3 changes are there
    // for the next attempt.
    EXPECT_EQ(m()->unsavedChangeCount(), 3);

    machine.rawExecute(u"DROP TRIGGER refuse_run_updates");
    machine.rawExecute(u"DROP TRIGGER refuse_checkpoints");
    // With the triggers gone the kept changes go through. Had the finished run been lost, the
    // store would still hold run-1 as open and the next start would try to recover it.
    EXPECT_EQ(runTask(m()->flushPending()), 0);
    EXPECT_EQ(machine.storedRun(session.id, u"run-1"_s), finished);
    EXPECT_EQ(machine.storedCheckpoints(u"run-1"_s), finished.steps);

    // The next start has nothing to recover.
    EXPECT_TRUE(machine.restarted()->allRuns().isEmpty());

    // A run that cannot be coded is not written, and not tried again and again.
    start(u"run-2"_s, worker, 4);
    // An infinite cost cannot be coded, so this run's row is given up instead of staying pending,
    // and the flush reports 0. Its two checkpoints are separate writes and still arrive.
    ASSERT_TRUE(m()->finishRun(u"run-2"_s, RunVerdict::succeeded(), std::numeric_limits<double>::infinity(),
                               std::nullopt, atSecond(5)));
    EXPECT_EQ(runTask(m()->flushPending()), 0);
    EXPECT_EQ(machine.storedCheckpoints(u"run-2"_s).size(), 2);
}

// -- Recovery after a restart

TEST_F(SessionManagerRuns, RecoveryIsPlannedOverTheLoadedRunsAndAppliedOnEach)
{
    // The runs below are chosen so that each gets a different treatment: a live worker, a dead
    // one, a job that can be replayed, a missing session and no worker at all.
    const WorkerID alive = WorkerID::random();
    const WorkerID dead = WorkerID::random();
    const WorkerID jobWorker = WorkerID::random();
    const WorkSessionID gone = WorkSessionID::random();
    start(u"agent-alive"_s, alive, 1);
    start(u"agent-dead"_s, dead, 2);
    start(u"job"_s, jobWorker, 3, ExecutorKind::deterministic);
    // Gives the job a last step other than "trigger", so that the plan has to name "progress" as
    // the place to replay from.
    m()->appendWorkerCheckpoint(jobWorker, u"progress"_s, std::nullopt, atSecond(4));
    start(u"unbound"_s, std::nullopt, 5);
    m()->startRun(gone, alive, ExecutorKind::agent, u"container"_s, u"orphan"_s, atSecond(6));
    // The newest start binds the live worker to the orphan; the first run stays open, unbound
    // (after a restart the loaded binding is the same).
    ASSERT_EQ(m()->allRuns().size(), 5);

    const auto& again = machine.restarted();
    QList<SessionRun> loaded = again->allRuns();
    // The plan follows the order of its input. Sorting by id makes it agent-alive, agent-dead,
    // job, orphan, unbound.
    std::sort(loaded.begin(), loaded.end(), [](const SessionRun& a, const SessionRun& b) { return a.id < b.id; });
    // Takes the loaded runs, the sessions that exist and the workers still alive. The job's worker
    // is not alive either, but a deterministic run is replayed instead of asking the user. The
    // orphan's worker is alive, and still the missing session decides.
    const QList<Action> plan = SessionRecovery::plan(loaded, {session.id}, {alive});
    EXPECT_EQ(plan,
              (QList<Action>{
                  Action::reattach(u"agent-alive"_s),
                  Action::needsYou(u"agent-dead"_s, u"agent runtime did not survive the restart"_s),
                  Action::rerunDeterministic(u"job"_s, u"progress"_s),
                  Action::finalizeOrphan(u"orphan"_s, u"session no longer exists"_s),
                  Action::finalizeOrphan(u"unbound"_s, u"run never bound to a worker"_s),
              }));
    const Date recoveredAt = atSecond(100);
    for (const Action& action : plan)
        again->applyRecovery(action, recoveredAt);
    // Unknown runs are left alone; a second finalize changes nothing.
    again->applyRecovery(Action::reattach(u"never-loaded"_s), recoveredAt);
    // Comes one second later with another reason; the checks below expect the time and the text of
    // the first finalize.
    again->applyRecovery(Action::finalizeOrphan(u"unbound"_s, u"again"_s), atSecond(101));

    EXPECT_EQ(runIDs(again->allRuns()), (QStringList{u"agent-alive"_s, u"agent-dead"_s, u"job"_s}));
    // A run that needs the user stays open and bound to its worker, with the reason kept as the
    // checkpoint's note.
    EXPECT_EQ(again->openRun(dead)->steps.last(),
              (StepCheckpoint{u"recovery:needsYou"_s, recoveredAt, u"agent runtime did not survive the restart"_s}));
    EXPECT_EQ(again->openRun(jobWorker)->steps.last(),
              (StepCheckpoint{u"recovery:replay"_s, recoveredAt, u"from progress"_s}));
    // Looked up by run id, because the live worker's binding pointed at the orphan run when
    // recovery began.
    const StepCheckpoint reattached{u"recovery:reattached"_s, recoveredAt, std::nullopt};
    EXPECT_EQ(machine.storedCheckpoints(u"agent-alive"_s).last(), reattached);

    const std::optional<SessionRun> unbound = machine.storedRun(session.id, u"unbound"_s);
    ASSERT_TRUE(unbound);
    EXPECT_EQ(unbound->verdict, RunVerdict::cancelled());
    EXPECT_EQ(unbound->finishedAt, recoveredAt);
    EXPECT_EQ(unbound->error, u"run never bound to a worker"_s);
    EXPECT_EQ(unbound->steps.last(), (StepCheckpoint{u"finished"_s, recoveredAt, u"run never bound to a worker"_s}));
    // One "trigger" and one "finished": the repeated finalize added no third checkpoint.
    EXPECT_EQ(machine.storedCheckpoints(u"unbound"_s).size(), 2);
    // The orphan can be finished and stored under its session id although no such session exists.
    EXPECT_EQ(machine.storedRun(gone, u"orphan"_s)->verdict, RunVerdict::cancelled());
    // Only the finished runs touch their session.
    EXPECT_EQ(again->session(session.id)->updatedAt, recoveredAt);

    // Each further restart adds one more recovery checkpoint to what is still open; the
    // replayed job now replays from its replay mark.
    const auto& third = machine.restarted();
    QList<SessionRun> still = third->allRuns();
    std::sort(still.begin(), still.end(), [](const SessionRun& a, const SessionRun& b) { return a.id < b.id; });
    const QList<Action> second = SessionRecovery::plan(still, {session.id}, {alive});
    // Three runs are left, so the job is at index 2. Its last step is now the replay mark, and
    // that is the name the plan passes on.
    EXPECT_EQ(second[2], Action::rerunDeterministic(u"job"_s, u"recovery:replay"_s));
    for (const Action& action : second)
        third->applyRecovery(action, atSecond(200));
    EXPECT_EQ(stepNames(machine.storedCheckpoints(u"agent-alive"_s)),
              (QStringList{u"trigger"_s, u"recovery:reattached"_s, u"recovery:reattached"_s}));
    EXPECT_EQ(stepNames(machine.storedCheckpoints(u"job"_s)),
              (QStringList{u"trigger"_s, u"progress"_s, u"recovery:replay"_s, u"recovery:replay"_s}));
    EXPECT_EQ(third->openRun(jobWorker)->steps.last().note, u"from recovery:replay"_s);
}

} // namespace
} // namespace quillmar::sessions::tests
