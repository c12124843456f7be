/*
 * Takes new, old and damaged database files through the migrations and checks what they hold
 * afterwards. An old file is made by migrating raw() only as far as "v4_messages" and inserting
 * rows by hand; opening the store then runs the rest, and raw() reads the result. The rows must go
 * in before the store is opened, or there is nothing old left to convert. The tests centre on the
 * journal derived from plain checkpoints, the search index built over messages already stored, and
 * a failing migration that has to leave nothing behind.
 */
#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"

#include "DatabaseMatchers.h"
#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>

namespace quillmar::sessionstore::tests {
namespace {

using database::DatabaseErrorCode;
using database::DatabaseMigrator;
using quillmar::tests::ThrowsDatabaseError;

// Listed in the order they run; the failure test takes the first four as the state before the
// journal.
const QStringList kAllMigrations = {
    QStringLiteral("v1"),          QStringLiteral("v2_tasks"),
    QStringLiteral("v3_tombstones"), QStringLiteral("v4_messages"),
    QStringLiteral("v5_journal"),  QStringLiteral("v6_pending_approvals"),
    QStringLiteral("v7_message_search"),
};

// Applied migrations are compared in text order, not run order. The two agree for these names, but
// a "v10" would sort between "v1" and "v2_tasks".
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

class SessionStoreMigration : public SessionStoreTest {
protected:
    // A database as a build that knew only "v1" to "v4_messages" left it.
    void makeOldDatabase() { SessionStore::migrator().migrate(raw(), QStringLiteral("v4_messages")); }

    // Fills only columns that exist before "v5_journal". Session and time are plain text, so a
    // test can store an id that is no UUID or a time that does not parse.
    void addCheckpoint(std::int64_t seq, const QString& sessionText, const QString& step, const QString& atText,
                       const std::optional<QString>& note = std::nullopt)
    {
        rawExecute(u"INSERT INTO session_checkpoints (seq, sessionID, runID, step, at, note) VALUES (?, ?, ?, ?, ?, ?)",
                   {seq, sessionText, QStringLiteral("run-1"), step, atText, note});
    }
};

TEST_F(SessionStoreMigration, NewFileRecordsTheSevenMigrationsAndRunsInWriteAheadLogMode)
{
    store();
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(raw()), sorted(kAllMigrations));
    // Write-ahead mode is recorded in the database file, so this separate connection sees what the
    // store has set.
    const auto mode = raw().write([](database::WriteTransaction& tx) { return tx.textValue(u"PRAGMA journal_mode"); });
    EXPECT_EQ(mode, QStringLiteral("wal"));

    // Reopening applies nothing again (a second "v1" would fail on its existing tables).
    store().close();
    m_store.reset();
    EXPECT_NO_THROW(runTask(SessionStore::open(path(), m_authority)));
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(raw()), sorted(kAllMigrations));
}

TEST_F(SessionStoreMigration, InMemoryStoreHasTheWholeSchemaAndKeepsItsAuthority)
{
    const QUuid authority = randomUuid();
    SessionStore memory = runTask(SessionStore::inMemory(authority));
    EXPECT_EQ(memory.authority(), authority);
    const WorkerID worker = WorkerID::random();
    runTask(memory.appendMessage(message(worker, QStringLiteral("kept in memory"), at(1)), WorkSessionID::random(),
                                 worker));
    // A hit needs both the message table and the search index, so one append and one search reach
    // from the early migrations to the last.
    EXPECT_EQ(runTask(memory.searchMessages(QStringLiteral("memory"), 10, 3)).size(), 1);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SessionStoreMigration, OpeningWhatIsNoWritableDatabaseThrows)
{
    // Not a database file.
    {
        // The inner block closes the file, so its bytes are written out before the store opens it.
        // They lack the header that SQLite expects at the start of a database.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    EXPECT_THAT([&] { runTask(SessionStore::open(path(), m_authority)); },
                ThrowsDatabaseError(DatabaseErrorCode::notADatabase));
    // A folder that does not exist.
    EXPECT_THAT([&] { runTask(SessionStore::open(m_dir.filePath(QStringLiteral("missing/sessions.sqlite")), m_authority)); },
                ThrowsDatabaseError(DatabaseErrorCode::cannotOpen));
}

TEST_F(SessionStoreMigration, OldDatabaseGetsItsJournalBackFilledAndItsMessagesIndexed)
{
    makeOldDatabase();
    const WorkSessionID session = WorkSessionID::random();
    const QString sessionText = session.description();
    // Written out of time order: the tenure starts at the earliest time, ordinals follow seq.
    addCheckpoint(4, sessionText, QStringLiteral("trigger"), storeText(at(30)));
    // The earliest time sits on the second row: startedAt must come from here, while the ordinal
    // is 2. Seq 4, 9 and 12 become ordinals 1, 2 and 3, without the gaps.
    addCheckpoint(9, sessionText, QStringLiteral("plan"), storeText(at(10)), QStringLiteral("a note"));
    addCheckpoint(12, sessionText, QStringLiteral("finished"), storeText(at(50)));
    // Second 5 is earlier than any time of the other session, so a start taken over the whole
    // table would come out wrong.
    addCheckpoint(13, QStringLiteral("legacy-session"), QStringLiteral("trigger"), storeText(at(5)));
    const WorkerID worker = WorkerID::random();
    const ChatMessage old = message(worker, QStringLiteral("Remember the zeppelin"), at(1));
    // Inserted by hand, because calling the store here would run the remaining migrations before
    // the row exists.
    rawExecute(u"INSERT INTO session_messages (id, sessionID, workerID, author, sentAt, json) VALUES (?, ?, ?, ?, ?, ?)",
               {old.id, session, worker, QStringLiteral("worker"), old.sentAt, encodeJson(old)});

    store();
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(raw()), sorted(kAllMigrations));

    // The id follows from the session id, so the test can work out which tenure the migration must
    // have made.
    const QUuid tenure = SessionTenure::foundingID(session);
    struct TenureRow {
        QString id, sessionID, authority;
        bool predecessorNull;
        QString startedAt, entry;
        std::int64_t chainIndex;
    };
    const QList<TenureRow> tenures = raw().read([](database::ReadTransaction& tx) {
        QList<TenureRow> rows;
        database::Statement s = tx.query(
            u"SELECT id, sessionID, authority, predecessor, startedAt, entry, chainIndex FROM session_tenures");
        while (s.step())
            rows.append({s.text(0), s.text(1), s.text(2), s.isNull(3), s.text(4), s.text(5), s.int64(6)});
        return rows;
    });
    // Three checkpoints of one session share one tenure, and the legacy session gets none.
    ASSERT_EQ(tenures.size(), 1);
    EXPECT_EQ(tenures[0].id, uuidText(tenure));
    EXPECT_EQ(tenures[0].sessionID, sessionText);
    EXPECT_EQ(tenures[0].authority, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(tenures[0].predecessorNull);
    EXPECT_EQ(tenures[0].startedAt, storeText(at(10)));
    EXPECT_EQ(tenures[0].entry, QStringLiteral("genesis"));
    EXPECT_EQ(tenures[0].chainIndex, 0);

    struct EntryRow {
        std::int64_t seq;
        // Optional, since the journal columns stay NULL in rows that the back-fill skips.
        std::optional<QString> entryID, tenure;
        std::optional<std::int64_t> ordinal;
        std::optional<QString> kind;
        QByteArray body;
    };
    const QList<EntryRow> entries = raw().read([](database::ReadTransaction& tx) {
        QList<EntryRow> rows;
        database::Statement s =
            tx.query(u"SELECT seq, entryID, tenure, ordinal, kind, body FROM session_checkpoints ORDER BY seq");
        while (s.step())
            rows.append({s.int64(0), s.optionalText(1), s.optionalText(2), s.optionalInt64(3), s.optionalText(4),
                         s.blob(5)});
        return rows;
    });
    ASSERT_EQ(entries.size(), 4);
    const QList<StepCheckpoint> expected = {{QStringLiteral("trigger"), at(30), std::nullopt},
                                            {QStringLiteral("plan"), at(10), QStringLiteral("a note")},
                                            {QStringLiteral("finished"), at(50), std::nullopt}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Ordinals count from 1, while chainIndex starts at 0.
        const quint64 ordinal = static_cast<quint64>(i + 1);
        EXPECT_EQ(entries[i].ordinal, static_cast<std::int64_t>(ordinal));
        EXPECT_EQ(entries[i].tenure, uuidText(tenure));
        // The entry id is derived from tenure and ordinal, so it matches only if both are right.
        EXPECT_EQ(entries[i].entryID, uuidText((SessionJournalEntry::Slot{tenure, ordinal}.entryID())));
        EXPECT_EQ(entries[i].kind, QStringLiteral("checkpoint"));
        // The body holds step, time and note as JSON; a NULL note must come back as no value, not
        // as empty text.
        EXPECT_EQ(decodeJson<StepCheckpoint>(entries[i].body), expected[i]);
    }
    // The session whose id is no UUID keeps its row as it was.
    EXPECT_EQ(entries[3].seq, 13);
    EXPECT_FALSE(entries[3].entryID || entries[3].tenure || entries[3].ordinal || entries[3].kind);
    EXPECT_TRUE(entries[3].body.isNull());

    const QList<SessionStore::SearchHit> hits = runTask(store().searchMessages(QStringLiteral("zeppelin"), 10, 3));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0], (SessionStore::SearchHit{session, worker, old}));
}

TEST_F(SessionStoreMigration, CheckpointThatBreaksTheBackFillFailsTheMigrationUntilItIsMended)
{
    makeOldDatabase();
    const QString sessionText = WorkSessionID::random().description();
    addCheckpoint(1, sessionText, QStringLiteral("trigger"), storeText(at(1)));
    // The column accepts any text, so this fails only when the back-fill parses it. Seq 1 is well
    // formed, and whatever was done for it must be undone as well.
    addCheckpoint(2, sessionText, QStringLiteral("plan"), QStringLiteral("yesterday"));

    EXPECT_THAT([&] { runTask(SessionStore::open(path(), m_authority)); },
                ThrowsDatabaseError(DatabaseErrorCode::error,
                                    ::testing::Property("message", &database::DatabaseError::message,
                                                        ::testing::Truly([](const QString& text) {
                                                            // The number is the row's seq, which tells whoever
                                                            // mends the file where to look.
                                                            return text.contains(u"checkpoint 2");
                                                        }))));
    // Nothing of "v5_journal" stayed: no tenure table, no journal columns filled.
    const QStringList applied = DatabaseMigrator::appliedMigrations(raw());
    EXPECT_EQ(applied, sorted(kAllMigrations.mid(0, 4)));
    // Zero means that the table itself is gone, not merely empty, so the next try can create it
    // without a clash.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_tenures'"), 0);

    rawExecute(u"UPDATE session_checkpoints SET at = ? WHERE seq = 2", {storeText(at(2))});
    store();
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(raw()), sorted(kAllMigrations));
    // Both rows are now numbered, the mended one included.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_checkpoints WHERE ordinal IS NOT NULL"), 2);
}

} // namespace
} // namespace quillmar::sessionstore::tests
