#include "SessionManagerTestSupport.h"

#include "QuillmarCore/Sessions/SessionStoreWatch.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QObject>

namespace quillmar::sessions::tests {
namespace {

using quillmar::tests::waitUntil;
using SessionStore = sessionstore::SessionStore;

WorkTask makeTask(const WorkSessionID& session, const QString& name, double second)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = session;
    task.name = name;
    task.createdAt = atSecond(second);
    task.updatedAt = task.createdAt;
    return task;
}

WorkSession makeSession(const DeviceID& owner, const QString& name)
{
    return WorkSession::make(WorkSessionID::random(), name, owner, atSecond(0), atSecond(0), WorkSessionStatus::active,
                             std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
}

class SessionStoreWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = machine.manager();
        ours = makeSession(owner, QStringLiteral("Ours"));
        manager->storeSession(ours);
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }
    void TearDown() override
    {
        if (other)
            other->close();
    }

    // A second store over the same file: to SQLite, what another process is.
    SessionStore& otherProcess()
    {
        if (!other)
            other.emplace(runTask(SessionStore::open(machine.path(), randomUuid())));
        return *other;
    }

    Machine machine;
    std::shared_ptr<SessionManager> manager;
    DeviceID owner = DeviceID::random();
    WorkSession ours;
    std::optional<SessionStore> other;
};

TEST_F(SessionStoreWatchTest, TasksAndSessionsAnotherProcessWritesReachTheManager)
{
    SessionStoreWatch watch(manager);
    int taken = 0;
    QObject::connect(&watch, &SessionStoreWatch::storedChangesTaken, &watch, [&taken] { ++taken; });

    // Added: a task of a held session, and a new session with a task of its own.
    const WorkTask intoOurs = makeTask(ours.id, QStringLiteral("Written elsewhere"), 1);
    const WorkSession theirs = makeSession(owner, QStringLiteral("Theirs"));
    const WorkTask intoTheirs = makeTask(theirs.id, QStringLiteral("Theirs too"), 2);
    runTask(otherProcess().upsertSession(theirs));
    runTask(otherProcess().upsertTasks({intoOurs, intoTheirs}));
    ASSERT_TRUE(waitUntil([&] { return manager->task(intoOurs.id) && manager->task(intoTheirs.id); }));
    EXPECT_GE(taken, 1);
    EXPECT_EQ(manager->session(theirs.id), theirs);
    EXPECT_EQ(manager->sessionTasks(theirs.id), QList<WorkTask>{intoTheirs});
    EXPECT_EQ(manager->ownedTasks(owner, 10).size(), 2);

    // Changed and removed elsewhere, while this manager writes a task of its own.
    const std::optional<WorkTask> local = manager->createTask(
        WorkTaskID::random(), ours.id, std::nullopt, QStringLiteral("Made here"), std::nullopt, {}, std::nullopt,
        WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, atSecond(3));
    ASSERT_TRUE(local);
    WorkTask renamed = intoOurs;
    renamed.name = QStringLiteral("Renamed elsewhere");
    renamed.updatedAt = atSecond(4);
    runTask(otherProcess().upsertTask(renamed));
    runTask(otherProcess().deleteSession(theirs.id, atSecond(5)));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<WorkTask> now = manager->task(intoOurs.id);
        return now && now->name == renamed.name && !manager->session(theirs.id);
    }));
    EXPECT_FALSE(manager->task(intoTheirs.id));
    EXPECT_TRUE(manager->sessionTasks(theirs.id).isEmpty());
    ASSERT_TRUE(manager->task(local->id));
    EXPECT_EQ(manager->task(local->id)->name, QStringLiteral("Made here"));
    EXPECT_TRUE(manager->session(ours.id));

    // Nothing was lost on either side: a restart reads all of it back.
    EXPECT_EQ(runTask(manager->flushPending()), 0);
    const std::shared_ptr<SessionManager> reread = machine.restarted();
    EXPECT_EQ(reread->sessionTasks(ours.id).size(), 2);
    EXPECT_EQ(reread->task(intoOurs.id)->name, renamed.name);
}

TEST_F(SessionStoreWatchTest, OpenRunsAnotherProcessWritesReachTheManager)
{
    SessionStoreWatch watch(manager);
    const WorkerID theirWorker = WorkerID::random();
    SessionRun theirs;
    theirs.id = QStringLiteral("run-elsewhere");
    theirs.sessionID = ours.id;
    theirs.workerID = theirWorker;
    theirs.startedAt = atSecond(1);
    theirs.steps = {StepCheckpoint{QStringLiteral("trigger"), atSecond(1), std::nullopt}};
    // A run of this manager's own, open beside it, is never touched.
    const WorkerID ourWorker = WorkerID::random();
    const SessionRun local = manager->startRun(ours.id, ourWorker, ExecutorKind::agent, QStringLiteral("container"),
                                               QStringLiteral("run-here"), atSecond(2));
    ASSERT_EQ(runTask(manager->flushPending()), 0);

    runTask(otherProcess().upsertRun(theirs));
    ASSERT_TRUE(waitUntil([&] { return manager->openRun(theirWorker) == theirs; }));

    SessionRun stepped = theirs;
    stepped.steps.append(StepCheckpoint{QStringLiteral("plan"), atSecond(3), QStringLiteral("elsewhere")});
    runTask(otherProcess().upsertRun(stepped));
    ASSERT_TRUE(waitUntil([&] { return manager->openRun(theirWorker) == stepped; }));

    SessionRun finished = stepped;
    finished.finishedAt = atSecond(4);
    finished.verdict = RunVerdict::succeeded();
    runTask(otherProcess().upsertRun(finished));
    ASSERT_TRUE(waitUntil([&] { return !manager->openRun(theirWorker); }));
    QStringList open;
    for (const SessionRun& run : manager->allRuns())
        open.append(run.id);
    EXPECT_EQ(open, QStringList{local.id});
    EXPECT_EQ(manager->openRun(ourWorker), local);
}

TEST_F(SessionStoreWatchTest, AWriteBetweenTheLoadingAndTheWatchIsTakenIn)
{
    const WorkTask early = makeTask(ours.id, QStringLiteral("Before the watch"), 1);
    runTask(otherProcess().upsertTask(early));
    ASSERT_FALSE(manager->task(early.id));

    SessionStoreWatch watch(manager);
    int taken = 0;
    QObject::connect(&watch, &SessionStoreWatch::storedChangesTaken, &watch, [&taken] { ++taken; });
    ASSERT_TRUE(waitUntil([&] { return taken > 0; }));
    EXPECT_EQ(manager->task(early.id), early);
}

TEST_F(SessionStoreWatchTest, TakingInKeepsWhatThisManagerFailedToWrite)
{
    const WorkTask stored = makeTask(ours.id, QStringLiteral("Stored"), 1);
    runTask(otherProcess().upsertTask(stored));
    machine.rawExecute(u"CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks "
                       u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::optional<WorkTask> unsaved = manager->createTask(
        WorkTaskID::random(), ours.id, std::nullopt, QStringLiteral("Refused by the store"), std::nullopt, {},
        std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, atSecond(2));
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(runTask(manager->flushPending()), 1);

    EXPECT_EQ(runTask(manager->takeInStoredChanges()), SessionManager::StoredChanges::changed);
    EXPECT_EQ(manager->task(stored.id), stored);
    EXPECT_EQ(manager->task(unsaved->id), unsaved);
    EXPECT_EQ(runTask(manager->takeInStoredChanges()), SessionManager::StoredChanges::none);
}

// The store keeps a task's texts with credentials taken out: the row of a task made here is
// not another writer's change, and the task keeps the key it was given until a restart reads
// the row back.
TEST_F(SessionStoreWatchTest, ATaskStoredWithoutItsKeyKeepsItUntilTheRestart)
{
    const QString asked = QStringLiteral("Deploy with --key sk-ant-api03-Zq8WvT4nR2pL6mK0sJ9hG3fD7aX1cV5bN8");
    const std::optional<WorkTask> local = manager->createTask(
        WorkTaskID::random(), ours.id, std::nullopt, asked, asked, {}, std::nullopt, WorkTaskStatus::queued,
        std::nullopt, std::nullopt, std::nullopt, atSecond(1));
    ASSERT_TRUE(local);
    ASSERT_EQ(runTask(manager->flushPending()), 0);
    // Another process's write moves the store's version, so the manager looks at every row.
    runTask(otherProcess().upsertTask(makeTask(ours.id, QStringLiteral("Elsewhere"), 2)));

    EXPECT_EQ(runTask(manager->takeInStoredChanges()), SessionManager::StoredChanges::changed);
    EXPECT_EQ(manager->task(local->id)->name, asked);
    EXPECT_EQ(manager->task(local->id)->intent, asked);
    EXPECT_EQ(runTask(manager->takeInStoredChanges()), SessionManager::StoredChanges::none);

    const QString stored = QStringLiteral("Deploy with --key \u2039redacted: Anthropic key\u203a");
    EXPECT_EQ(runTask(otherProcess().sessionTasks(ours.id)).constFirst().intent, stored);
    const std::shared_ptr<SessionManager> reread = machine.restarted();
    EXPECT_EQ(reread->task(local->id)->name, stored);
}

TEST(SessionStoreWatchMemory, AManagerWithoutAStoreFileTakesInNothing)
{
    const std::shared_ptr<SessionManager> memory = SessionManager::memoryOnly(QStringLiteral("no file"));
    EXPECT_EQ(runTask(memory->takeInStoredChanges()), SessionManager::StoredChanges::none);
    EXPECT_FALSE(memory->loadedDataVersion());
    SessionStoreWatch watch(memory);
}

} // namespace
} // namespace quillmar::sessions::tests
