// Settling the steps of held workers: a released worker's running step queued again when it
// left on purpose and failed otherwise, and the sweep that moves steps of workers who went
// quiet to waiting without touching steps of workers held elsewhere.

#include "QuillmarSupervisorKit/Runtime/SupervisorStepHygiene.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace hygiene_tests {

using supervisor::SupervisorStepHygiene;

// The `workers` table decides who counts as held, and the tests build the hygiene unit over it and
// the session manager. Results are read from three places: the stored task, the log lines and the
// snapshot count.
class StepHygieneTest : public ::testing::Test {
protected:
    StepHygieneTest()
    {
        hooks.log = [this](const QString& line) { logs.append(line); };
        // The co_return makes this lambda a coroutine, which it must be to return a Task; the
        // count goes up when the task runs.
        hooks.publishSnapshot = [this]() -> QCoro::Task<void> {
            ++snapshots;
            co_return;
        };
        // Members are initialized before the constructor body runs, so the manager and clock
        // declared further down can be used here. Every step of a test goes into this one session.
        session = sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("work"), DeviceID::random(),
                                            std::nullopt, {}, clock.now())
                      .id;
    }

    // The returned worker is a copy. A test that wants to change when the worker was last heard
    // from has to write to `workers`, as the sweep test does.
    Worker hold(Date lastEventAt)
    {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("alpha");
        worker.lastEventAt = lastEventAt;
        workers.insert(worker.id, worker);
        return worker;
    }
    // A step is created queued and without a worker, then an update sets it running under the
    // given ID. The ID need not be in `workers`, which is how the tests make a step of a worker
    // held elsewhere.
    WorkTaskID running(const WorkerID& worker)
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(sessions->createTask(id, session, std::nullopt, QStringLiteral("step"), std::nullopt, {},
                                         std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                         std::nullopt, clock.now()));
        EXPECT_TRUE(sessions->updateTask(id, clock.now(), [&](WorkTask& task) {
            task.status = WorkTaskStatus::running;
            task.workerID = worker;
        }));
        return id;
    }
    // The lookup is dereferenced unchecked, so `id` has to be one that running() returned.
    WorkTask task(const WorkTaskID& id) const { return *sessions->task(id); }

    ManualClock clock;
    // The manager gets a manual clock of its own, apart from `clock`; the fixture passes the time
    // explicitly with each call that creates or changes a task.
    std::shared_ptr<sessions::SessionManager> sessions =
        sessions::SessionManager::memoryOnly(QStringLiteral("test"), std::make_shared<ManualClock>());
    QHash<WorkerID, Worker> workers;
    SupervisorStepHygiene::Hooks hooks;
    WorkSessionID session;
    QStringList logs;
    int snapshots = 0;
};

// The reason text alone decides the outcome, and its case counts: "worker re-registered" queues
// the step again, while "Worker Re-Registered" fails it like any other drop.
TEST_F(StepHygieneTest, AReleasedStepIsQueuedOnlyWhenItsWorkerLeftOnPurpose)
{
    const struct {
        const char* reason;
        WorkTaskStatus status;
    } cases[] = {
        {"runtime detach", WorkTaskStatus::queued},
        {"worker re-registered", WorkTaskStatus::queued},
        {"relay channel closed", WorkTaskStatus::failed},
        {"Worker Re-Registered", WorkTaskStatus::failed},
        {"authority handed over", WorkTaskStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const QString reason = QString::fromUtf8(c.reason);
        const Worker worker = hold(clock.now());
        const WorkTaskID id = running(worker.id);
        SupervisorStepHygiene hygiene(sessions, workers, clock, hooks);
        // The fixture lives through all rows, so lines and count are cleared before each release;
        // otherwise the exact counts below would hold for the first row only.
        logs.clear();
        snapshots = 0;
        runWithin(hygiene.releaseWorkerStep(worker.id, reason));
        const WorkTask settled = task(id);
        EXPECT_EQ(settled.status, c.status);
        // An ASSERT, because logs.front() on an empty list would be undefined.
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs.front().contains(uuidText(id.rawValue()))) << logs.front().toStdString();
        if (c.status == WorkTaskStatus::queued) {
            EXPECT_FALSE(settled.error);
            EXPECT_TRUE(logs.front().startsWith(QStringLiteral("released step ")));
        } else {
            // The failed step quotes the reason, e.g. "The worker's connection dropped before this
            // step finished (relay channel closed).", whereas a step queued again carries no error
            // into its next run.
            EXPECT_EQ(settled.error,
                      u"The worker's connection dropped before this step finished (" + reason + u").");
            EXPECT_TRUE(logs.front().endsWith(u"its worker's channel dropped (" + reason + u")"));
        }
        EXPECT_EQ(snapshots, 1);
    }
}

// The worker is held but runs nothing, so there is no change to log and no snapshot to publish.
TEST_F(StepHygieneTest, AReleasedWorkerWithoutAStepChangesNothing)
{
    const Worker worker = hold(clock.now());
    SupervisorStepHygiene hygiene(sessions, workers, clock, hooks);
    runWithin(hygiene.releaseWorkerStep(worker.id, QStringLiteral("relay channel closed")));
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_EQ(snapshots, 0);
}

TEST_F(StepHygieneTest, TheSweepMovesOnlyQuietHeldWorkersSteps)
{
    const Date start = clock.now();
    const Worker quiet = hold(start);
    const Worker lively = hold(start);
    const WorkTaskID stuck = running(quiet.id);
    const WorkTaskID busy = running(lively.id);
    // This ID is random and never enters `workers`, so the sweep has no last event to judge the
    // step by and must leave it alone.
    const WorkTaskID foreign = running(WorkerID::random());
    SupervisorStepHygiene hygiene(sessions, workers, clock, hooks);

    EXPECT_FALSE(hygiene.sweepStuckSteps(start.addingSeconds(60)));
    // The change goes into the table after the unit was built, and the sweep sees it. At 1801 s
    // the quiet worker has been silent for 1801 s, the lively one for 11 s, so only the first
    // one's step moves.
    workers[lively.id].lastEventAt = start.addingSeconds(1790);
    const Date later = start.addingSeconds(1801);
    EXPECT_TRUE(hygiene.sweepStuckSteps(later));
    EXPECT_EQ(task(stuck).status, WorkTaskStatus::waiting);
    ASSERT_TRUE(task(stuck).error);
    // The line logged and the error stored on the step are the same text.
    EXPECT_EQ(logs, QStringList{*task(stuck).error});
    EXPECT_EQ(task(busy).status, WorkTaskStatus::running);
    EXPECT_EQ(task(foreign).status, WorkTaskStatus::running) << "held by no one here";
    EXPECT_FALSE(hygiene.sweepStuckSteps(later)) << "a waiting step is not moved again";
}

TEST_F(StepHygieneTest, ASweepWithoutHeldRunningStepsIsFalse)
{
    (void)running(WorkerID::random());
    SupervisorStepHygiene hygiene(sessions, workers, clock, hooks);
    // At 1801 s a held worker's step was already moved, so with 100000 s only the missing table
    // entry can explain the false.
    EXPECT_FALSE(hygiene.sweepStuckSteps(clock.now().addingSeconds(100000)));
    EXPECT_TRUE(logs.isEmpty());
}

} // namespace hygiene_tests
} // namespace quillmar::tests
