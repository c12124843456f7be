/*
 * Opens the session database, brings its tables up to date and gives the rest of the store one
 * StoreOwner to queue its work on. open() and inMemory() differ in the function that makes the
 * database; both pass it to start(), which waits for one first job, so a failed opening or
 * migration surfaces before a SessionStore exists. migrator() lists the schema steps in order, and
 * the journal step calls backfillJournal() to give checkpoints stored before it a tenure and an
 * ordinal. Later reads and writes go through the same shared owner, which close() shuts down.
 */
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/Database/ForeignDatabase.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"

// Defined once here; the store's other source files log to the same category through
// SessionStoreLogging.h.
QUILLMAR_LOGGING_CATEGORY(lcSessionStore, QUILLMAR_LOG_CORE, "session-store")

namespace quillmar::sessionstore {

using database::Database;
using database::DatabaseConfiguration;
using database::DatabaseError;
using database::DatabaseMigrator;
using database::DatabaseValue;
using database::Statement;
using database::StoreOwner;
using database::WriteTransaction;

namespace {

// A checkpoint row that cannot become a journal entry fails the migration, so that nothing
// of the journal is half made; the next opening tries again.
[[noreturn]] void failBackfill(const QString& what)
{
    throw DatabaseError(DatabaseError::Operation::write, 1, QStringLiteral("journal back-fill: ") + what);
}

// Names the row in the error: seq 12 without a step gives "journal back-fill: checkpoint 12 has no
// step or no readable time".
[[noreturn]] void failBackfill(std::int64_t seq, const QString& what)
{
    failBackfill(QStringLiteral("checkpoint %1 %2").arg(seq).arg(what));
}

} // namespace

// The order of registration matters, since later steps build on earlier tables: v5 alters
// session_checkpoints from v1, and v7 indexes session_messages from v4. A change to an existing
// table comes as a step of its own, as v5 does with ALTER TABLE, because a stored database already
// has the older shape.
DatabaseMigrator SessionStore::migrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) {
        // The json column holds the whole session and is what allSessions() decodes. The other
        // columns repeat parts of it for SQL to filter and sort by, so a write has to set both
        // together.
        tx.execute(u"CREATE TABLE sessions (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    owner TEXT NOT NULL,\n"
                   u"    status TEXT NOT NULL,\n"
                   u"    solutionID TEXT,\n"
                   u"    createdAt DATETIME NOT NULL,\n"
                   u"    updatedAt DATETIME NOT NULL,\n"
                   u"    json BLOB NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX sessions_on_owner ON sessions(owner)");
        tx.execute(u"CREATE INDEX sessions_on_solutionID ON sessions(solutionID)");
        tx.execute(u"CREATE TABLE session_runs (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    sessionID TEXT NOT NULL,\n"
                   u"    workerID TEXT,\n"
                   u"    executorKind TEXT NOT NULL,\n"
                   u"    startedAt DATETIME NOT NULL,\n"
                   u"    finishedAt DATETIME,\n"
                   u"    verdict TEXT,\n"
                   u"    json BLOB NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX session_runs_open ON session_runs(finishedAt)");
        tx.execute(u"CREATE INDEX session_runs_by_session ON session_runs(sessionID, startedAt)");
        // AUTOINCREMENT keeps SQLite from reusing a seq after the newest rows are deleted.
        // Ordering by seq is therefore insertion order, which checkpoints(), trimJournal() and the
        // back-fill rely on.
        tx.execute(u"CREATE TABLE session_checkpoints (\n"
                   u"    seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                   u"    sessionID TEXT NOT NULL,\n"
                   u"    runID TEXT NOT NULL,\n"
                   u"    step TEXT NOT NULL,\n"
                   u"    at DATETIME NOT NULL,\n"
                   u"    note TEXT\n"
                   u")");
        tx.execute(u"CREATE INDEX session_checkpoints_on_runID ON session_checkpoints(runID)");
        // The session is the primary key, so a session has at most one lease row.
        tx.execute(u"CREATE TABLE session_leases (\n"
                   u"    sessionID TEXT PRIMARY KEY,\n"
                   u"    holder TEXT NOT NULL,\n"
                   u"    acquiredAt DATETIME NOT NULL,\n"
                   u"    renewedAt DATETIME NOT NULL,\n"
                   u"    ttlSeconds DOUBLE NOT NULL,\n"
                   u"    priority INTEGER NOT NULL DEFAULT 0\n"
                   u")");
    });
    migrator.registerMigration(QStringLiteral("v2_tasks"), [](WriteTransaction& tx) {
        // parentID, runOf and scheduledAt may be NULL; a task without a parent, a run origin or a
        // planned time is a valid row.
        tx.execute(u"CREATE TABLE session_tasks (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    sessionID TEXT NOT NULL,\n"
                   u"    parentID TEXT,\n"
                   u"    status TEXT NOT NULL,\n"
                   u"    runOf TEXT,\n"
                   u"    scheduledAt DATETIME,\n"
                   u"    createdAt DATETIME NOT NULL,\n"
                   u"    updatedAt DATETIME NOT NULL,\n"
                   u"    json BLOB NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX session_tasks_on_sessionID ON session_tasks(sessionID)");
        tx.execute(u"CREATE INDEX session_tasks_on_parentID ON session_tasks(parentID)");
        tx.execute(u"CREATE INDEX session_tasks_on_runOf ON session_tasks(runOf)");
        tx.execute(u"CREATE INDEX session_tasks_on_scheduledAt ON session_tasks(scheduledAt)");
    });
    migrator.registerMigration(QStringLiteral("v3_tombstones"), [](WriteTransaction& tx) {
        // No reference to sessions: a tombstone outlives the row whose deletion it records. The
        // primary key on id is what the ON CONFLICT clause in deleteSession() needs.
        tx.execute(u"CREATE TABLE session_tombstones (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    deletedAt DATETIME NOT NULL\n"
                   u")");
    });
    migrator.registerMigration(QStringLiteral("v4_messages"), [](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE session_messages (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    sessionID TEXT NOT NULL,\n"
                   u"    workerID TEXT NOT NULL,\n"
                   u"    author TEXT NOT NULL,\n"
                   u"    sentAt DATETIME NOT NULL,\n"
                   u"    json BLOB NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX session_messages_on_sessionID ON session_messages(sessionID)");
        tx.execute(u"CREATE INDEX session_messages_by_worker ON session_messages(workerID, sentAt)");
        tx.execute(u"CREATE INDEX session_messages_by_session ON session_messages(sessionID, sentAt)");
    });
    migrator.registerMigration(QStringLiteral("v5_journal"), [](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE session_tenures (\n"
                   u"    id TEXT PRIMARY KEY,\n"
                   u"    sessionID TEXT NOT NULL,\n"
                   u"    authority TEXT NOT NULL,\n"
                   u"    predecessor TEXT,\n"
                   u"    startedAt DATETIME NOT NULL,\n"
                   u"    entry TEXT NOT NULL,\n"
                   u"    chainIndex INTEGER NOT NULL\n"
                   u")");
        tx.execute(u"CREATE INDEX session_tenures_on_sessionID ON session_tenures(sessionID)");
        // One tenure per place in a session's chain. Two writers that computed the same next index
        // cannot both store it.
        tx.execute(u"CREATE UNIQUE INDEX session_tenures_chain ON session_tenures(sessionID, chainIndex)");
        // The new columns allow NULL, because a checkpoint may have no journal position: one
        // stored under another machine's tenure, or one of a session whose id is no UUID.
        tx.execute(u"ALTER TABLE session_checkpoints ADD COLUMN entryID TEXT");
        tx.execute(u"ALTER TABLE session_checkpoints ADD COLUMN tenure TEXT");
        tx.execute(u"ALTER TABLE session_checkpoints ADD COLUMN ordinal INTEGER");
        tx.execute(u"ALTER TABLE session_checkpoints ADD COLUMN kind TEXT");
        tx.execute(u"ALTER TABLE session_checkpoints ADD COLUMN body BLOB");
        // SQLite treats NULLs as distinct in a unique index, so any number of checkpoints without
        // a position can coexist, while two entries in the same slot cannot.
        tx.execute(u"CREATE UNIQUE INDEX session_checkpoints_entry ON session_checkpoints(entryID)");
        tx.execute(u"CREATE UNIQUE INDEX session_checkpoints_slot ON session_checkpoints(sessionID, tenure, ordinal)");
        // Goes last in this step: it fills the table and the columns made above, and the unique
        // indexes already check what it writes.
        backfillJournal(tx);
    });
    // EventStore defines this table, but it is created in the session database and takes its place
    // in this order of steps.
    migrator.registerMigration(QStringLiteral("v6_pending_approvals"),
                               [](WriteTransaction& tx) { eventstore::EventStore::pendingApprovalsTable(tx); });
    migrator.registerMigration(QStringLiteral("v7_message_search"), [](WriteTransaction& tx) {
        // With an external content table FTS5 keeps the index but no copy of the text, so the
        // index follows session_messages only through the triggers below. rowid links the two. The
        // tokenizer ignores case and diacritics, so "cafe" finds "Café".
        tx.execute(u"CREATE VIRTUAL TABLE session_messages_fts USING fts5(\n"
                   u"    body,\n"
                   u"    content='session_messages',\n"
                   u"    content_rowid='rowid',\n"
                   u"    tokenize='unicode61 remove_diacritics 2'\n"
                   u")");
        // What is indexed is the message's whole json value and not a text picked out of it, so a
        // search also matches words elsewhere in the json.
        tx.execute(u"CREATE TRIGGER session_messages_ai AFTER INSERT ON session_messages BEGIN "
                   u"INSERT INTO session_messages_fts(rowid, body) VALUES (new.rowid, new.json); END");
        // FTS5 removes an entry of an external content table through this special 'delete' insert.
        // It must be given the old text, since the index cannot look up words of a row that is
        // already gone.
        tx.execute(u"CREATE TRIGGER session_messages_ad AFTER DELETE ON session_messages BEGIN "
                   u"INSERT INTO session_messages_fts(session_messages_fts, rowid, body) "
                   u"VALUES('delete', old.rowid, old.json); END");
        // An update is a removal of the old words followed by an insert of the new ones; without
        // the first part the message would still be found by its old text.
        tx.execute(u"CREATE TRIGGER session_messages_au AFTER UPDATE ON session_messages BEGIN "
                   u"INSERT INTO session_messages_fts(session_messages_fts, rowid, body) "
                   u"VALUES('delete', old.rowid, old.json);"
                   u"INSERT INTO session_messages_fts(rowid, body) VALUES (new.rowid, new.json); END");
        // The triggers see later changes only, so messages stored before this step are indexed
        // here once.
        tx.execute(u"INSERT INTO session_messages_fts(rowid, body)\n"
                   u"SELECT rowid, json FROM session_messages");
    });
    return migrator;
}

void SessionStore::migrate(const Database& database)
{
    migrator().migrate(database);
}

void SessionStore::backfillJournal(WriteTransaction& tx)
{
    // The ids are collected first and the statement ends with its scope, so no query on
    // session_checkpoints is open while the loop updates that table.
    QStringList sessionTexts;
    {
        Statement rows = tx.query(u"SELECT DISTINCT sessionID FROM session_checkpoints");
        while (rows.step())
            sessionTexts.append(rows.text(0));
    }
    // A default QUuid is the null UUID. The back-filled tenure has it as authority, so a store
    // with another authority does not own that tenure: appendCheckpoint() stores without a
    // position and appendJournalEntry() throws until beginTenure() opens a tenure for it.
    const QUuid zeroAuthority;
    for (const QString& sessionText : sessionTexts) {
        const auto session = WorkSessionID::fromString(sessionText);
        if (!session) {
            qCWarning(lcSessionStore).noquote()
                << "migrate: left the checkpoints of session" << sessionText << "out of the journal: no UUID";
            // A session id that is no UUID does not fail the migration. Its checkpoints keep NULL
            // journal columns and can still be read by run.
            continue;
        }
        Date startedAt = Date::fromUnixSeconds(0);
        {
            Statement first = tx.query(u"SELECT MIN(at) FROM session_checkpoints WHERE sessionID = ?", {sessionText});
            // MIN over no rows still returns one row, holding NULL, so the value is tested as well
            // as the step. The Unix epoch set above remains in that case.
            if (first.step() && !first.isNull(0)) {
                const auto date = first.date(0);
                if (!date)
                    failBackfill(QStringLiteral("the earliest checkpoint of session %1 has a time that is no date")
                                     .arg(sessionText));
                startedAt = *date;
            }
        }
        const SessionTenure tenure = SessionTenure::founding(*session, zeroAuthority, startedAt);
        // Predecessor NULL and index 0 mark the start of the chain. A tenure already stored under
        // this id is left as it is.
        tx.execute(u"INSERT INTO session_tenures\n"
                   u"    (id, sessionID, authority, predecessor, startedAt, entry, chainIndex)\n"
                   u"VALUES (?, ?, ?, ?, ?, ?, ?)\n"
                   u"ON CONFLICT(id) DO NOTHING",
                   {tenure.id, *session, zeroAuthority, nullptr, tenure.startedAt, rawValue(tenure.entry), 0});

        // The rows are read and coded in full before the first update, so the query does not walk
        // a table that is being changed. A row that cannot be coded stops the migration before
        // this session's checkpoints are touched.
        struct Row {
            std::int64_t seq;
            QByteArray body;
        };
        QList<Row> rows;
        {
            Statement checkpoints = tx.query(u"SELECT seq, step, at, note FROM session_checkpoints\n"
                                             u"WHERE sessionID = ? ORDER BY seq ASC",
                                             {sessionText});
            while (checkpoints.step()) {
                const std::int64_t seq = checkpoints.int64(0);
                if (checkpoints.isNull(0))
                    failBackfill(seq, QStringLiteral("has no sequence number"));
                const auto at = checkpoints.date(2);
                if (checkpoints.isNull(1) || !at)
                    failBackfill(seq, QStringLiteral("has no step or no readable time"));
                const StepCheckpoint checkpoint{checkpoints.text(1), *at, checkpoints.optionalText(3)};
                QByteArray body;
                try {
                    body = encodeJson(checkpoint);
                } catch (const EncodingError& error) {
                    failBackfill(seq, QStringLiteral("cannot be coded: ") + error.message());
                }
                rows.append(Row{seq, std::move(body)});
            }
        }
        quint64 ordinal = 0;
        for (const Row& row : rows) {
            // Raised before use, so ordinals start at 1 and have no gaps, whatever the gaps in
            // seq: rows with seq 4, 9 and 12 get 1, 2 and 3.
            ++ordinal;
            const SessionJournalEntry::Slot slot{tenure.id, ordinal};
            // Addressed by seq, the primary key, so one row changes per pass. Step, time and note
            // stay as they were; the body repeats them in coded form.
            tx.execute(u"UPDATE session_checkpoints\n"
                       u"SET entryID = ?, tenure = ?, ordinal = ?, kind = ?, body = ?\n"
                       u"WHERE seq = ?",
                       {slot.entryID(), tenure.id, static_cast<std::int64_t>(ordinal),
                        rawValue(SessionJournalEntry::Kind::checkpoint), row.body, row.seq});
        }
    }
}

QCoro::Task<SessionStore> SessionStore::start(std::shared_ptr<StoreOwner> writer, QUuid authority)
{
    // The opening and the migrations run first on the store's thread; their failure comes
    // back here and no store is returned.
    QCoro::Task<QString> opened = writer->exclusive([](const Database& database) { return database.path(); });
    QString path = co_await opened;
    co_return SessionStore(std::move(writer), authority, std::move(path));
}

QCoro::Task<SessionStore> SessionStore::open(QString path, QUuid authority)
{
    // The path is captured by value because the function runs on the store's thread and may
    // outlive this call's arguments.
    return start(std::make_shared<StoreOwner>(kThreadName.toString(),
                                              [path] {
                                                  // Write-ahead logging lets readers go on while a
                                                  // write is under way. These statements are set on
                                                  // the configuration before it is moved into the
                                                  // opening.
                                                  DatabaseConfiguration configuration;
                                                  // Savepoint journals of a drain stay in memory.
                                                  configuration.preparationStatements = {
                                                      QStringLiteral("PRAGMA journal_mode = WAL"),
                                                      QStringLiteral("PRAGMA temp_store = MEMORY")};
                                                  // Comes before the opening and the migrations, so if
                                                  // it throws, no tables are created in the file.
                                                  database::refuseForeignDatabase(path);
                                                  Database database = Database::open(path, std::move(configuration));
                                                  // Migrated before the database is handed over, so
                                                  // the jobs queued on the owner find the tables in
                                                  // their newest shape.
                                                  migrate(database);
                                                  return database;
                                              }),
                 authority);
}

QCoro::Task<SessionStore> SessionStore::inMemory(QUuid authority)
{
    return start(std::make_shared<StoreOwner>(kThreadName.toString(),
                                              [] {
                                                  // Starts empty, so all the migrations run and the
                                                  // back-fill finds no checkpoints. There is no file
                                                  // to check or to configure, and the contents are
                                                  // gone once the database closes.
                                                  Database database = Database::openInMemory();
                                                  migrate(database);
                                                  return database;
                                              }),
                 authority);
}

QCoro::Task<qint64> SessionStore::dataVersion() const
{
    // Goes through exclusive() because the job needs the Database itself and not a transaction on
    // it; it waits its turn on the store's thread like other work.
    return m_writer->exclusive([](const Database& database) { return database.dataVersion(); });
}

void SessionStore::close(StoreOwner::QueuedJobs queued) const
{
    // The owner is held by shared pointer, so closing it through one copy of the store closes it
    // for the other holders too. `queued` is handed on to the owner for the jobs still waiting.
    m_writer->close(queued);
}

} // namespace quillmar::sessionstore
