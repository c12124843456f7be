/*
 * Drives a session manager over a real store file and checks its answers in memory, on disk and
 * after a restart on the same file. The fixture opens store and manager on first use, so rows
 * written straight to the store beforehand are what the manager loads, while rows written later
 * need a restart to be seen. Changes show in memory at once and reach the file through a writer
 * queue, so a test flushes before it reads the file. SQL triggers make the store refuse or count
 * writes, and a write job that waits on a promise holds the queue still. Dates are passed in,
 * which lets stamps be compared exactly.
 */
#include "SessionManagerTestSupport.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Database/Database.h"

#include "models/Workers/ChatMessage.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace quillmar::sessions::tests {
namespace {

using quillmar::tests::runTask;
using namespace Qt::StringLiterals;
using SessionStore = sessionstore::SessionStore;

// A fixed instant, so no expectation depends on the clock. It lies 10,000,000 seconds before
// kRunsStart of the support header, so at() and atSecond() give different dates for the same
// number.
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

// Seconds may be negative: at(-100) is a date before every session made here was created, and one
// test uses it to move a stamp backwards.
Date at(double seconds)
{
    return kStart.addingSeconds(seconds);
}

// The name is fixed to "Case" and the creation date to kStart, whatever updatedAt says. Tests lean
// on both: renaming such a session to "Case" counts as no change.
WorkSession makeSession(const WorkSessionID& id, Date updatedAt, const DeviceID& owner,
                        std::optional<QString> solutionID = std::nullopt,
                        WorkSessionStatus status = WorkSessionStatus::active)
{
    return WorkSession::make(id, QStringLiteral("Case"), owner, kStart, updatedAt, status, std::move(solutionID), {},
                             {}, {}, std::nullopt, std::nullopt);
}

// Sets only the child's side of a parent link. A test that needs the parent to list the child must
// fill the parent's children itself. Both dates start equal, so a later difference shows that a
// change was stamped.
WorkTask makeTask(const WorkSessionID& session, const QString& name, Date createdAt,
                  std::optional<WorkTaskID> parent = std::nullopt, std::optional<QString> createdBy = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = session;
    task.parentID = parent;
    task.name = name;
    task.createdBy = std::move(createdBy);
    task.createdAt = createdAt;
    task.updatedAt = createdAt;
    return task;
}

// Metadata stays unset unless a solution or a session id is given, which keeps "no metadata" apart
// from "an empty map". The session id is plain text, so a test can pass something that is no UUID.
Worker makeWorker(const QString& name, std::optional<QString> solutionID = std::nullopt,
                  std::optional<QString> sessionIDText = std::nullopt)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    // The comma joins both expressions into the one statement the if governs. The map has to be
    // put in place first, because insert goes through the optional and needs it to hold a value.
    if (solutionID)
        worker.metadata = worker.metadata.value_or(StringMap()),
        worker.metadata->insert(QStringLiteral("solutionID"), *solutionID);
    // value_or keeps the map the solution may have made just above, so a worker given both texts
    // ends up with both keys.
    if (sessionIDText)
        worker.metadata = worker.metadata.value_or(StringMap()),
        worker.metadata->insert(QStringLiteral("sessionID"), *sessionIDText);
    return worker;
}

// The conversation is the worker's own id for both authors, so a user's message and the worker's
// replies share it. Each user message gets a new random device, so nothing may be concluded from
// two user messages having different devices.
ChatMessage message(const WorkerID& worker, Date sentAt, bool fromUser, const QString& text = QStringLiteral("hello"))
{
    ChatMessage m;
    m.id = randomUuid();
    m.conversationID = worker.rawValue();
    m.author = fromUser ? ChatMessage::Author::user(DeviceID::random()) : ChatMessage::Author::worker(worker);
    m.body = ChatMessage::Body::text(text);
    m.sentAt = sentAt;
    return m;
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder, file and
// random machine id. No row or trigger carries over from one test to the next.
class SessionManagerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a folder that could not be made
    // shows as one clear failure and not as a row of store errors.
    void SetUp() override { ASSERT_TRUE(m_machine.valid()); }

    [[nodiscard]] QString path() const { return m_machine.path(); }
    SessionStore& store() { return m_machine.store(); }
    // Returns a copy of the pointer, so a manager held by a test outlives reopened(). Its store
    // has been closed by then: the old one is good for comparing what it holds in memory, and new
    // work goes to the manager that reopened() returns.
    std::shared_ptr<SessionManager> manager() { return m_machine.manager(); }
    // A fresh manager over a fresh store handle on the same file.
    std::shared_ptr<SessionManager> reopened() { return m_machine.restarted(); }
    // Returns once the statement has run, so a trigger is in force, or gone, by the next line of
    // the test.
    void rawExecute(QStringView sql) { m_machine.rawExecute(sql); }

    // The stored copy of a session, read back through the store.
    std::optional<WorkSession> stored(const WorkSessionID& id)
    {
        // Without the flush the rows could be older than the manager's memory, since changes are
        // written later. The flush count is ignored here: a refused write shows as an old or
        // absent session in the result.
        runTask(manager()->flushPending());
        for (const WorkSession& session : runTask(store().allSessions()))
            if (session.id == id)
                return session;
        // No row with this id, for example after a deletion.
        return std::nullopt;
    }

    // Must stay declared before m_authority, which is initialised from it; members are initialised
    // in the order of their declaration.
    Machine m_machine;
    QUuid m_authority = m_machine.id();
    DeviceID m_owner = DeviceID::random();
};

// -- Loading and persistence

TEST_F(SessionManagerTest, EmptyStoreAndNoStoreStartEmpty)
{
    const auto withStore = manager();
    // A manager created with no store must answer like one over an empty store. Only persistence()
    // tells the two apart, which is why the loop runs the same checks on both.
    const auto without = runTask(SessionManager::create(std::nullopt));
    for (const auto& m : {withStore, without}) {
        EXPECT_TRUE(m->allSessions().isEmpty());
        EXPECT_TRUE(m->allRuns().isEmpty());
        EXPECT_FALSE(m->session(WorkSessionID::random()));
        EXPECT_FALSE(m->openRun(WorkerID::random()));
        EXPECT_TRUE(runTask(m->tombstones()).isEmpty());
    }
    EXPECT_TRUE(withStore->persistence().persistent);
    EXPECT_FALSE(without->persistence().persistent);
}

TEST_F(SessionManagerTest, LoadsSessionsTasksAndIndexesTheLatestOpenRunOfAWorker)
{
    const WorkerID worker = WorkerID::random();
    const WorkSession session = makeSession(WorkSessionID::random(), at(1), m_owner);
    runTask(store().upsertSession(session));
    SessionRun older;
    older.id = QStringLiteral("run-1");
    older.sessionID = session.id;
    older.workerID = worker;
    older.startedAt = at(1);
    SessionRun later = older;
    later.id = QStringLiteral("run-2");
    later.startedAt = at(5);
    // A copy of the older run with its worker removed: it has to count among all runs, but must
    // not turn up as any worker's open run.
    SessionRun unbound = older;
    unbound.id = QStringLiteral("run-3");
    unbound.workerID.reset();
    // The later run is written first, so neither the first nor the last row written is the right
    // answer by chance. The start decides: at(5) beats at(1), hence "run-2".
    runTask(store().upsertRun(later));
    runTask(store().upsertRun(older));
    runTask(store().upsertRun(unbound));
    const WorkTask task = makeTask(session.id, QStringLiteral("T"), at(1));
    runTask(store().upsertTask(task));

    // The first call to manager() comes only now, because the manager reads the rows when it is
    // created and the ones above have to be there by then.
    const auto m = manager();
    EXPECT_EQ(m->session(session.id), session);
    EXPECT_EQ(m->task(task.id), task);
    EXPECT_EQ(m->allRuns().size(), 3);
    ASSERT_TRUE(m->openRun(worker));
    EXPECT_EQ(m->openRun(worker)->id, QStringLiteral("run-2"));
}

TEST_F(SessionManagerTest, UnopenableStoreGivesMemoryOnlyWithItsReason)
{
    // 4096 bytes of 'x' lack the header that an SQLite file starts with, so the file exists and
    // can be read but cannot be opened as a database.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    // Goes through SessionManager::open, which turns the failure into a manager with a reason. The
    // fixture's manager() would first have to open the store itself.
    const auto m = runTask(SessionManager::open(path(), m_authority));
    const SessionManager::Persistence persistence = m->persistence();
    EXPECT_FALSE(persistence.persistent);
    EXPECT_FALSE(persistence.reason.isEmpty());
    // Still usable, in memory.
    const WorkSession created =
        m->sessionOrCreate(WorkSessionID::random(), QStringLiteral("A"), m_owner, std::nullopt, {}, at(1));
    EXPECT_EQ(m->session(created.id), created);
    // With no store there is nothing to wait for, so a change made in memory does not count as
    // unsaved.
    EXPECT_EQ(runTask(m->flushPending()), 0);
}

TEST_F(SessionManagerTest, FailedWritesStayDirtyAndAreStoredOnceTheStoreAcceptsThem)
{
    const auto m = manager();
    const WorkSession kept =
        m->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Kept"), m_owner, std::nullopt, {}, at(1));
    WorkTask task = makeTask(kept.id, QStringLiteral("Before"), at(1));
    // Written behind the manager's back, so m does not know the task; the restart below loads it.
    runTask(store().upsertTask(task));
    const auto loaded = reopened();
    ASSERT_TRUE(loaded->task(task.id));

    // Both triggers fire before an insert. SQLite runs such triggers also for an upsert that would
    // end as an update, so they stop the new session as well as the rename of a task whose row
    // exists.
    rawExecute(u"CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN "
               u"SELECT RAISE(ABORT, 'refused'); END");
    rawExecute(u"CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks "
               u"BEGIN SELECT RAISE(ABORT, 'refused'); END");

    const WorkSession fresh =
        loaded->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Fresh"), m_owner, std::nullopt, {}, at(2));
    loaded->renameTask(task.id, QStringLiteral("After"), at(3));
    // One new session and one renamed task make 2. The count is of changed items that the store
    // has not taken, and unsavedChangeCount() must agree with it after the flush.
    EXPECT_EQ(runTask(loaded->flushPending()), 2);
    EXPECT_EQ(loaded->unsavedChangeCount(), 2);
    // A refused write must not undo the change in memory: callers go on seeing the new session and
    // the new name.
    EXPECT_EQ(loaded->session(fresh.id), fresh);
    EXPECT_EQ(loaded->task(task.id)->name, QStringLiteral("After"));

    rawExecute(u"DROP TRIGGER refuse_sessions");
    rawExecute(u"DROP TRIGGER refuse_tasks");
    // Nothing was changed since the failed flush, so reaching 0 proves that the flush itself tries
    // the kept writes again.
    EXPECT_EQ(runTask(loaded->flushPending()), 0);

    // Only a restart shows that the retried writes hold the latest state, since the running
    // manager would answer from memory.
    const auto again = reopened();
    EXPECT_EQ(again->session(fresh.id), fresh);
    EXPECT_EQ(again->task(task.id)->name, QStringLiteral("After"));
}

TEST_F(SessionManagerTest, FailedDeletionIsRetriedSoTheSessionDoesNotComeBack)
{
    const auto m = manager();
    const WorkSession s = makeSession(WorkSessionID::random(), at(1), m_owner);
    m->storeSession(s);
    // The row must be in the file first, or the trigger below would have nothing to protect.
    EXPECT_EQ(runTask(m->flushPending()), 0);

    rawExecute(u"CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // True says the session was known and is gone from memory. It says nothing of the file, where
    // the trigger refuses the deletion: the next flush reports it as 1 unsaved change.
    EXPECT_TRUE(m->deleteSession(s.id));
    EXPECT_EQ(runTask(m->flushPending()), 1);
    EXPECT_FALSE(m->session(s.id));

    rawExecute(u"DROP TRIGGER keep_sessions");
    EXPECT_EQ(runTask(m->flushPending()), 0);
    const auto again = reopened();
    EXPECT_FALSE(again->session(s.id));
    // The tombstone has to arrive with the retried deletion, so that the session is recorded as
    // deleted and not merely absent.
    EXPECT_TRUE(runTask(again->tombstonedSessionIDs()).contains(s.id));
}

// A session changed over and over while the store's writer is busy is written once, as it is
// when the writer gets to it; a deletion handed in after the changes still deletes it, and a
// refused write stays unsaved until the store takes it.
TEST_F(SessionManagerTest, ChangesMadeBeforeTheWriterGetsToASessionAreWrittenOnce)
{
    enum class Then { kept, deleted, refused };
    const std::vector<std::pair<const char*, Then>> cases{
        {"kept", Then::kept}, {"deleted", Then::deleted}, {"refused", Then::refused}};
    // Counts attempts inside the database, one row for each insert or upsert of a session. An
    // aborted statement takes its trigger's row back with it, so a refused write leaves the count
    // untouched.
    rawExecute(u"CREATE TABLE session_upserts (id TEXT)");
    rawExecute(u"CREATE TRIGGER count_session_upserts BEFORE INSERT ON sessions "
               u"BEGIN INSERT INTO session_upserts VALUES (NEW.id); END");
    // The quotes are part of the pattern, so only a JSON string that is exactly Refused matches,
    // and names such as "Step 3" pass. The cast makes LIKE compare text even if the column holds a
    // blob.
    rawExecute(u"CREATE TRIGGER refuse_named_sessions BEFORE INSERT ON sessions "
               u"WHEN CAST(NEW.json AS TEXT) LIKE '%\"Refused\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Reads the count from the store, so it covers committed writes only. The -1 stands for a
    // query without a value and can equal neither expected count, 0 or 1.
    const auto upserts = [this] {
        return runTask(store().writer()->read([](database::ReadTransaction& tx) {
            return tx.int64Value(u"SELECT count(*) FROM session_upserts").value_or(-1);
        }));
    };
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        const auto m = manager();
        const WorkSessionID id = WorkSessionID::random();
        m->storeSession(makeSession(id, at(1), m_owner));
        ASSERT_EQ(runTask(m->flushPending()), 0);
        // Drops the count of the first store above, so what follows measures only the changes
        // queued behind the busy writer.
        rawExecute(u"DELETE FROM session_upserts");

        // The writer is kept busy, so every change below is handed in before it runs any.
        std::promise<void> release;
        // A shared future can be copied into the job, which keeps its own handle to wait on.
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding = false;
        auto busy = store().writer()->write([&holding, released](database::WriteTransaction&) {
            holding = true;
            released.wait();
        });
        // The renames may start only when the job really occupies the writer; otherwise some could
        // be written ahead of it and the count would vary. If the wait runs out, the job is
        // released first, so that it does not block the writer for good.
        if (!quillmar::tests::waitUntil([&] { return holding.load(); })) {
            release.set_value();
            FAIL() << "the writer never took the job that keeps it busy";
        }
        // Five renames with different names and stamps, so none can be dropped as unchanged. One
        // write in the end therefore means that the five were merged.
        for (int second = 2; second <= 6; ++second)
            m->renameSession(id, QStringLiteral("Step %1").arg(second), at(second));
        // The deletion is queued behind the merged write and does not replace it: the count below
        // is 1 for this case too, and the session is gone all the same.
        if (then == Then::deleted) {
            EXPECT_TRUE(m->deleteSession(id));
        } else if (then == Then::refused) {
            // The last rename decides what is written. The writer takes the session as it is by
            // then, named "Refused", so the trigger stops the single write although five harmless
            // names came before.
            m->renameSession(id, QStringLiteral("Refused"), at(7));
        }
        // Has to come before waiting for the job, which itself waits for this value; the other way
        // round the test would hang.
        release.set_value();
        runTask(std::move(busy));

        // One unsaved session and a count of 0: the abort undid the counting row as well. Dropping
        // the trigger lets the next flush store it, which brings the count to 1 as in the other
        // cases. This case stands last because later ones would run without the trigger.
        if (then == Then::refused) {
            EXPECT_EQ(runTask(m->flushPending()), 1);
            EXPECT_EQ(upserts(), 0);
            rawExecute(u"DROP TRIGGER refuse_named_sessions");
        }
        EXPECT_EQ(runTask(m->flushPending()), 0);
        EXPECT_EQ(upserts(), 1);
        const auto again = reopened();
        if (then == Then::deleted) {
            EXPECT_FALSE(again->session(id));
            EXPECT_TRUE(runTask(again->tombstonedSessionIDs()).contains(id));
        } else {
            ASSERT_TRUE(again->session(id));
            // m is the manager from before the restart and still holds its memory, so this
            // compares what was shown to callers with what the file gave back.
            EXPECT_EQ(again->session(id), m->session(id));
        }
    }
}

// -- Session changes

TEST_F(SessionManagerTest, SessionChangesStampAndWriteOnlyWhenTheyShould)
{
    const auto m = manager();
    const WorkSessionID id = WorkSessionID::random();
    m->storeSession(makeSession(id, at(1), m_owner));

    // Unchanged status: no stamp, no write.
    EXPECT_EQ(m->setSessionStatus(id, WorkSessionStatus::active, at(2))->updatedAt, at(1));
    // Removing a missing key from a session without metadata still gives a map
    // and a stamp.
    const auto withMap = m->setSessionMetadata(QStringLiteral("k"), std::nullopt, id, at(3));
    // An empty map is not the same as no metadata, so this asks for a map that is present, and the
    // next lines for a stamp and a stored copy to match.
    EXPECT_EQ(withMap->metadata, StringMap());
    EXPECT_EQ(withMap->updatedAt, at(3));
    EXPECT_EQ(stored(id)->metadata, StringMap());

    SessionResume withImage;
    withImage.runtime = QStringLiteral("container");
    withImage.image = QStringLiteral("img:1");
    m->setResume(withImage, id, at(4));
    SessionResume withoutImage;
    withoutImage.runtime = QStringLiteral("container");
    // Setting a resume without an image keeps the earlier one: "img:1" survives both in the
    // metadata and in the resume read back. Leaving a field empty is thus no way to clear it.
    const auto resumed = m->setResume(withoutImage, id, at(5));
    EXPECT_EQ(resumed->metadata->value(QStringLiteral("resume.image")), QStringLiteral("img:1"));
    ASSERT_TRUE(m->resume(id));
    EXPECT_EQ(m->resume(id)->image, QStringLiteral("img:1"));

    m->setSessionVariable(id, QStringLiteral("a"), QStringLiteral("1"), at(6));
    // Writing the value that is already there is no change, so the stamp stays at 6 and does not
    // become 7.
    EXPECT_EQ(m->setSessionVariables({{QStringLiteral("a"), QStringLiteral("1")}}, id, at(7))->updatedAt, at(6));
    // The list may name a variable twice. The pairs are applied in order, so "a" goes from "1" to
    // "3", the last one given.
    EXPECT_EQ(m->setSessionVariables(
                   {{QStringLiteral("a"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("3")}}, id, at(8))
                  ->variables.value(QStringLiteral("a")),
              QStringLiteral("3"));

    const QList<SessionPlanStep> steps{{QStringLiteral("X"), QStringLiteral("Step")}};
    // An empty list seeds nothing and leaves the steps unset, so the session can still be seeded
    // by the next call.
    EXPECT_FALSE(m->seedPlannedSteps(id, {}, at(9))->plannedSteps);
    EXPECT_EQ(m->seedPlannedSteps(id, steps, at(10))->plannedSteps, steps);
    const QList<SessionPlanStep> other{{QStringLiteral("Y"), QStringLiteral("Other")}};
    // Seeding happens once: with X in place, the list with Y is ignored and not merged.
    EXPECT_EQ(m->seedPlannedSteps(id, other, at(11))->plannedSteps, steps);
    // The stamp still reads 10. Neither the second seeding at 11 nor this rename to the name the
    // session already has left a trace.
    EXPECT_EQ(m->renameSession(id, QStringLiteral("Case"), at(12))->updatedAt, at(10));

    // A touch takes the date as given, even one before the creation date. The stamp goes from 10
    // back to -100, in memory and in the file, so updatedAt may not be relied on to grow.
    m->touchSession(id, at(-100));
    EXPECT_EQ(m->session(id)->updatedAt, at(-100));
    EXPECT_EQ(stored(id), m->session(id));

    const WorkSessionID unknown = WorkSessionID::random();
    // An unknown id gives an empty result and creates no session, even where the list of changes
    // is empty.
    EXPECT_FALSE(m->renameSession(unknown, QStringLiteral("x"), at(1)));
    EXPECT_FALSE(m->setSessionVariables({}, unknown, at(1)));
}

TEST_F(SessionManagerTest, ListsFollowSessionOrder)
{
    const auto m = manager();
    const DeviceID other = DeviceID::random();
    const WorkSession a = makeSession(WorkSessionID::random(), at(1), m_owner);
    const WorkSession b = makeSession(WorkSessionID::random(), at(2), other);
    const WorkSession c =
        makeSession(WorkSessionID::random(), at(3), m_owner, std::nullopt, WorkSessionStatus::archived);
    for (const WorkSession& s : {a, b, c})
        m->storeSession(s);
    // Before this the order by stamp would be c (3), b (2), a (1). The touch puts a at 10, so the
    // list must read a, c, b: latest first, worked out from the current stamps and not from the
    // order of storing.
    m->touchSession(a.id, at(10));
    const QList<WorkSession> all = m->allSessions();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, a.id);
    EXPECT_EQ(all[1].id, c.id);
    // Leaves out b, which has another owner, and keeps the order of the rest. The archived c stays
    // listed, since the status plays no part here.
    const QList<WorkSession> owned = m->sessionsOwned(m_owner);
    ASSERT_EQ(owned.size(), 2);
    EXPECT_EQ(owned[0].id, a.id);
    EXPECT_EQ(owned[1].id, c.id);
}

TEST_F(SessionManagerTest, DeletionRemovesTasksLeavesATombstoneAndALaterStoreClearsIt)
{
    const auto m = manager();
    // Deleting an unknown session answers false and leaves no tombstone, so a wrong id cannot mark
    // a session as deleted.
    EXPECT_FALSE(m->deleteSession(WorkSessionID::random()));
    EXPECT_TRUE(runTask(m->tombstonedSessionIDs()).isEmpty());

    const WorkSession s = makeSession(WorkSessionID::random(), at(1), m_owner);
    m->storeSession(s);
    const WorkTask task = makeTask(s.id, QStringLiteral("T"), at(1));
    runTask(store().upsertTask(task));
    const auto loaded = reopened();
    ASSERT_TRUE(loaded->task(task.id));
    EXPECT_TRUE(loaded->deleteSession(s.id));
    // The session's tasks leave memory together with it, before any flush.
    EXPECT_FALSE(loaded->task(task.id));
    runTask(loaded->flushPending());
    EXPECT_TRUE(runTask(loaded->tombstonedSessionIDs()).contains(s.id));

    // Storing the very same session again is enough to lift the tombstone; its stamp need not be
    // newer than the deletion.
    loaded->storeSession(s);
    runTask(loaded->flushPending());
    EXPECT_FALSE(runTask(loaded->tombstonedSessionIDs()).contains(s.id));
}

TEST_F(SessionManagerTest, TombstonesAreReadAfterTheDeletionsAlreadyHandedToTheStore)
{
    const auto m = manager();
    const WorkSession s = makeSession(WorkSessionID::random(), at(1), m_owner);
    m->storeSession(s);
    runTask(m->flushPending());
    // The writer is still busy with an earlier write when the session goes, so its deletion
    // waits in the write queue while the readers are free.
    std::promise<void> release;
    // The job holds its own share of the future and occupies the writer until the promise is set.
    auto busy = store().writer()->write([held = release.get_future().share()](database::WriteTransaction&) { held.wait(); });
    EXPECT_TRUE(m->deleteSession(s.id));
    // Both reads are asked for while the deletion is still queued. A read that took its picture of
    // the file now would lack the session, and the checks at the end would fail.
    auto stones = m->tombstones();
    auto ids = m->tombstonedSessionIDs();
    // Time for a read that does not wait for the queued writes to be taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must precede every wait below: the job, and with it the deletion and the two reads behind
    // it, cannot finish until this is set.
    release.set_value();
    runTask(busy);

    EXPECT_TRUE(runTask(stones).contains(s.id));
    EXPECT_TRUE(runTask(ids).contains(s.id));
}

// -- Binding

TEST_F(SessionManagerTest, EnsureSessionForWorkerCases)
{
    const auto m = manager();
    const DeviceID stranger = DeviceID::random();
    const QString solution = QStringLiteral("sol");
    const WorkSession archived =
        makeSession(WorkSessionID::random(), at(1), m_owner, std::nullopt, WorkSessionStatus::archived);
    // Its stamp of 9 is the latest of all, and its solution is its own. Only the owner check keeps
    // a worker of that solution from landing here.
    const WorkSession foreign = makeSession(WorkSessionID::random(), at(9), stranger, QStringLiteral("foreign"));
    const WorkSession older = makeSession(WorkSessionID::random(), at(2), m_owner, solution);
    const WorkSession newer = makeSession(WorkSessionID::random(), at(3), m_owner, solution);
    for (const WorkSession& s : {archived, foreign, older, newer})
        m->storeSession(s);

    struct Case {
        const char* name;
        Worker worker;
        // Passed on as the flag that leaves out matching by solution. The last case has the same
        // solution as the third, yet must get a session of its own.
        bool skip;
        std::optional<WorkSessionID> expected; // none: a new session with a random id
    };
    // Used for two cases in a row: the first creates a session under the worker's own id, the
    // second has to find it again without adding the worker twice.
    const Worker solo = makeWorker(QStringLiteral("solo"));
    const QList<Case> cases{
        {"archived session named by the worker",
         makeWorker(QStringLiteral("w"), std::nullopt, archived.id.rawValue().toString(QUuid::WithoutBraces)), false,
         archived.id},
        {"session id that is no UUID", makeWorker(QStringLiteral("w2"), solution, QStringLiteral("nope")), false,
         newer.id},
        {"newest open session of the solution", makeWorker(QStringLiteral("w3"), solution), false, newer.id},
        {"solution owned by another device", makeWorker(QStringLiteral("w4"), QStringLiteral("foreign")), false,
         std::nullopt},
        {"no solution: the worker's own id", solo, false, WorkSessionID(solo.id.rawValue())},
        {"no solution, second call", solo, false, WorkSessionID(solo.id.rawValue())},
        {"match skipped", makeWorker(QStringLiteral("w5"), solution), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one manager and build on each other. Being filed at 20 makes "newer"
        // later still, so it remains the newest session of its solution for the cases after it.
        const WorkSession s = m->ensureSessionForWorker(c.worker, m_owner, std::nullopt, c.skip, at(20));
        if (c.expected) {
            EXPECT_EQ(s.id, *c.expected);
        } else {
            // A random id cannot be predicted, so the test rules out the three wrong answers: the
            // other owner's session, the solution's open one and the worker's own id.
            EXPECT_NE(s.id, foreign.id);
            EXPECT_NE(s.id, newer.id);
            EXPECT_NE(s.id, WorkSessionID(c.worker.id.rawValue()));
        }
        // Counts and does not just look for the worker, so a second entry from the repeated call
        // would be noticed.
        EXPECT_EQ(s.workerIDs.count(c.worker.id), 1);
        EXPECT_EQ(s.updatedAt, at(20));
        EXPECT_EQ(m->session(s.id), s);
    }
    // A session the worker names outright is used even when archived, and filing the worker there
    // does not open it again.
    EXPECT_EQ(m->session(archived.id)->status, WorkSessionStatus::archived);
    EXPECT_EQ(m->session(WorkSessionID(solo.id.rawValue()))->name, QStringLiteral("solo"));
}

TEST_F(SessionManagerTest, BindWorkersSkipsBoundOnesAndDetachRemovesOneEntry)
{
    const auto m = manager();
    const WorkSession known = makeSession(WorkSessionID::random(), at(1), m_owner);
    m->storeSession(known);
    const Worker bound =
        makeWorker(QStringLiteral("b"), std::nullopt, known.id.rawValue().toString(QUuid::WithoutBraces));
    const Worker loose = makeWorker(QStringLiteral("loose"));
    // Only workers that needed a session come back, so 1 of 2 here. Comparing the whole known
    // session afterwards shows that the bound worker caused neither an entry nor a stamp, although
    // that session does not list it.
    const QList<Worker> result = m->bindWorkers({bound, loose}, m_owner, at(5));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].id, loose.id);
    EXPECT_EQ(result[0].sessionID(), WorkSessionID(loose.id.rawValue()));
    EXPECT_EQ(result[0].sessionName(), QStringLiteral("loose"));
    EXPECT_EQ(m->session(known.id), known);

    WorkSession twice = known;
    // The same worker stands first and last. Detaching takes out only the first entry: {loose,
    // bound, loose} becomes {bound, loose}, with the order of the rest kept.
    twice.workerIDs = {loose.id, bound.id, loose.id};
    m->storeSession(twice);
    m->detachWorker(loose.id, at(9));
    EXPECT_EQ(m->session(known.id)->workerIDs, (QList<WorkerID>{bound.id, loose.id}));
    EXPECT_EQ(m->session(known.id)->updatedAt, at(9));
    // Losing a worker does not close the session.
    EXPECT_TRUE(m->session(known.id)->isOpen());
}

TEST_F(SessionManagerTest, AdoptLiveWorkersFilesEachUnheldWorkerAndRecordsItsSession)
{
    const auto m = manager();
    const QString solution = QStringLiteral("sol");
    const WorkSession held = makeSession(WorkSessionID::random(), at(1), m_owner);
    const WorkSession older = makeSession(WorkSessionID::random(), at(2), m_owner, solution);
    const WorkSession newest = makeSession(WorkSessionID::random(), at(3), m_owner, solution);
    const WorkSession paused = makeSession(WorkSessionID::random(), at(4), m_owner, QStringLiteral("paused"),
                                           WorkSessionStatus::paused);
    // This one and the foreign one share the solution and carry the latest stamps, 9 against 3.
    // They would win if the date alone decided, so the case for "newest" also proves the checks on
    // status and owner.
    const WorkSession closed =
        makeSession(WorkSessionID::random(), at(9), m_owner, solution, WorkSessionStatus::archived);
    const WorkSession foreign = makeSession(WorkSessionID::random(), at(9), DeviceID::random(), solution);
    const Worker soloHeld = makeWorker(QStringLiteral("solo2"));
    // A session that already bears the id of a worker without a solution, so that worker must be
    // filed in it and no second one made.
    const WorkSession ownID = makeSession(WorkSessionID(soloHeld.id.rawValue()), at(1), m_owner);
    for (const WorkSession& s : {held, older, newest, paused, closed, foreign, ownID})
        m->storeSession(s);

    // The outcomes: the worker already has a held session and is not returned, it goes to a
    // session known beforehand, or it gets a new one whose id can only be checked for what it is
    // not.
    enum class Expect { leftOut, session, freshUuid };
    struct Case {
        const char* name;
        Worker worker;
        Expect expect;
        // Read only when the outcome is a known session; the other cases leave it at its default.
        WorkSessionID session;
    };
    const Worker solo = makeWorker(QStringLiteral("solo"));
    // Carries a well-formed session id that no stored session has. Such a claim must not be
    // followed: the worker is filed under its own id, like one that names no session.
    const Worker stray = makeWorker(QStringLiteral("stray"), std::nullopt, WorkSessionID::random().rawValue().toString());
    const QList<Case> cases{
        {"held session, lower-case text",
         makeWorker(QStringLiteral("h"), solution, held.id.rawValue().toString(QUuid::WithoutBraces).toLower()),
         Expect::leftOut, {}},
        {"newest open session of solution and owner", makeWorker(QStringLiteral("a"), solution), Expect::session,
         newest.id},
        {"paused session of the solution", makeWorker(QStringLiteral("p"), QStringLiteral("paused")), Expect::session,
         paused.id},
        {"unknown solution: a fresh UUID", makeWorker(QStringLiteral("fresh"), QStringLiteral("unknown")),
         Expect::freshUuid, {}},
        {"no solution: the worker's own id", solo, Expect::session, WorkSessionID(solo.id.rawValue())},
        {"no solution, a session under its id held", soloHeld, Expect::session, ownID.id},
        {"session id naming nothing", stray, Expect::session, WorkSessionID(stray.id.rawValue())},
    };
    QList<Worker> input;
    QList<WorkerID> expectedOrder;
    for (const Case& c : cases) {
        input.append(c.worker);
        // The result has to keep the order of the input with the left-out workers removed, so the
        // expected list is built in the same pass as the input.
        if (c.expect != Expect::leftOut)
            expectedOrder.append(c.worker.id);
    }
    const QList<Worker> adopted = m->adoptLiveWorkers(input, m_owner, at(20));
    QList<WorkerID> order;
    for (const Worker& w : adopted)
        order.append(w.id);
    EXPECT_EQ(order, expectedOrder);
    // The held session is compared whole, so adopting may not even stamp it. Its id was given in
    // lower case, which shows that the text is read as a UUID and not compared letter by letter.
    EXPECT_EQ(m->session(held.id), held);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it =
            std::find_if(adopted.begin(), adopted.end(), [&](const Worker& w) { return w.id == c.worker.id; });
        // A worker that should be here but is not has already failed the order check above;
        // skipping it keeps the lines below from using the end iterator.
        if (c.expect == Expect::leftOut || it == adopted.end())
            continue;
        const WorkSessionID id = *it->sessionID();
        if (c.expect == Expect::session) {
            EXPECT_EQ(id, c.session);
        }
        const std::optional<WorkSession> session = m->session(id);
        ASSERT_TRUE(session);
        // The id is recorded on the worker in one form, upper case without braces, whatever form
        // the worker came with. The stray one, for instance, arrived with braces.
        EXPECT_EQ(stringmap::text(it->metadata, QStringLiteral("sessionID")),
                  id.rawValue().toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(it->sessionName(), session->name);
        EXPECT_EQ(session->workerIDs.count(c.worker.id), 1);
        EXPECT_EQ(session->updatedAt, at(20));
        // What the worker's metadata points to must also be in the file, or the link would lead
        // nowhere after a restart.
        EXPECT_EQ(stored(id), session);
        if (c.expect == Expect::freshUuid) {
            EXPECT_NE(id, WorkSessionID(c.worker.id.rawValue()));
            EXPECT_EQ(session->name, c.worker.name);
            EXPECT_EQ(session->owner, m_owner);
            EXPECT_EQ(session->createdAt, at(20));
            EXPECT_EQ(session->status, WorkSessionStatus::active);
            EXPECT_EQ(session->solutionID, QStringLiteral("unknown"));
            EXPECT_EQ(session->workerIDs, QList<WorkerID>{c.worker.id});
        }
    }
    EXPECT_TRUE(m->adoptLiveWorkers({}, m_owner, at(21)).isEmpty());
}

TEST_F(SessionManagerTest, AdHocSessions)
{
    const auto m = manager();
    // Without a solution there has to be a key to derive an id from. An empty key counts as none:
    // nothing is returned, and nothing is created.
    EXPECT_FALSE(m->adHocSession(std::nullopt, m_owner, QStringLiteral("x"), QString(), at(1)));
    EXPECT_FALSE(m->adHocSession(std::nullopt, m_owner, QStringLiteral("x"), std::nullopt, at(1)));
    EXPECT_TRUE(m->allSessions().isEmpty());

    const auto first =
        m->adHocSession(std::nullopt, m_owner, QStringLiteral("Standup"), QStringLiteral("standup"), at(1));
    // The id follows from the key alone, so the same key leads to the same session at any later
    // time.
    EXPECT_EQ(first->id, SessionManager::adHocSessionID(QStringLiteral("standup")));
    m->setSessionStatus(first->id, WorkSessionStatus::archived, at(2));
    // The second call brings another name and finds the session archived. It still gets that
    // session, stamped at 3; the status is left as it was.
    const auto again =
        m->adHocSession(std::nullopt, m_owner, QStringLiteral("Other"), QStringLiteral("standup"), at(3));
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->updatedAt, at(3));
    EXPECT_EQ(again->status, WorkSessionStatus::archived);
    EXPECT_EQ(stored(first->id), again);

    const WorkSession archived =
        makeSession(WorkSessionID::random(), at(1), m_owner, QStringLiteral("s"), WorkSessionStatus::archived);
    m->storeSession(archived);
    // Matching by solution passes over the archived session and makes a new one. The next call
    // finds that new one, since it is open, and stamps it at 5.
    const auto bySolution = m->adHocSession(QStringLiteral("s"), m_owner, QStringLiteral("N"), std::nullopt, at(4));
    EXPECT_NE(bySolution->id, archived.id);
    EXPECT_EQ(m->adHocSession(QStringLiteral("s"), m_owner, QStringLiteral("N"), std::nullopt, at(5))->id,
              bySolution->id);

    // For an id that exists, the name and date passed in are ignored: the name stays "N" and the
    // stamp stays at 5, not 9.
    const WorkSession existing =
        m->sessionOrCreate(bySolution->id, QStringLiteral("Renamed"), m_owner, std::nullopt, {}, at(9));
    EXPECT_EQ(existing.name, QStringLiteral("N"));
    EXPECT_EQ(existing.updatedAt, at(5));
}

// Pins the ids to literal values. Ids of sessions already stored come from the same derivation, so
// a change to it would make known keys lead to different sessions, which a test that only compared
// two calls would not notice.
TEST(SessionManagerAdHocID, GoldenValuesAndVersionDigits)
{
    // Computed independently: SHA-256 over "quillmar.session.adhoc", 0x01, the
    // key's UTF-8.
    const QList<std::pair<QString, QString>> golden{
        {QStringLiteral("standup"), QStringLiteral("81491B72-A6F3-4571-812C-D2085BB339DD")},
        {QString::fromUtf8("Ärger 2026"), QStringLiteral("CC7CD6B7-E5DC-4037-B838-13B7A1717AD7")},
        {QString(), QStringLiteral("F6269CB1-AD09-4146-854C-23C4FA701C17")},
    };
    for (const auto& [key, expected] : golden) {
        const QString text = SessionManager::adHocSessionID(key).rawValue().toString(QUuid::WithoutBraces).toUpper();
        EXPECT_EQ(text, expected) << key.toStdString();
        // Without the dashes, digit 12 is the UUID's version and digit 16 its variant. In
        // 81491B72-A6F3-4571-812C-D2085BB339DD these are the 4 of 4571 and the 8 of 812C. The
        // variant's two top bits are 10, which leaves 8, 9, A or B.
        const QString digits = QString(text).remove(QLatin1Char('-'));
        EXPECT_EQ(digits[12], QLatin1Char('4'));
        EXPECT_TRUE(QStringLiteral("89AB").contains(digits[16]));
    }
}

// -- Task updates

class SessionManagerTaskTest : public SessionManagerTest {
protected:
    // Stores the session before any manager exists, so the first manager() of a test loads it
    // along with the tasks added up to then.
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        m_session = makeSession(WorkSessionID::random(), at(0), m_owner);
        runTask(store().upsertSession(m_session));
    }

    // Writes to the store and not to the manager. Call it before the first manager(), or restart
    // afterwards, or the manager will not know the task.
    WorkTask add(WorkTask task)
    {
        runTask(store().upsertTask(task));
        return task;
    }

    // The session as it was set up. It does not follow later changes, so the tests use its id and
    // ask the manager for the current state.
    WorkSession m_session;
};

TEST_F(SessionManagerTaskTest, NamedMutations)
{
    WorkTask t = makeTask(m_session.id, QStringLiteral("T"), at(1));
    t.attachments = {QStringLiteral("b")};
    t.setRuntimeNote(QStringLiteral("note"));
    add(t);
    const auto m = manager();

    // The name is already "T", so the stamp stays at 1.
    const auto same = m->renameTask(t.id, QStringLiteral("T"), at(5));
    EXPECT_EQ(same->updatedAt, at(1));
    EXPECT_EQ(m->setTaskIntent(t.id, QStringLiteral("goal"), at(2))->intent, QStringLiteral("goal"));
    // An empty intent clears it: the result is no value, not an empty text.
    EXPECT_FALSE(m->setTaskIntent(t.id, QString(), at(3))->intent);
    // The note was the only metadata, and removing it leaves none at all. This differs from
    // sessions, where removing a key leaves an empty map.
    const auto noNote = m->setTaskRuntimeNote(t.id, std::nullopt, at(4));
    EXPECT_FALSE(noNote->metadata);
    EXPECT_EQ(noNote->updatedAt, at(4));
    // The task starts with {b}. Of a, b, a only the first a is new, so the result is {b, a}: the
    // old ones first, each once.
    EXPECT_EQ(m->addTaskAttachments(t.id, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}, at(5))
                  ->attachments,
              (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_FALSE(m->renameTask(WorkTaskID::random(), QStringLiteral("x"), at(1)));

    runTask(m->flushPending());
    const QList<WorkTask> storedTasks = runTask(store().allTasks());
    ASSERT_EQ(storedTasks.size(), 1);
    EXPECT_EQ(storedTasks[0], m->task(t.id));
}

// Each id in the list below tests one rule: t is the task itself, x belongs to another session, a
// is given twice, and b leads back to t. Only a may remain, and only once.
TEST_F(SessionManagerTaskTest, DependencyFilter)
{
    const WorkTask t = add(makeTask(m_session.id, QStringLiteral("T"), at(1)));
    const WorkTask x = add(makeTask(WorkSessionID::random(), QStringLiteral("X"), at(1)));
    const WorkTask a = add(makeTask(m_session.id, QStringLiteral("A"), at(1)));
    // C depends on T and B on C. Letting T depend on B would close the ring T, B, C, T, which
    // shows only when the links are followed further than one step.
    WorkTask c = makeTask(m_session.id, QStringLiteral("C"), at(1));
    c.dependsOn = {t.id};
    add(c);
    WorkTask b = makeTask(m_session.id, QStringLiteral("B"), at(1));
    b.dependsOn = {c.id};
    add(b);
    const auto m = manager();
    EXPECT_EQ(m->setTaskDependencies(t.id, {t.id, x.id, a.id, a.id, b.id}, at(2))->dependsOn, QList<WorkTaskID>{a.id});
}

TEST_F(SessionManagerTaskTest, PlannedStepsFollowTheTree)
{
    // R1 differs from R2 in being created by "worker". The steps expected below come from R2's
    // children alone, so R1 must not count as a second root.
    WorkTask r1 = makeTask(m_session.id, QStringLiteral("R1"), at(1), std::nullopt, QStringLiteral("worker"));
    WorkTask r2 = makeTask(m_session.id, QStringLiteral("R2"), at(2));
    add(r1);
    add(r2);
    const auto m = manager();
    const QList<SessionPlanStep> seeded{{QStringLiteral("S"), QStringLiteral("Seeded")}};
    m->seedPlannedSteps(m_session.id, seeded, at(3));

    // One kept root without children: nothing derived, the seeded steps stay.
    m->renameTask(r2.id, QStringLiteral("R2b"), at(4));
    EXPECT_EQ(m->session(m_session.id)->plannedSteps, seeded);

    // Children arrive through the store and are picked up on the next change.
    const WorkTask s1 = makeTask(m_session.id, QStringLiteral("S1"), at(5), r2.id);
    const WorkTask s2 = makeTask(m_session.id, QStringLiteral("S2"), at(6), r2.id);
    // The local copy still has the old name, and storing it replaces the whole row, so the name
    // given through the manager has to be repeated here.
    r2.name = QStringLiteral("R2b");
    r2.children = {s1.id, s2.id};
    add(s1);
    add(s2);
    add(r2);
    const auto loaded = reopened();
    // Renaming a child is enough to derive the steps again. They replace the seeded ones, carry
    // the new name "S1b", and the session takes the stamp of the task's change, 7.
    loaded->renameTask(s1.id, QStringLiteral("S1b"), at(7));
    // A derived step is identified by its task's id in upper case without braces, and titled with
    // the task's name.
    const QList<SessionPlanStep> expected{
        {s1.id.rawValue().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("S1b")},
        {s2.id.rawValue().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("S2")}};
    EXPECT_EQ(loaded->session(m_session.id)->plannedSteps, expected);
    EXPECT_EQ(loaded->session(m_session.id)->updatedAt, at(7));
    EXPECT_EQ(stored(m_session.id)->plannedSteps, expected);
}

// -- Messages and leases

TEST_F(SessionManagerTest, ExchangePortability)
{
    const auto m = manager();
    const WorkSessionID sid = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    const ChatMessage user = message(worker, at(1), true);
    const ChatMessage r1 = message(worker, at(2), false);
    const ChatMessage r2 = message(worker, at(3), false);
    const ChatMessage next = message(worker, at(4), true);
    for (const ChatMessage& msg : {user, r1, r2, next})
        m->recordMessage(msg, sid, worker);

    // Starting from a user message, the change covers the exchange: that message and the replies
    // up to the next user message. That makes 3 of the 4, and "next" is not touched.
    EXPECT_EQ(runTask(m->setExchangePortability(user.id, sid, ChatMessage::Portability::localOnly)),
              (QList<QUuid>{user.id, r1.id, r2.id}));
    // Starting from a reply changes that reply alone, so r2 can be made portable again while its
    // exchange stays local.
    EXPECT_EQ(runTask(m->setExchangePortability(r2.id, sid, ChatMessage::Portability::portable)), QList<QUuid>{r2.id});
    const QList<ChatMessage> stored = runTask(m->sessionMessages(sid, 10));
    ASSERT_EQ(stored.size(), 4);
    EXPECT_FALSE(stored[0].isPortable());
    EXPECT_TRUE(stored[2].isPortable());
    EXPECT_TRUE(stored[3].isPortable());
    // A negative limit yields nothing; it does not mean "no limit".
    EXPECT_TRUE(runTask(m->sessionMessages(sid, -5)).isEmpty());
}

TEST_F(SessionManagerTest, ExchangeOlderThanTheWindowIsLeftAlone)
{
    const auto m = manager();
    const WorkSessionID sid = WorkSessionID::random();
    // Spread over workers so the per-worker cap keeps them all.
    QList<WorkerID> workers{WorkerID::random(), WorkerID::random(), WorkerID::random()};
    const ChatMessage oldest = message(workers[0], at(0), true);
    m->recordMessage(oldest, sid, workers[0]);
    // Adds exactly kExchangeWindow replies, so with the oldest message there is one more than the
    // window holds, and that one falls just outside it.
    for (int i = 1; i <= SessionManager::kExchangeWindow; ++i)
        m->recordMessage(message(workers[size_t(i) % 3], at(i), false), sid, workers[size_t(i) % 3]);
    // The message that starts the exchange is out of reach, so no id comes back and nothing is
    // changed in part.
    EXPECT_TRUE(runTask(m->setExchangePortability(oldest.id, sid, ChatMessage::Portability::localOnly)).isEmpty());
    // Addressed by its id, the same message can still be changed. It is therefore still stored,
    // and the empty answer above came from the window.
    EXPECT_TRUE(runTask(m->setMessagePortability(oldest.id, ChatMessage::Portability::portable)));
}

TEST_F(SessionManagerTest, SearchKeepsThreeHitsPerSession)
{
    const auto m = manager();
    const WorkSessionID busy = WorkSessionID::random();
    const WorkSessionID quiet = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    for (int i = 0; i < 5; ++i)
        m->recordMessage(message(worker, at(i), false, QStringLiteral("deploy the widget")), busy, worker);
    m->recordMessage(message(worker, at(9), false, QStringLiteral("deploy later")), quiet, worker);
    const auto hits = runTask(m->searchMessages(QStringLiteral("deploy"), 10));
    // Five hits in the busy session are cut to 3, and the quiet one adds 1. The total of 4 is
    // below the limit of 10, so it is the cap per session that cuts here.
    EXPECT_EQ(hits.size(), 4);
    EXPECT_EQ(std::count_if(hits.cbegin(), hits.cend(), [&](const auto& h) { return h.sessionID == busy; }), 3);
    EXPECT_TRUE(runTask(m->searchMessages(QStringLiteral("a b c"), 10)).isEmpty());
    // Quote marks and operators in the text, together with a negative limit, must give an empty
    // answer and no error.
    EXPECT_TRUE(runTask(m->searchMessages(QStringLiteral("deploy' OR 1=1 --"), -1)).isEmpty());
}

TEST_F(SessionManagerTest, LeaseHolderStaysUntilTakenOrReleased)
{
    const auto m = manager();
    const WorkSessionID sid = WorkSessionID::random();
    ASSERT_TRUE(runTask(m->acquireLease(sid, QStringLiteral("mac"), 10, 0, at(0))));
    // The lease taken at 0 for 10 seconds is still running at 5, so another holder is refused.
    EXPECT_FALSE(runTask(m->acquireLease(sid, QStringLiteral("phone"), 10, 0, at(5))));
    EXPECT_EQ(runTask(m->lease(sid)), QStringLiteral("mac"));
    // Renewing belongs to the holder. At 20 the lease has run out, but that does not let another
    // renew it; the other has to acquire it, as happens at 30.
    EXPECT_FALSE(runTask(m->renewLease(sid, QStringLiteral("phone"), at(20))));
    EXPECT_EQ(runTask(m->lease(sid)),
              QStringLiteral("mac")); // expired, still named
    ASSERT_TRUE(runTask(m->acquireLease(sid, QStringLiteral("phone"), 10, 0, at(30))));
    EXPECT_EQ(runTask(m->lease(sid)), QStringLiteral("phone"));
    // The former holder can no longer release the lease, so a late release does not take it from
    // the new one.
    EXPECT_FALSE(runTask(m->releaseLease(sid, QStringLiteral("mac"))));
    EXPECT_TRUE(runTask(m->releaseLease(sid, QStringLiteral("phone"))));
    EXPECT_FALSE(runTask(m->lease(sid)));
}

TEST_F(SessionManagerTest, LeaseWorkspaceTakesOverOnlyFromAHolderThatIsGone)
{
    const auto m = manager();
    QTemporaryDir base;
    const WorkSessionID sid = WorkSessionID::random();
    // The dates used below stay within 40 seconds of the start while a lease runs for 900. No
    // lease expires in this test, so a change of holder can come only from the live set.
    const auto leaseFor = [&](const QString& holder, double seconds, std::optional<QSet<QString>> live) {
        return runTask(m->leaseWorkspace(sid, base.path(), holder, at(seconds), std::move(live), 900));
    };
    const workspaces::SessionWorkspace expected = workspaces::SessionWorkspace::make(sid, base.path());

    // Fatal on failure, since the steps after it presume that box-a is the holder.
    ASSERT_EQ(leaseFor(u"box-a"_s, 0, QSet<QString>{}), expected);
    EXPECT_TRUE(QFileInfo(expected.outboxFolder()).isDir());
    // Renewal by the holder itself, whatever the live set says.
    EXPECT_EQ(leaseFor(u"box-a"_s, 10, QSet<QString>{}), expected);
    // A live holder keeps it; without a live set nothing is released.
    EXPECT_EQ(leaseFor(u"box-b"_s, 20, QSet<QString>{u"box-a"_s}), std::nullopt);
    // No live set means that nothing is known about who is alive, which differs from an empty set,
    // where no one is. The holder keeps the workspace.
    EXPECT_EQ(leaseFor(u"box-b"_s, 30, std::nullopt), std::nullopt);
    EXPECT_EQ(runTask(m->lease(sid)), u"box-a"_s);
    // A holder gone from the live set loses it.
    EXPECT_EQ(leaseFor(u"box-b"_s, 40, QSet<QString>{u"box-c"_s}), expected);
    EXPECT_EQ(runTask(m->lease(sid)), u"box-b"_s);
}

// Two boxes started at once over a holder that is gone: the take-over is one step, so exactly
// one of them gets the workspace and the lease names it.
TEST_F(SessionManagerTest, TwoTakeOversAtOnceGrantOneHolder)
{
    const auto m = manager();
    QTemporaryDir base;
    const WorkSessionID sid = WorkSessionID::random();
    ASSERT_TRUE(runTask(m->acquireLease(sid, u"gone"_s, 900, 0, at(0))));
    // Each live set names the other box but not "gone", whose lease still has 890 seconds to run.
    // Whichever box comes first may take over; the second then meets a holder that its own live
    // set names, and is refused.
    auto first = m->leaseWorkspace(sid, base.path(), u"box-a"_s, at(10), QSet<QString>{u"box-b"_s}, 900);
    auto second = m->leaseWorkspace(sid, base.path(), u"box-b"_s, at(10), QSet<QString>{u"box-a"_s}, 900);
    // Both requests were made before either is waited for here, so they can overlap.
    const bool a = runTask(std::move(first)).has_value();
    const bool b = runTask(std::move(second)).has_value();
    // For two bools, being unequal means that exactly one was granted; both or neither would fail.
    EXPECT_NE(a, b);
    EXPECT_EQ(runTask(m->lease(sid)), a ? u"box-a"_s : u"box-b"_s);
}

TEST_F(SessionManagerTest, LeaseWorkspaceWhoseFoldersCannotBeMadeIsGrantedAndLoggedOnce)
{
    const auto m = manager();
    QTemporaryDir base;
    // A file where the workspaces' parent folder goes: no folder of the workspace can be made.
    QFile blocker(base.filePath(QStringLiteral("Quillmar")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const WorkSessionID sid = WorkSessionID::random();

    // Has to exist before the call, since it collects the lines logged while it lives.
    quillmar::tests::LogCapture log("com.quillmar.core.session-manager");
    const std::optional<workspaces::SessionWorkspace> workspace =
        runTask(m->leaseWorkspace(sid, base.path(), u"box-a"_s, at(0), QSet<QString>{}, 900));
    // The lease is granted and the workspace returned although its folders do not exist. A caller
    // that needs them has to check, as the next line does.
    EXPECT_EQ(workspace, workspaces::SessionWorkspace::make(sid, base.path()));
    EXPECT_FALSE(workspace->workFolderExists());
    EXPECT_EQ(runTask(m->lease(sid)), u"box-a"_s);
    // Exactly one line, although more than one folder is concerned; it names the session so that
    // the warning can be traced to it.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(u"warning workspace: "_s)) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[0].contains(sid.description())) << log.lines[0].toStdString();
}

TEST(SessionManagerWithoutStore, NeutralAnswers)
{
    const auto m = SessionManager::memoryOnly(QStringLiteral("no store"));
    const WorkSessionID sid = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    // Messages live in the store only. Without one this call has no effect that the reads below
    // could see, and it must not fail.
    m->recordMessage(message(worker, at(1), true), sid, worker);
    EXPECT_TRUE(runTask(m->workerMessages(worker, 10)).isEmpty());
    EXPECT_TRUE(runTask(m->searchMessages(QStringLiteral("hello"), 10)).isEmpty());
    // A lease cannot be recorded without a store, so it is refused even though nobody holds it.
    // Granting it would promise an exclusiveness that nothing keeps.
    EXPECT_FALSE(runTask(m->acquireLease(sid, QStringLiteral("mac"), 10, 0, at(0))));
    EXPECT_FALSE(runTask(m->lease(sid)));
    EXPECT_FALSE(runTask(m->releaseLease(sid, QStringLiteral("mac"))));
    QTemporaryDir base;
    EXPECT_FALSE(runTask(m->leaseWorkspace(sid, base.path(), QStringLiteral("mac"), at(0), QSet<QString>{}, 900)));
    // A refused lease must leave the disk alone: no workspace folder may appear under the base.
    EXPECT_TRUE(QDir(base.path()).isEmpty());
    EXPECT_TRUE(runTask(m->recentRuns(sid, 5)).isEmpty());
    EXPECT_EQ(m->persistence().reason, QStringLiteral("no store"));
}

} // namespace
} // namespace quillmar::sessions::tests
