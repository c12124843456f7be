/*
 * Opens the SQLite store, builds its schema and carries out the worker, task, counting and
 * clearing operations as jobs on the store's owner. open and openInMemory hand start a function
 * that produces a migrated database; start waits for an empty job, so a failed opening reaches the
 * caller before a handle exists. Later jobs capture their arguments by value, because they may run
 * after the call has returned, and work inside the transaction they are given. Statements that
 * must take effect together share one job.
 */
#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/Database/ForeignDatabase.h"
#include "QuillmarCore/EventStore/EventStoreLogging.h"
#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Coding.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerTask.h"

#include <algorithm>

QUILLMAR_LOGGING_CATEGORY(lcEventStore, QUILLMAR_LOG_CORE, "event-store")

namespace quillmar::eventstore {

using database::Database;
using database::DatabaseConfiguration;
using database::DatabaseError;
using database::DatabaseMigrator;
using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::StoreOwner;
using database::WriteTransaction;

namespace {

void logVacuumFailure(const DatabaseError& error)
{
    qCWarning(lcEventStore).noquote() << "clear: vacuum after clearing everything failed:" << error.message();
}

// Lets a method that is not itself a coroutine return a finished task without queueing a job.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// Expects a query whose first column is the id, used in the log, and whose second is the JSON. The
// job captures a view and a pointer, not copies, so both texts must outlive it; the callers pass
// literals. Only decoding errors are caught per row; a database error still fails the whole load.
template <typename Record>
QCoro::Task<QList<Record>> loadStoredRecords(StoreOwner& owner, QStringView sql, const char* what)
{
    return owner.read([sql, what](ReadTransaction& transaction) {
        QList<Record> records;
        Statement rows = transaction.query(sql);
        while (rows.step()) {
            // One row that no longer decodes must not hide every other one.
            try {
                records.append(decodeJson<Record>(rows.utf8(1)));
            } catch (const DecodingError& error) {
                qCWarning(lcEventStore).noquote()
                    << "load: left out the stored" << what << rows.text(0) << "that does not decode:" << error.message();
            }
        }
        return records;
    });
}

} // namespace

// The raw-byte counterpart of chain::genesisText, whose 64 digits stand for 32 bytes.
QByteArray EventStore::genesisHash()
{
    return QByteArray(32, '\0');
}

// The steps build on each other: v2 alters the events table that v1 creates. File and in-memory
// databases both run this list, so they end up with the same schema.
DatabaseMigrator EventStore::migrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) {
        // AUTOINCREMENT keeps SQLite from reusing ordinals after rows are deleted: if events 1 to
        // 5 are cleared, the next one still gets 6.
        tx.execute(u"CREATE TABLE events (\n"
                   u"    ordinal INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                   u"    id TEXT NOT NULL UNIQUE,\n"
                   u"    workerID TEXT NOT NULL,\n"
                   u"    taskID TEXT,\n"
                   u"    kind TEXT NOT NULL,\n"
                   u"    timestamp DATETIME NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX events_on_workerID ON events(workerID)");
        tx.execute(u"CREATE INDEX events_on_timestamp ON events(timestamp)");
        tx.execute(u"CREATE TABLE workers (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    json TEXT NOT NULL\n"
                   u")");
        tx.execute(u"CREATE TABLE tasks (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    workerID TEXT NOT NULL,\n"
                   u"    json TEXT NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX tasks_on_workerID ON tasks(workerID)");
        tx.execute(u"CREATE TABLE replay_marks (\n"
                   u"    deviceID TEXT PRIMARY KEY,\n"
                   u"    highWaterMark INTEGER NOT NULL\n"
                   u")");
    });
    migrator.registerMigration(QStringLiteral("v2"), [](WriteTransaction& tx) {
        // Both hash columns are nullable because SQLite cannot add a NOT NULL column without a
        // non-null default; rows already present hold NULL until the backfill below.
        tx.execute(u"ALTER TABLE events ADD COLUMN prevHash TEXT");
        tx.execute(u"ALTER TABLE events ADD COLUMN entryHash TEXT");
        tx.execute(u"CREATE TABLE chain_anchors (\n"
                   u"    anchorOrdinal INTEGER PRIMARY KEY,\n"
                   u"    anchorHash TEXT NOT NULL,\n"
                   u"    prunedAt DATETIME NOT NULL,\n"
                   u"    prunedCount INTEGER NOT NULL\n"
                   u")");
        // The primary key on requestID leaves room for one decision per request.
        tx.execute(u"CREATE TABLE approval_decisions (\n"
                   u"    requestID TEXT PRIMARY KEY,\n"
                   u"    verdict TEXT NOT NULL,\n"
                   u"    decidedBy TEXT NOT NULL,\n"
                   u"    decidedAt DATETIME NOT NULL,\n"
                   u"    biometricsSatisfied BOOLEAN NOT NULL DEFAULT 0,\n"
                   u"    source TEXT NOT NULL,\n"
                   u"    workerID TEXT NOT NULL,\n"
                   u"    taskID TEXT,\n"
                   u"    title TEXT NOT NULL,\n"
                   u"    detail TEXT NOT NULL,\n"
                   u"    risk TEXT NOT NULL,\n"
                   u"    policyVersion INTEGER NOT NULL,\n"
                   u"    matchedRuleID TEXT\n"
                   u")");
        // Must come after the ALTER statements, since it fills the columns they add, and it uses
        // the same transaction as they do.
        backfillChain(tx);
    });
    // The table definition is shared code, so editing pendingApprovalsTable also changes what this
    // step creates.
    migrator.registerMigration(QStringLiteral("v3"), [](WriteTransaction& tx) { pendingApprovalsTable(tx); });
    return migrator;
}

// Takes the owner by value so that the coroutine's own frame keeps it alive while the opening is
// awaited.
QCoro::Task<EventStore> EventStore::start(std::shared_ptr<StoreOwner> owner)
{
    // The opening runs first on the store's thread; its failure comes back here. (Tasks
    // awaited in this file are named: GCC 12 destroys temporaries of a co_await expression
    // twice.)
    QCoro::Task<void> opened = owner->exclusive([](const Database&) {});
    co_await opened;
    co_return EventStore(std::move(owner));
}

QCoro::Task<EventStore> EventStore::open(QString path)
{
    return start(std::make_shared<StoreOwner>(kThreadName.toString(), [path] {
        DatabaseConfiguration configuration;
        // Each job of a drain runs in its own savepoint, whose journal stays in memory
        // instead of a temporary file (durability is the write-ahead log's, unchanged).
        configuration.preparationStatements = {QStringLiteral("PRAGMA journal_mode = WAL"),
                                               QStringLiteral("PRAGMA temp_store = MEMORY")};
        // Comes before opening and migrating, so when this throws, none of the schema's tables are
        // written to the file.
        database::refuseForeignDatabase(path);
        Database database = Database::open(path, std::move(configuration));
        migrator().migrate(database);
        return database;
    }));
}

QCoro::Task<EventStore> EventStore::openInMemory()
{
    return start(std::make_shared<StoreOwner>(kThreadName.toString(), [] {
        Database database = Database::openInMemory();
        migrator().migrate(database);
        return database;
    }));
}

void EventStore::close(StoreOwner::QueuedJobs queued) const
{
    m_owner->close(queued);
}

// ---------------------------------------------------------------------------------------
// Workers and tasks

QCoro::Task<void> EventStore::upsertWorker(const Worker& worker) const
{
    // Encoded before the job is queued, so the worker need not outlive this call, and an encoding
    // exception leaves the call directly instead of through the task.
    const QByteArray json = encodeJson(worker);
    return m_owner->write([id = worker.id, json](WriteTransaction& tx) {
        tx.execute(u"INSERT INTO workers (id, json) VALUES (?, ?)\n"
                   u"ON CONFLICT(id) DO UPDATE SET json = excluded.json",
                   {id, DatabaseValue::utf8(json)});
    });
}

QCoro::Task<void> EventStore::upsertTask(const WorkerTask& task) const
{
    // A task's title and prompt may carry what the user pasted: stored without credentials.
    const QByteArray json = policy::CredentialRedactor::redactJsonStrings(encodeJson(task));
    return m_owner->write([id = task.id, workerID = task.workerID, json](WriteTransaction& tx) {
        // On a repeated id only the JSON is replaced; the workerID column keeps the value of the
        // first insert.
        tx.execute(u"INSERT INTO tasks (id, workerID, json) VALUES (?, ?, ?)\n"
                   u"ON CONFLICT(id) DO UPDATE SET json = excluded.json",
                   {id, workerID, DatabaseValue::utf8(json)});
    });
}

QCoro::Task<void> EventStore::deleteWorker(const WorkerID& workerID) const
{
    return m_owner->write([workerID](WriteTransaction& tx) {
        // The schema declares no foreign key from tasks to workers, so the tasks are deleted
        // explicitly. Sharing one transaction means no reader sees the worker gone but its tasks
        // left. Events of the worker stay in the log.
        tx.execute(u"DELETE FROM tasks WHERE workerID = ?", {workerID});
        tx.execute(u"DELETE FROM workers WHERE id = ?", {workerID});
    });
}

QCoro::Task<void> EventStore::deleteTasks(const QList<TaskID>& taskIDs) const
{
    // The loop below would do nothing for an empty list; returning here also spares a pointless
    // write transaction.
    if (taskIDs.isEmpty())
        return nothingToDo();
    return m_owner->write([taskIDs](WriteTransaction& tx) {
        // SQLite caps the parameters of one statement, and every distinct text would take a
        // place in the statement cache: ids go in chunks of at most kDeleteChunk, each padded
        // to a power of two by repeating its last id, so a few statement texts serve every
        // length.
        for (qsizetype start = 0; start < taskIDs.size(); start += kDeleteChunk) {
            const qsizetype count = std::min(kDeleteChunk, taskIDs.size() - start);
            // With 70 ids, the first chunk has count 64 and width 64; the second starts at 64 with
            // count 6, and its width grows 1, 2, 4, 8. As kDeleteChunk is itself a power of two,
            // the width never exceeds it, which leaves at most seven statement texts.
            qsizetype width = 1;
            while (width < count)
                width *= 2;
            QString sql = QStringLiteral("DELETE FROM tasks WHERE id IN (");
            QList<DatabaseValue> arguments;
            arguments.reserve(width);
            for (qsizetype i = 0; i < width; ++i) {
                sql += i == 0 ? QStringView(u"?") : QStringView(u", ?");
                // Slots past the chunk's end reuse its last index: in that second chunk, i = 6 and
                // i = 7 both bind the id at 69. A repeated value in an IN list matches the same
                // row, so padding deletes nothing extra.
                arguments.append(taskIDs.at(start + std::min(i, count - 1)));
            }
            sql += u')';
            tx.execute(sql, std::span<const DatabaseValue>(arguments.constData(), static_cast<size_t>(arguments.size())));
        }
    });
}

QCoro::Task<QList<Worker>> EventStore::loadWorkers() const
{
    // The query has no ORDER BY, so callers must not rely on the order of the list; the same holds
    // for loadTasks.
    return loadStoredRecords<Worker>(*m_owner, u"SELECT id, json FROM workers", "worker");
}

QCoro::Task<QList<WorkerTask>> EventStore::loadTasks() const
{
    return loadStoredRecords<WorkerTask>(*m_owner, u"SELECT id, json FROM tasks", "task");
}

QCoro::Task<std::optional<WorkerTask>> EventStore::loadTask(const TaskID& taskID) const
{
    // The return type is spelled out because the lambda returns both std::nullopt and a task,
    // which deduction could not reconcile.
    return m_owner->read([taskID](ReadTransaction& transaction) -> std::optional<WorkerTask> {
        Statement row = transaction.query(u"SELECT id, json FROM tasks WHERE id = ?", {taskID});
        // The id is the table's primary key, so a single step finds the only possible match.
        if (!row.step())
            return std::nullopt;
        try {
            return decodeJson<WorkerTask>(row.utf8(1));
        } catch (const DecodingError& error) {
            qCWarning(lcEventStore).noquote()
                << "load: left out the stored task" << row.text(0) << "that does not decode:" << error.message();
            return std::nullopt;
        }
    });
}

// ---------------------------------------------------------------------------------------
// Counts and clears

QCoro::Task<EventStore::StorageCounts> EventStore::storageCounts() const
{
    // Taking all four counts in one read transaction makes them describe the same state of the
    // database, even if writes are queued in between.
    return m_owner->read([](ReadTransaction& tx) {
        StorageCounts counts;
        counts.events = tx.int64Value(u"SELECT COUNT(*) FROM events").value_or(0);
        counts.approvalDecisions = tx.int64Value(u"SELECT COUNT(*) FROM approval_decisions").value_or(0);
        counts.workers = tx.int64Value(u"SELECT COUNT(*) FROM workers").value_or(0);
        counts.tasks = tx.int64Value(u"SELECT COUNT(*) FROM tasks").value_or(0);
        return counts;
    });
}

QCoro::Task<std::int64_t> EventStore::clearTimeline() const
{
    return m_owner->write([](WriteTransaction& tx) {
        // Counted inside the deleting transaction, so the returned number is exactly the number of
        // events removed.
        const std::int64_t count = tx.int64Value(u"SELECT COUNT(*) FROM events").value_or(0);
        tx.execute(u"DELETE FROM events");
        // Anchors belong to the chain being cleared; removing them in the same transaction keeps
        // them from outliving it.
        tx.execute(u"DELETE FROM chain_anchors");
        return count;
    });
}

QCoro::Task<std::int64_t> EventStore::clearApprovalDecisions() const
{
    return m_owner->write([](WriteTransaction& tx) {
        const std::int64_t count = tx.int64Value(u"SELECT COUNT(*) FROM approval_decisions").value_or(0);
        tx.execute(u"DELETE FROM approval_decisions");
        return count;
    });
}

QCoro::Task<void> EventStore::clearEverything() const
{
    // Held here: the coroutine does not touch `this` after it first waits.
    const std::shared_ptr<StoreOwner> owner = m_owner;
    // The deletions form one transaction: either all five tables are emptied or none is. The
    // schema and the ordinal counter of events stay.
    QCoro::Task<void> cleared = owner->write([](WriteTransaction& tx) {
        tx.execute(u"DELETE FROM events");
        tx.execute(u"DELETE FROM chain_anchors");
        tx.execute(u"DELETE FROM approval_decisions");
        tx.execute(u"DELETE FROM tasks");
        tx.execute(u"DELETE FROM workers");
    });
    // A failure here skips the vacuum and reaches the caller, unlike a database error from the
    // vacuum itself.
    co_await cleared;
    // Only gives the freed pages back; the rows are already gone.
    try {
        // SQLite refuses VACUUM inside an open transaction, so it runs as a separate exclusive
        // job, and only once the deletions have committed.
        QCoro::Task<void> vacuumed = owner->exclusive([](const Database& database) { database.vacuum(); });
        co_await vacuumed;
    } catch (const DatabaseError& error) {
        // (Logged by a function of its own: a logging statement in a coroutine puts a
        // file-local type in its frame, which a unity build warns about.)
        logVacuumFailure(error);
    }
}

} // namespace quillmar::eventstore
