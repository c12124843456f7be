/*
 * Checks how tasks and runs are stored, listed and updated. Tests write through the store, then
 * compare the decoded lists with the columns seen through the raw connection, since lists are
 * ordered by times in the columns and these can differ from the record. Further tests cover
 * batches that fail midway, a data version that reacts to another store on the same file, and rows
 * that can't be decoded.
 */
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/WorkTask.h"

#include "DatabaseMatchers.h"
#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include <gmock/gmock.h>

#include <QFileInfo>

#include <cmath>

namespace quillmar::sessionstore::tests {
namespace {

using database::DatabaseErrorCode;
using quillmar::tests::ThrowsDatabaseError;

WorkTask task(const WorkSessionID& session, const QString& name, Date createdAt)
{
    WorkTask t;
    t.id = WorkTaskID::random();
    t.sessionID = session;
    t.name = name;
    t.createdAt = createdAt;
    t.updatedAt = createdAt;
    return t;
}

// Has neither a finish time nor a verdict, so it counts as open until a test sets both.
SessionRun run(const WorkSessionID& session, Date startedAt)
{
    SessionRun r;
    r.id = randomUuid().toString(QUuid::WithoutBraces);
    r.sessionID = session;
    r.startedAt = startedAt;
    return r;
}

QStringList runIDs(const QList<SessionRun>& runs)
{
    QStringList ids;
    for (const SessionRun& r : runs)
        ids.append(r.id);
    return ids;
}

using TaskRows = SessionStoreTest;

TEST_F(TaskRows, UpsertKeepsTheFirstCreatedAtColumnAndItsOrder)
{
    const WorkSessionID session = WorkSessionID::random();
    WorkTask first = task(session, QStringLiteral("first"), at(10));
    const WorkTask second = task(session, QStringLiteral("second"), at(20));
    runTask(store().upsertTasks({first, second}));

    // The new time lies after the second task's at(20). The first task must still be listed first,
    // because the column keeps at(10) and the order follows the column.
    first.createdAt = at(30);
    first.status = WorkTaskStatus::running;
    first.schedule = TaskSchedule{at(99), std::nullopt, std::nullopt};
    runTask(store().upsertTask(first));

    EXPECT_EQ(runTask(store().sessionTasks(session)), (QList<WorkTask>{first, second}));
    EXPECT_EQ(runTask(store().allTasks()), (QList<WorkTask>{first, second}));
    const auto columns = raw().read([id = first.id](database::ReadTransaction& tx) {
        database::Statement s = tx.query(u"SELECT createdAt, status, scheduledAt FROM session_tasks WHERE id = ?", {id});
        EXPECT_TRUE(s.step());
        return QStringList{s.text(0), s.text(1), s.text(2)};
    });
    EXPECT_EQ(columns, (QStringList{storeText(at(10)), QStringLiteral("running"), storeText(at(99))}));

    // A schedule with only a recurrence has no scheduledAt.
    WorkTask recurring = task(session, QStringLiteral("daily"), at(40));
    recurring.schedule = TaskSchedule{std::nullopt, ScheduleSpec::daily(9, 0), std::nullopt};
    runTask(store().upsertTask(recurring));
    // The two are the second task, which has no schedule, and the recurring one. The first task
    // has at(99).
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_tasks WHERE scheduledAt IS NULL"), 2);
}

TEST_F(TaskRows, BatchIsWrittenWholeOrNotAtAll)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkTask a = task(session, QStringLiteral("a"), at(1));
    const WorkTask b = task(session, QStringLiteral("b"), at(2));
    WorkTask uncodable = task(session, QStringLiteral("c"), at(3));
    // JSON has no NaN, so this task can't be encoded. It comes last in the batch, so a and b would
    // be left behind if tasks were written one by one without a transaction.
    uncodable.costUSD = std::nan("");
    EXPECT_THROW(runTask(store().upsertTasks({a, b, uncodable})), EncodingError);
    EXPECT_TRUE(runTask(store().allTasks()).isEmpty());

    // A statement that fails on the third row rolls back the two before it.
    const WorkTask refused = task(session, QStringLiteral("refused"), at(3));
    // SQLite allows no bound parameters in a trigger, so the id goes into the text. The trigger
    // refuses this one id, which is why a and b can still be written later in the test.
    rawExecute(QString(u"CREATE TRIGGER refuse BEFORE INSERT ON session_tasks WHEN new.id = '"
                       + refused.id.description() + u"' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // ABORT undoes only the failing statement; a and b disappear because the whole batch shares
    // one transaction.
    EXPECT_THAT([&] { runTask(store().upsertTasks({a, b, refused})); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    EXPECT_TRUE(runTask(store().allTasks()).isEmpty());

    runTask(store().upsertTasks({a, b}));
    // The unknown id in the middle is ignored, and b after it is still deleted.
    EXPECT_THAT([&] { runTask(store().deleteTasks({a.id, WorkTaskID::random(), b.id})); }, ::testing::Not(::testing::Throws<std::exception>()));
    EXPECT_TRUE(runTask(store().allTasks()).isEmpty());
    EXPECT_NO_THROW(runTask(store().upsertTasks({})));
    EXPECT_NO_THROW(runTask(store().deleteTasks({})));
}

TEST_F(TaskRows, TheDataVersionMovesForAnotherWritersCommitsOnly)
{
    EXPECT_EQ(store().path(), QFileInfo(path()).absoluteFilePath());
    const qint64 start = runTask(store().dataVersion());
    const WorkSessionID session = WorkSessionID::random();
    runTask(store().upsertTask(task(session, QStringLiteral("Ours"), at(1))));
    runTask(store().deleteTasks({}));
    // The store's own writes don't move the number, so a change means that somebody else has
    // committed.
    EXPECT_EQ(runTask(store().dataVersion()), start);

    // A second store over the file stands for another process.
    SessionStore other = runTask(SessionStore::open(path(), randomUuid()));
    const WorkTask theirs = task(session, QStringLiteral("Theirs"), at(2));
    runTask(other.upsertTask(theirs));
    // The number is only compared for equality. Reading it once more without a new commit gives
    // the same value.
    const qint64 moved = runTask(store().dataVersion());
    EXPECT_NE(moved, start);
    EXPECT_EQ(runTask(store().dataVersion()), moved);
    EXPECT_EQ(runTask(store().allTasks()).size(), 2);
    other.close();

    // A store in memory has no file for others to write to: its path is empty and its version is
    // 0.
    SessionStore memory = runTask(SessionStore::inMemory(randomUuid()));
    EXPECT_TRUE(memory.path().isEmpty());
    EXPECT_EQ(runTask(memory.dataVersion()), 0);
    memory.close();
}

TEST_F(TaskRows, RowsThatDoNotDecodeAreLeftOut)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkTask kept = task(session, QStringLiteral("kept"), at(1));
    runTask(store().upsertTask(kept));
    // The columns are sound and only the JSON is broken. With at(0) this row would come before the
    // kept task if it were returned.
    rawExecute(u"INSERT INTO session_tasks (id, sessionID, status, createdAt, updatedAt, json) VALUES (?, ?, 'draft', ?, ?, 'x')",
               {randomUuid(), session, at(0), at(0)});
    EXPECT_EQ(runTask(store().sessionTasks(session)), QList<WorkTask>{kept});
}

TEST_F(TaskRows, OpenRunsLackAFinishOrAVerdictAndComeOldestFirst)
{
    const WorkSessionID session = WorkSessionID::random();
    SessionRun verdictOnly = run(session, at(3));
    verdictOnly.verdict = RunVerdict::failed();
    SessionRun finishOnly = run(session, at(1));
    finishOnly.finishedAt = at(4);
    SessionRun plain = run(session, at(2));
    SessionRun closed = run(session, at(0));
    closed.finishedAt = at(5);
    closed.verdict = RunVerdict::succeeded();
    // Verdict only, finish only, neither and both are covered. They are inserted out of time
    // order, so the expected order can come only from the start times 1, 2 and 3. The closed run
    // started first, at 0, and would lead if it weren't filtered out.
    for (const SessionRun& r : {verdictOnly, finishOnly, plain, closed})
        runTask(store().upsertRun(r));
    EXPECT_EQ(runIDs(runTask(store().openRuns())), (QStringList{finishOnly.id, plain.id, verdictOnly.id}));

    // Closing a run moves it out; its first startedAt stays in the column the order uses.
    plain.finishedAt = at(6);
    plain.verdict = RunVerdict::skipped(QStringLiteral("nothing to do"));
    // The earlier start goes into the record, while the column keeps at(2).
    plain.startedAt = at(-50);
    runTask(store().upsertRun(plain));
    EXPECT_EQ(runIDs(runTask(store().openRuns())), (QStringList{finishOnly.id, verdictOnly.id}));
    const auto columns = raw().read([id = plain.id](database::ReadTransaction& tx) {
        database::Statement s = tx.query(u"SELECT startedAt, verdict FROM session_runs WHERE id = ?", {id});
        EXPECT_TRUE(s.step());
        return QStringList{s.text(0), s.text(1)};
    });
    // The verdict column holds just the kind; the reason "nothing to do" isn't in it.
    EXPECT_EQ(columns, (QStringList{storeText(at(2)), QStringLiteral("skipped")}));
    const QList<SessionRun> recent = runTask(store().recentRuns(session, 10));
    const auto stored = std::find_if(recent.cbegin(), recent.cend(), [&](const SessionRun& r) { return r.id == plain.id; });
    ASSERT_NE(stored, recent.cend());
    // The record comes back equal to what was written, although its column shows another start
    // time.
    EXPECT_EQ(*stored, plain);
}

TEST_F(TaskRows, RecentRunsAreNewestFirstWithTiesByLaterInsert)
{
    // The two tied runs have random ids, so only the order of insertion can put tieTwo first. The
    // run at(9) is the newest of all but belongs to another session and must not appear.
    const WorkSessionID session = WorkSessionID::random();
    const SessionRun early = run(session, at(1));
    const SessionRun tieOne = run(session, at(5));
    const SessionRun tieTwo = run(session, at(5));
    const SessionRun elsewhere = run(WorkSessionID::random(), at(9));
    for (const SessionRun& r : {early, tieOne, tieTwo, elsewhere})
        runTask(store().upsertRun(r));
    EXPECT_EQ(runIDs(runTask(store().recentRuns(session, 10))), (QStringList{tieTwo.id, tieOne.id, early.id}));
    // The limit applies after sorting, so the one run returned is the newest.
    EXPECT_EQ(runIDs(runTask(store().recentRuns(session, 1))), QStringList{tieTwo.id});
}

} // namespace
} // namespace quillmar::sessionstore::tests
