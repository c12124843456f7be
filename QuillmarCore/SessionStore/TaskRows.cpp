// Task rows of the sessions' task trees, and run rows.

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Sessions/SessionRun.h"
#include "models/Sessions/WorkTask.h"

namespace quillmar::sessionstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::Transaction;
using database::WriteTransaction;

namespace {

// A task coded for its row, before any transaction opens.
struct TaskRow {
    // The members stand in the order of the columns in `upsertTaskRow`. `taskRow` fills them by
    // position, and since `parentID` and `runOf` share a type, as do the three times, a swap among
    // those would still compile.
    WorkTaskID id;
    WorkSessionID sessionID;
    std::optional<WorkTaskID> parentID;
    QString status;
    std::optional<WorkTaskID> runOf;
    DatabaseValue scheduledAt;
    DatabaseValue createdAt;
    DatabaseValue updatedAt;
    // The one column the reads in this file decode; the members above serve selection and
    // ordering.
    QByteArray json;
};

// Redaction works on the encoded JSON alone; the other columns are taken straight from the task.
// `scheduledAt` is null for a task without a schedule.
TaskRow taskRow(const WorkTask& task)
{
    return TaskRow{task.id,
                   task.sessionID,
                   task.parentID,
                   rawValue(task.status),
                   task.runOf,
                   task.schedule ? DatabaseValue(task.schedule->at) : DatabaseValue(),
                   DatabaseValue(task.createdAt),
                   DatabaseValue(task.updatedAt),
                   // A task's name and intent are what the user typed: kept without credentials.
                   policy::CredentialRedactor::redactJsonStrings(encodeJson(task))};
}

// Inserts the task or updates the row with its id in place. The update leaves out `createdAt`, so
// the column keeps the value of the first insert and a task stored again holds its place in the
// lists, whatever `createdAt` the new JSON carries.
void upsertTaskRow(WriteTransaction& tx, const TaskRow& row)
{
    tx.execute(u"INSERT INTO session_tasks\n"
               u"    (id, sessionID, parentID, status, runOf, scheduledAt, createdAt, updatedAt, json)\n"
               u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
               u"ON CONFLICT(id) DO UPDATE SET\n"
               u"    sessionID = excluded.sessionID, parentID = excluded.parentID, status = excluded.status,\n"
               u"    runOf = excluded.runOf, scheduledAt = excluded.scheduledAt,\n"
               u"    updatedAt = excluded.updatedAt, json = excluded.json",
               {row.id, row.sessionID, row.parentID, row.status, row.runOf, row.scheduledAt, row.createdAt,
                row.updatedAt, row.json});
}

// Decodes the first column of each row, so a query passed here must select `json` first. Only a
// decoding error is caught, and it costs one record; a failing `step()` ends the whole read.
// `what` is just the prefix of the log line.
template <typename Record>
QList<Record> decodeRows(Statement& rows, const char* what)
{
    QList<Record> records;
    while (rows.step()) {
        try {
            records.append(decodeJson<Record>(rows.utf8(0)));
        } catch (const DecodingError& error) {
            qCWarning(lcSessionStore).noquote() << what << "left out a row that does not decode:" << error.message();
        }
    }
    return records;
}

// A finished task for callers that are not coroutines themselves and so must return one; no job
// reaches the writer.
QCoro::Task<void> nothingToWrite()
{
    co_return;
}

} // namespace

QCoro::Task<void> SessionStore::upsertTask(const WorkTask& task) const
{
    // Coded during the call, so `task` need not outlive it. A coding failure is thrown by the call
    // itself, not by awaiting the returned task.
    TaskRow row = taskRow(task);
    return m_writer->write([row = std::move(row)](WriteTransaction& tx) { upsertTaskRow(tx, row); });
}

QCoro::Task<void> SessionStore::upsertTasks(const QList<WorkTask>& tasks) const
{
    if (tasks.isEmpty())
        return nothingToWrite();
    // Coded on the writer thread, so a batch (the runs of a schedule tick) costs its caller
    // nothing; every row is coded before the first is written, so a coding failure writes
    // nothing.
    return m_writer->write([tasks](WriteTransaction& tx) {
        QList<TaskRow> rows;
        rows.reserve(tasks.size());
        for (const WorkTask& task : tasks)
            rows.append(taskRow(task));
        // Written in list order: when an id occurs twice, the later task's values stand, with the
        // `createdAt` column of the earlier one if the row was new.
        for (const TaskRow& row : rows)
            upsertTaskRow(tx, row);
    });
}

QCoro::Task<QList<WorkTask>> SessionStore::allTasks() const
{
    return m_writer->read([](ReadTransaction& tx) {
        Statement rows = tx.query(u"SELECT json FROM session_tasks ORDER BY createdAt ASC");
        return decodeRows<WorkTask>(rows, "tasks:");
    });
}

QCoro::Task<QList<WorkTask>> SessionStore::sessionTasks(const WorkSessionID& sessionID) const
{
    return m_writer->read([sessionID](ReadTransaction& tx) {
        Statement rows = tx.query(u"SELECT json FROM session_tasks WHERE sessionID = ? ORDER BY createdAt ASC",
                                  {sessionID});
        return decodeRows<WorkTask>(rows, "tasks:");
    });
}

QCoro::Task<void> SessionStore::deleteTasks(const QList<WorkTaskID>& ids) const
{
    if (ids.isEmpty())
        return nothingToWrite();
    // One transaction for the whole list: if one delete throws, the earlier ones are undone too.
    // An id without a row is passed over silently.
    return m_writer->write([ids](WriteTransaction& tx) {
        for (const WorkTaskID& id : ids)
            tx.execute(u"DELETE FROM session_tasks WHERE id = ?", {id});
    });
}

QCoro::Task<void> SessionStore::upsertRun(const SessionRun& run) const
{
    const QByteArray json = policy::CredentialRedactor::redactJsonStrings(encodeJson(run));
    const DatabaseValue startedAt(run.startedAt);
    const DatabaseValue finishedAt(run.finishedAt);
    // The column takes just the case name, or null while there is no verdict, which is what
    // `openRuns` tests for. The verdict itself is read back from the JSON.
    const DatabaseValue verdict = run.verdict ? DatabaseValue(run.verdict->caseName()) : DatabaseValue();
    return m_writer->write([id = run.id, sessionID = run.sessionID, workerID = run.workerID,
                            executorKind = rawValue(run.executorKind), startedAt, finishedAt, verdict,
                            json](WriteTransaction& tx) {
        // An update leaves the `sessionID`, `executorKind` and `startedAt` columns as first
        // stored. It also keeps the row's rowid, which `recentRuns` uses to break ties; replacing
        // the row instead would make an old run look newly inserted.
        tx.execute(u"INSERT INTO session_runs\n"
                   u"    (id, sessionID, workerID, executorKind, startedAt, finishedAt, verdict, json)\n"
                   u"VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
                   u"ON CONFLICT(id) DO UPDATE SET\n"
                   u"    workerID = excluded.workerID, finishedAt = excluded.finishedAt,\n"
                   u"    verdict = excluded.verdict, json = excluded.json",
                   {id, sessionID, workerID, executorKind, startedAt, finishedAt, verdict, json});
    });
}

QCoro::Task<QList<SessionRun>> SessionStore::openRuns() const
{
    return m_writer->read([](ReadTransaction& tx) {
        // Either null is enough: a run with `finishedAt` set but no verdict yet is still listed,
        // and leaves the list once both are stored.
        Statement rows = tx.query(u"SELECT json FROM session_runs WHERE finishedAt IS NULL OR verdict IS NULL\n"
                                  u"ORDER BY startedAt ASC");
        return decodeRows<SessionRun>(rows, "runs:");
    });
}

QCoro::Task<QList<SessionRun>> SessionStore::recentRuns(const WorkSessionID& sessionID, std::int64_t limit) const
{
    return m_writer->read([sessionID, limit](ReadTransaction& tx) {
        // The limit counts rows before decoding, so with a limit of 5 and one unreadable row among
        // the newest five, four runs come back. SQLite takes a negative limit as no limit.
        Statement rows = tx.query(u"SELECT json FROM session_runs WHERE sessionID = ?\n"
                                  u"ORDER BY startedAt DESC, rowid DESC LIMIT ?",
                                  {sessionID, limit});
        return decodeRows<SessionRun>(rows, "runs:");
    });
}

} // namespace quillmar::sessionstore
