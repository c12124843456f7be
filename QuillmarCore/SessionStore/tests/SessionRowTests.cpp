/*
 * Checks the session rows a store writes, replaces, deletes and wipes. The fixture gives a session
 * one row in each of seven tables, partly through the store and partly by plain SQL, and can then
 * count what is left of them. Reads through the store show decoded records, while reads through
 * the raw connection show the columns beneath. The deletion and wipe tests fill first, act once,
 * and then look at rows, message search, tombstones and approvals in turn.
 */
#include "models/Sessions/SessionLease.h"
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/WorkTask.h"

#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include <gmock/gmock.h>

namespace quillmar::sessionstore::tests {
namespace {

// The session is optional because an approval may belong to no session. Approvals stand outside
// the session tables and are expected to outlive both deletion and a wipe.
PendingApprovalRecord approval(const WorkerID& worker, std::optional<WorkSessionID> session)
{
    PendingApprovalRecord record;
    record.request.id = randomUuid();
    record.request.workerID = worker;
    record.sessionID = session;
    return record;
}

class SessionRows : public SessionStoreTest {
protected:
    // One session with a row in every table that deletion and wiping touch.
    void fill(const WorkSessionID& id, const WorkerID& worker, const QString& word)
    {
        runTask(store().upsertSession(session(id, at(1))));
        WorkTask task;
        task.id = WorkTaskID::random();
        task.sessionID = id;
        task.name = word;
        task.createdAt = at(1);
        task.updatedAt = at(1);
        runTask(store().upsertTask(task));
        SessionRun run;
        run.id = randomUuid().toString(QUuid::WithoutBraces);
        run.sessionID = id;
        run.startedAt = at(1);
        runTask(store().upsertRun(run));
        runTask(store().appendMessage(message(worker, word, at(2)), id, worker));
        // The lease must be granted, as nobody holds the new session yet. A failure here leaves
        // only this helper, so the rows below would be absent and the total would fall short of 7.
        ASSERT_TRUE(runTask(store().acquireLease(id, QStringLiteral("desk"), 60, 0, at(1))));
        rawExecute(u"INSERT INTO session_checkpoints (sessionID, runID, step, at) VALUES (?, ?, 'trigger', ?)",
                   {id, run.id, at(1)});
        // The tenure names the same authority that the fixture's store was opened with.
        rawExecute(u"INSERT INTO session_tenures (id, sessionID, authority, startedAt, entry, chainIndex)"
                   u" VALUES (?, ?, ?, ?, 'genesis', 0)",
                   {randomUuid(), id, m_authority, at(1)});
    }

    // Adds up the session's rows over seven tables through the raw connection: 7 after one fill(),
    // and 0 only when every one of them is empty. Approvals and tombstones are not counted.
    std::int64_t rowsOf(const WorkSessionID& id)
    {
        return raw().read([id](database::ReadTransaction& tx) {
            std::int64_t total = 0;
            for (const char16_t* sql : {u"SELECT COUNT(*) FROM sessions WHERE id = ?",
                                        u"SELECT COUNT(*) FROM session_tasks WHERE sessionID = ?",
                                        u"SELECT COUNT(*) FROM session_runs WHERE sessionID = ?",
                                        u"SELECT COUNT(*) FROM session_messages WHERE sessionID = ?",
                                        u"SELECT COUNT(*) FROM session_leases WHERE sessionID = ?",
                                        u"SELECT COUNT(*) FROM session_checkpoints WHERE sessionID = ?",
                                        u"SELECT COUNT(*) FROM session_tenures WHERE sessionID = ?"})
                total += tx.int64Value(QStringView(sql), {id}).value_or(0);
            return total;
        });
    }
};

TEST_F(SessionRows, UpsertKeepsTheFirstCreatedAtAndReplacesEveryOtherColumn)
{
    const WorkSessionID id = WorkSessionID::random();
    WorkSession first = session(id, at(10), QStringLiteral("First"));
    first.solutionID = QStringLiteral("solution-a");
    runTask(store().upsertSession(first));

    // A copy keeps the id, so the second upsert meets the first row instead of adding one.
    WorkSession second = first;
    second.name = QStringLiteral("Second");
    // Even an earlier creation time must not replace the stored one; the column is expected to
    // stay at kStart.
    second.createdAt = at(-100);
    second.updatedAt = at(20);
    second.status = WorkSessionStatus::archived;
    second.solutionID.reset();
    second.owner = DeviceID::random();
    runTask(store().upsertSession(second));

    struct Row {
        QString owner, status;
        bool solutionNull;
        QString createdAt, updatedAt;
    };
    const Row row = raw().read([](database::ReadTransaction& tx) {
        // No WHERE is needed, as the table holds a single session. The values are copied into Row
        // because the statement belongs to the read transaction.
        database::Statement s = tx.query(u"SELECT owner, status, solutionID, createdAt, updatedAt FROM sessions");
        EXPECT_TRUE(s.step());
        return Row{s.text(0), s.text(1), s.isNull(2), s.text(3), s.text(4)};
    });
    EXPECT_EQ(row.owner, second.owner.description());
    EXPECT_EQ(row.status, QStringLiteral("archived"));
    EXPECT_TRUE(row.solutionNull);
    EXPECT_EQ(row.createdAt, storeText(kStart));
    EXPECT_EQ(row.updatedAt, storeText(at(20)));
    // The record read back equals the second version although the createdAt column still holds the
    // first time.
    EXPECT_EQ(runTask(store().allSessions()), QList<WorkSession>{second});
}

TEST_F(SessionRows, AllSessionsAreNewestFirstAndRowsThatDoNotDecodeAreLeftOut)
{
    const WorkSession older = session(WorkSessionID::random(), at(1));
    const WorkSession newer = session(WorkSessionID::random(), at(2));
    runTask(store().upsertSession(older));
    runTask(store().upsertSession(newer));
    // The planted row has the latest updatedAt, at(3), so it would lead the list if it were
    // returned. Its JSON has a number as the id and can't be decoded; that costs this row alone
    // and not the whole read.
    rawExecute(u"INSERT INTO sessions (id, owner, status, createdAt, updatedAt, json) VALUES (?, ?, 'active', ?, ?, ?)",
               {randomUuid(), randomUuid(), at(0), at(3), QByteArray("{\"id\": 7}")});
    EXPECT_EQ(runTask(store().allSessions()), (QList<WorkSession>{newer, older}));
}

TEST_F(SessionRows, TombstoneIsWrittenMovedAndRemovedAgain)
{
    const WorkSessionID id = WorkSessionID::random();
    runTask(store().upsertSession(session(id, at(1))));
    runTask(store().deleteSession(id, at(5)));
    // Deleting again moves the time from at(5) to at(9) and raises no error.
    runTask(store().deleteSession(id, at(9)));
    // Rows the store would not write are left out of both reads.
    rawExecute(u"INSERT INTO session_tombstones (id, deletedAt) VALUES ('not-a-uuid', ?)", {at(1)});
    rawExecute(u"INSERT INTO session_tombstones (id, deletedAt) VALUES (?, 'someday')", {randomUuid()});

    // The id set still holds the row whose date is unreadable, hence 2; only 'not-a-uuid' is
    // dropped. The map below needs a date as well, so it loses both planted rows.
    EXPECT_EQ(runTask(store().tombstonedSessionIDs()).size(), 2);
    EXPECT_TRUE(runTask(store().tombstonedSessionIDs()).contains(id));
    EXPECT_EQ(runTask(store().tombstones()), (QHash<WorkSessionID, Date>{{id, at(9)}}));
    EXPECT_TRUE(runTask(store().allSessions()).isEmpty());

    // Writing a session again removes its tombstone. The map is then empty, while the id set still
    // has the planted row, which is why the two checks differ.
    runTask(store().upsertSession(session(id, at(12))));
    EXPECT_FALSE(runTask(store().tombstonedSessionIDs()).contains(id));
    EXPECT_TRUE(runTask(store().tombstones()).isEmpty());
}

TEST_F(SessionRows, DeletionRemovesOneSessionsRowsOnly)
{
    const WorkSessionID doomed = WorkSessionID::random();
    const WorkSessionID kept = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    fill(doomed, worker, QStringLiteral("albatross"));
    fill(kept, worker, QStringLiteral("pelican"));
    // Not part of the 7 counted below. It is tied to the doomed session to show that deletion
    // leaves it alone.
    runTask(store().upsertPendingApproval(approval(worker, doomed)));
    EXPECT_EQ(rowsOf(doomed), 7);

    runTask(store().deleteSession(doomed, at(30)));
    EXPECT_EQ(rowsOf(doomed), 0);
    EXPECT_EQ(rowsOf(kept), 7);
    // The message text must vanish from the search as well as from its table, while the other
    // session's word is still found.
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("albatross"), 10, 3)).isEmpty());
    EXPECT_EQ(runTask(store().searchMessages(QStringLiteral("pelican"), 10, 3)).size(), 1);
    EXPECT_EQ(runTask(store().pendingApprovals()).size(), 1);
    EXPECT_EQ(runTask(store().tombstonedSessionIDs()), QSet<WorkSessionID>{doomed});

    // A session that never had rows still gets its tombstone.
    const WorkSessionID unknown = WorkSessionID::random();
    runTask(store().deleteSession(unknown, at(31)));
    EXPECT_TRUE(runTask(store().tombstonedSessionIDs()).contains(unknown));
}

TEST_F(SessionRows, WipeEmptiesTheSessionTablesTasksIncludedAndKeepsTombstonesAndApprovals)
{
    const WorkerID worker = WorkerID::random();
    const WorkSessionID live = WorkSessionID::random();
    const WorkSessionID gone = WorkSessionID::random();
    fill(live, worker, QStringLiteral("albatross"));
    // This session never had rows, so all it leaves is a tombstone, which the wipe must keep.
    runTask(store().deleteSession(gone, at(3)));
    runTask(store().upsertPendingApproval(approval(worker, std::nullopt)));

    runTask(store().wipe());
    EXPECT_EQ(rowsOf(live), 0);
    EXPECT_TRUE(runTask(store().allTasks()).isEmpty());
    // Counted in the table itself, because allTasks() would also come back empty if rows were
    // there but could not be decoded.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_tasks"), 0);
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("albatross"), 10, 3)).isEmpty());
    // The wiped session gets no tombstone of its own; only the one from the earlier deletion
    // remains.
    EXPECT_EQ(runTask(store().tombstonedSessionIDs()), QSet<WorkSessionID>{gone});
    EXPECT_EQ(runTask(store().pendingApprovals()).size(), 1);
}

} // namespace
} // namespace quillmar::sessionstore::tests
