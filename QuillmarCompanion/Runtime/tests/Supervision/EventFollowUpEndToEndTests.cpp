// A real command job in a case with a queued task, started through the attach step of a
// started runtime: its events keep the case's run and task through the intake, and the
// session-store file holds them afterwards.

#include "AttachFixture.h"

#include "QtPrinters.h"

#include "QuillmarCore/SessionStore/SessionStore.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class EventFollowUpEndToEndTest : public ::testing::Test, protected AttachFixture {
protected:
    EventFollowUpEndToEndTest()
    {
        // The supervision service keeps the books, as in the program.
        adjustEnvironment = [base = adjustEnvironment](Environment& environment) {
            base(environment);
            environment.eventFollowUp = nullptr;
        };
    }

    void SetUp() override
    {
        ASSERT_TRUE(startHub());
        broadcaster->snapshots.clear();
        manager = hub->stores().sessions();
        ASSERT_TRUE(manager);
        session = manager->sessionOrCreate(WorkSessionID::random(), u"Release"_s, identity->id, std::nullopt, {},
                                           clock.now());
        taskID = WorkTaskID::random();
        ASSERT_TRUE(manager->createTask(taskID, session.id, std::nullopt, u"Run the build"_s, std::nullopt, {},
                                        std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                        std::nullopt, clock.now()));
        worker = WorkerID::random();
        manager->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(taskID), worker);
    }

    // Starts the job as the case's worker and waits for its end to be kept.
    void runJob(const QString& script)
    {
        const auto id = launch(job(script), {.name = u"Builder"_s,
                                             .folder = gitWorkTree(),
                                             .reattachID = worker,
                                             .extraMetadata = StringMap{{u"sessionID"_s, session.id.description()}}});
        ASSERT_EQ(id, worker);
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<WorkTask> task = manager->task(taskID);
            return task && task->status != WorkTaskStatus::running && task->status != WorkTaskStatus::queued;
        }));
        ASSERT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(worker); }));
    }

    // For each of the worker's events, the task's status in every snapshot sent after it and
    // before the next event.
    QList<QStringList> snapshotsAfterEvents() const
    {
        QList<QStringList> groups;
        qsizetype snapshot = -1;
        for (const QString& call : std::as_const(*calls)) {
            if (call.startsWith(u"event "_s)) {
                groups.append(QStringList{});
            } else if (call.startsWith(u"snapshot v"_s)) {
                ++snapshot;
                if (!groups.isEmpty())
                    groups.last().append(taskStatusIn(broadcaster->snapshots.value(snapshot)));
            }
        }
        return groups;
    }
    QString taskStatusIn(const RegistrySnapshot& snapshot) const
    {
        for (const WorkTask& task : snapshot.tasks.value_or(QList<WorkTask>{})) {
            if (task.id == taskID)
                return rawValue(task.status);
        }
        return u"-"_s;
    }

    // The case's runs and task as a reopened session store gives them back.
    std::pair<QList<SessionRun>, std::optional<WorkTask>> reopened()
    {
        runWithin(hub->startup().shutDown());
        const auto store = runWithin(sessionstore::SessionStore::open(
            dataFolder() + u'/' + sessionstore::SessionStore::kFileName, hub->startup().identity().machineID));
        const auto again = runWithin(sessions::SessionManager::create(store));
        const QList<SessionRun> runs = runWithin(again->recentRuns(session.id, 10));
        return {runs, again->task(taskID)};
    }

    std::shared_ptr<sessions::SessionManager> manager;
    WorkSession session;
    WorkTaskID taskID;
    WorkerID worker;
};

QStringList stepsOf(const SessionRun& run)
{
    QStringList steps;
    for (const StepCheckpoint& step : run.steps)
        steps.append(step.note ? step.step + u':' + *step.note : step.step);
    return steps;
}

TEST_F(EventFollowUpEndToEndTest, aJobsTurnOpensMarksAndClosesTheCasesRunAndTask)
{
    // The pauses keep the attach step's own snapshots away from the progress lines.
    runJob(u"sleep 0.3; echo '@@STAGE 0.4 compiling' >&2; sleep 0.1; echo '@@STAGE 0.8' >&2; sleep 0.1; echo built"_s);

    EXPECT_EQ(storedKinds(worker), (QStringList{u"startedTask"_s, u"progress"_s, u"progress"_s, u"finishedTask"_s}));
    // The attribution and the close are sent to the phones, the progress lines are not. The
    // close's snapshot may still be on its way when the task reads closed.
    EXPECT_TRUE(waitUntil([&] {
        const QList<QStringList> groups = snapshotsAfterEvents();
        return groups.size() == 4 && groups[3].contains(u"done"_s);
    }));
    const QList<QStringList> sent = snapshotsAfterEvents();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_TRUE(sent[0].contains(u"running"_s)) << sent[0].join(u',').toStdString();
    EXPECT_EQ(sent[1], QStringList{});
    EXPECT_EQ(sent[2], QStringList{});
    EXPECT_TRUE(sent[3].contains(u"done"_s)) << sent[3].join(u',').toStdString();

    const auto [runs, task] = reopened();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].verdict, RunVerdict::succeeded());
    EXPECT_EQ(runs[0].workerID, worker);
    EXPECT_EQ(runs[0].executorKind, ExecutorKind::deterministic);
    EXPECT_EQ(runs[0].runtime, u"Deterministic Runtime"_s);
    EXPECT_EQ(runs[0].error, std::nullopt);
    EXPECT_EQ(stepsOf(runs[0]),
              (QStringList{u"trigger"_s, u"progress:compiling"_s, u"progress"_s, u"finished"_s}));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, WorkTaskStatus::done);
    EXPECT_EQ(task->workerID, worker);
    EXPECT_EQ(task->error, std::nullopt);
}

TEST_F(EventFollowUpEndToEndTest, aFailingJobFailsTheRunAndTheTaskWithItsSummary)
{
    runJob(u"echo 'no compiler found'; exit 3"_s);

    EXPECT_EQ(manager->task(taskID)->status, WorkTaskStatus::failed);
    const auto [runs, task] = reopened();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].verdict, RunVerdict::failed());
    EXPECT_EQ(runs[0].error, u"no compiler found"_s);
    EXPECT_EQ(stepsOf(runs[0]), (QStringList{u"trigger"_s, u"finished:no compiler found"_s}));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, WorkTaskStatus::failed);
    EXPECT_EQ(task->error, u"no compiler found"_s);
}

} // namespace
} // namespace quillmar::runtime::tests
