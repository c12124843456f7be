/*
 * Keeps automations, their runs and a journal of machine runs in an SQLite database, as JSON
 * beside the few columns the queries filter and sort by. A StoreOwner opens and migrates the
 * database on its own thread, and start returns a store only after that has succeeded. The save
 * methods encode on the caller's side and hand over a write job; the load methods run a query and
 * decode its rows, leaving out those that do not decode. Records are upserted by id, so saving
 * again updates the existing row.
 */
#include "QuillmarCore/Automation/AutomationRunStore.h"

#include "QuillmarCore/Automation/AutomationLogging.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/Database/ForeignDatabase.h"
#include "QuillmarCore/Database/StoreOwner.h"

#include "models/Automation/ExecutionRecord.h"
#include "models/AutomationRules/Automation.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFileInfo>

QUILLMAR_LOGGING_CATEGORY(lcAutomation, QUILLMAR_LOG_CORE, "automation")

namespace quillmar::automation {

using database::Database;
using database::DatabaseConfiguration;
using database::DatabaseMigrator;
using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::StoreOwner;
using database::WriteTransaction;

namespace {

// The file holds webhook tokens: its folder is private to the user and the file is made
// 0600 before SQLite opens it (the log files SQLite adds take the file's mode).
void prepareFile(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            throw PathError(PathErrorCode::cannotCreate, QStringLiteral("cannot create the folder of the automation store"));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Only a missing file is made. It is empty, which SQLite takes for a new database.
    if (!file.exists())
        paths::createExclusiveFile(file.absoluteFilePath())->close();
}

// Gives none for JSON that does not decode, so one damaged record does not cost the caller the
// others. Other errors, such as one from the database, pass through.
template <typename Record>
std::optional<Record> decodeRow(const Statement& rows, int idColumn, int jsonColumn, QStringView table)
{
    try {
        return decodeJson<Record>(rows.utf8(jsonColumn));
    } catch (const DecodingError&) {
        // The id only: the JSON may hold tokens.
        qCWarning(lcAutomation).noquote() << "skipped the" << table << "row" << rows.text(idColumn)
                                          << "whose JSON does not decode";
        return std::nullopt;
    }
}

// Expects the id in column 0 and the JSON in column 1, so a query handed to it must select them in
// that order. The order of the rows is kept.
template <typename Record>
QList<Record> decodeRows(Statement& rows, QStringView table)
{
    QList<Record> records;
    while (rows.step()) {
        if (auto record = decodeRow<Record>(rows, 0, 1, table))
            records.append(std::move(*record));
    }
    return records;
}

// None stands for two cases, no such row and a row that does not decode; only the second leaves a
// warning in the log.
template <typename Record>
std::optional<Record> decodeOne(Statement& rows, QStringView table)
{
    if (!rows.step())
        return std::nullopt;
    return decodeRow<Record>(rows, 0, 1, table);
}

} // namespace

// A change to the schema belongs in a further step, as the second one shows: the CREATE statements
// have no IF NOT EXISTS and would fail over a file that already has the tables.
DatabaseMigrator AutomationRunStore::migrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE automations (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    json BLOB NOT NULL,\n"
                   u"    lastFiredAt DATETIME\n"
                   u")");
        // automationID is a plain column without a foreign key, so runs do not depend on a row in
        // automations.
        tx.execute(u"CREATE TABLE runs (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    automationID TEXT NOT NULL,\n"
                   u"    json BLOB NOT NULL,\n"
                   u"    startedAt DATETIME NOT NULL\n"
                   u")");
        // Serves recentRuns for one automation: SQLite can walk the index backwards from the
        // newest start and stop at the limit.
        tx.execute(u"CREATE INDEX runs_by_automation ON runs(automationID, startedAt)");
    });
    migrator.registerMigration(QStringLiteral("v2-machine-journal"), [](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE machine_runs (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    automationID TEXT NOT NULL,\n"
                   u"    json BLOB NOT NULL,\n"
                   u"    startedAt DATETIME NOT NULL\n"
                   u")");
    });
    return migrator;
}

QCoro::Task<AutomationRunStore> AutomationRunStore::start(std::shared_ptr<StoreOwner> owner)
{
    // The opening and the migrations run first on the store's thread; their failure comes
    // back here and no store is returned.
    QCoro::Task<void> opened = owner->exclusive([](const Database&) {});
    co_await opened;
    co_return AutomationRunStore(std::move(owner));
}

QCoro::Task<AutomationRunStore> AutomationRunStore::open(QString path)
{
    // The path is captured by value because the opening runs later, on the store's thread.
    // prepareFile has to come before Database::open, or SQLite would create the file itself with
    // its default mode.
    return start(std::make_shared<StoreOwner>(kThreadName.toString(), [path] {
        database::refuseForeignDatabase(path);
        prepareFile(path);
        DatabaseConfiguration configuration;
        // Savepoint journals of a drain stay in memory.
        configuration.preparationStatements = {QStringLiteral("PRAGMA journal_mode = WAL"),
                                               QStringLiteral("PRAGMA temp_store = MEMORY")};
        Database database = Database::open(path, std::move(configuration));
        migrator().migrate(database);
        return database;
    }));
}

QCoro::Task<AutomationRunStore> AutomationRunStore::openInMemory()
{
    // The same migrations as for a file, so both kinds of store have one schema; there is no file
    // to prepare.
    return start(std::make_shared<StoreOwner>(kThreadName.toString(), [] {
        Database database = Database::openInMemory();
        migrator().migrate(database);
        return database;
    }));
}

// Finishes once the writes handed in before this call are committed; later ones are not waited
// for.
QCoro::Task<> AutomationRunStore::settled() const
{
    // Writes commit drain by drain in the order they were handed in, so an empty job's
    // commit comes after theirs.
    return m_owner->write([](WriteTransaction&) {});
}

void AutomationRunStore::close() const
{
    m_owner->close();
}

QCoro::Task<> AutomationRunStore::saveAutomation(const Automation& automation) const
{
    // Encoded before the database is touched: a record that cannot be written fails alone.
    QByteArray json = encodeJson(automation);
    // The job holds its own copy of the id and the JSON, so the caller's automation need not
    // outlive the call.
    return m_owner->write([id = automation.id, json = std::move(json)](WriteTransaction& tx) {
        // The upsert changes only the JSON. INSERT OR REPLACE would put in a new row and so lose
        // the lastFiredAt that markFired stored.
        tx.execute(u"INSERT INTO automations (id, json, lastFiredAt) VALUES (?, ?, NULL)\n"
                   u"ON CONFLICT(id) DO UPDATE SET json = excluded.json",
                   {id, json});
    });
}

// Removes the automation with its last firing time. Its rows in runs and machine_runs stay, and an
// unknown id changes nothing.
QCoro::Task<> AutomationRunStore::deleteAutomation(QString id) const
{
    return m_owner->write(
        [id = std::move(id)](WriteTransaction& tx) { tx.execute(u"DELETE FROM automations WHERE id = ?", {id}); });
}

QCoro::Task<QList<Automation>> AutomationRunStore::loadAutomations() const
{
    return m_owner->read([](ReadTransaction& tx) {
        // No ORDER BY, so callers cannot rely on the order of the list.
        Statement rows = tx.query(u"SELECT id, json FROM automations");
        return decodeRows<Automation>(rows, u"automations");
    });
}

QCoro::Task<> AutomationRunStore::markFired(QString id, std::optional<Date> time) const
{
    // None is stored as NULL, after which lastFiredTimes leaves the automation out as if it had
    // not fired.
    DatabaseValue value = time ? DatabaseValue(*time) : DatabaseValue(nullptr);
    return m_owner->write([id = std::move(id), value = std::move(value)](WriteTransaction& tx) {
        // An UPDATE creates no row: for an id that was not saved before, the time is silently not
        // kept.
        tx.execute(u"UPDATE automations SET lastFiredAt = ? WHERE id = ?", {value, id});
    });
}

QCoro::Task<QHash<QString, Date>> AutomationRunStore::lastFiredTimes() const
{
    return m_owner->read([](ReadTransaction& tx) {
        QHash<QString, Date> times;
        Statement rows = tx.query(u"SELECT id, lastFiredAt FROM automations WHERE lastFiredAt IS NOT NULL");
        while (rows.step()) {
            const std::optional<Date> time = rows.date(1);
            // The query already leaves out NULL, so a missing value here is one that cannot be
            // read as a date. That automation is left out, and the other times are still returned.
            if (!time) {
                qCWarning(lcAutomation).noquote() << "left out the last firing of automation"
                                                  << rows.text(0) + QStringLiteral(": its time does not read");
                continue;
            }
            times.insert(rows.text(0), *time);
        }
        return times;
    });
}

QCoro::Task<> AutomationRunStore::saveRun(const ExecutionRecord& run) const
{
    QByteArray json = encodeJson(run);
    const DatabaseValue startedAt(run.startedAt);
    return m_owner->write(
        [id = run.id, automationID = run.automationID, json = std::move(json), startedAt](WriteTransaction& tx) {
            // Saving a run again, say when it has finished, replaces only the JSON. The
            // automationID and startedAt columns keep their first values, so the run holds its
            // place in recentRuns.
            tx.execute(u"INSERT INTO runs (id, automationID, json, startedAt) VALUES (?, ?, ?, ?)\n"
                       u"ON CONFLICT(id) DO UPDATE SET json = excluded.json",
                       {id, automationID, json, startedAt});
        });
}

// Newest first, for one automation or, with none given, for them all. The limit applies before
// decoding, so rows that do not decode make the list shorter than the limit. SQLite reads a
// negative limit as no limit.
QCoro::Task<QList<ExecutionRecord>> AutomationRunStore::recentRuns(std::optional<QString> automationID,
                                                                   qint64 limit) const
{
    return m_owner->read([automationID = std::move(automationID), limit](ReadTransaction& tx) {
        if (automationID) {
            // Runs with the same start time are told apart by rowid, so the one inserted later
            // comes first.
            Statement rows = tx.query(u"SELECT id, json FROM runs WHERE automationID = ?\n"
                                      u"ORDER BY startedAt DESC, rowid DESC LIMIT ?",
                                      {*automationID, static_cast<long long>(limit)});
            return decodeRows<ExecutionRecord>(rows, u"runs");
        }
        Statement rows = tx.query(u"SELECT id, json FROM runs ORDER BY startedAt DESC, rowid DESC LIMIT ?",
                                  {static_cast<long long>(limit)});
        return decodeRows<ExecutionRecord>(rows, u"runs");
    });
}

QCoro::Task<std::optional<ExecutionRecord>> AutomationRunStore::loadRun(QString id) const
{
    return m_owner->read([id = std::move(id)](ReadTransaction& tx) {
        Statement rows = tx.query(u"SELECT id, json FROM runs WHERE id = ?", {id});
        return decodeOne<ExecutionRecord>(rows, u"runs");
    });
}

// Works as saveRun does, on the journal table: a run saved again keeps its row and its place in
// the order.
QCoro::Task<> AutomationRunStore::saveMachineRun(const MachineRunRecord& run) const
{
    QByteArray json = encodeJson(run);
    const DatabaseValue startedAt(run.startedAt);
    return m_owner->write(
        [id = run.id, automationID = run.automationID, json = std::move(json), startedAt](WriteTransaction& tx) {
            tx.execute(u"INSERT INTO machine_runs (id, automationID, json, startedAt) VALUES (?, ?, ?, ?)\n"
                       u"ON CONFLICT(id) DO UPDATE SET json = excluded.json",
                       {id, automationID, json, startedAt});
        });
}

QCoro::Task<QList<MachineRunRecord>> AutomationRunStore::loadMachineRuns() const
{
    return m_owner->read([](ReadTransaction& tx) {
        // Oldest first, the reverse of recentRuns, and without a limit.
        Statement rows = tx.query(u"SELECT id, json FROM machine_runs ORDER BY startedAt ASC, rowid ASC");
        return decodeRows<MachineRunRecord>(rows, u"machine_runs");
    });
}

QCoro::Task<std::optional<MachineRunRecord>> AutomationRunStore::loadMachineRun(QString id) const
{
    return m_owner->read([id = std::move(id)](ReadTransaction& tx) {
        Statement rows = tx.query(u"SELECT id, json FROM machine_runs WHERE id = ?", {id});
        return decodeOne<MachineRunRecord>(rows, u"machine_runs");
    });
}

// Takes one machine run out of the journal; an id that is not there is no error.
QCoro::Task<> AutomationRunStore::deleteMachineRun(QString id) const
{
    return m_owner->write(
        [id = std::move(id)](WriteTransaction& tx) { tx.execute(u"DELETE FROM machine_runs WHERE id = ?", {id}); });
}

} // namespace quillmar::automation
