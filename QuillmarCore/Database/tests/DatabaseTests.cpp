/*
 * Exercises the database layer against real SQLite files in temporary folders and against private
 * in-memory databases. Work goes through a Database, whose write and read hand a transaction to a
 * lambda: a write is committed when the lambda returns and rolled back when it throws, while
 * beginRead and beginWrite give a transaction that ends with its scope. One fixture keeps a
 * database with an items table open for the whole test; the other reopens its file again and
 * again, so that what it checks was really stored. Failures are matched by error code and, where
 * it matters, by operation, message or SQL text. Tests with threads order them by promises,
 * atomics and joins.
 */
#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include "DatabaseMatchers.h"
#include "QtPrinters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

using namespace quillmar;
using namespace quillmar::database;
using quillmar::tests::ThrowsDatabaseError;
using ::testing::AllOf;
using ::testing::Property;

namespace database_tests {

// Write-ahead logging is what lets readers work beside an open write. The tests that look for the
// "-wal" file or expect a read during a write depend on this setting.
const DatabaseConfiguration kWal{{QStringLiteral("PRAGMA journal_mode = WAL")}};

// Gives each test its own folder and file, so rows and locks never carry over from one test to the
// next.
class DatabaseFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so m_database
        // is not used while empty.
        ASSERT_TRUE(m_dir.isValid());
        m_database = Database::open(path(), kWal);
        m_database->write([](WriteTransaction& tx) {
            // The UNIQUE on name is relied on below: a repeated name is how a test provokes a
            // constraint error.
            tx.execute(u"CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
        });
    }
    QString path() const { return m_dir.filePath(QStringLiteral("test.sqlite")); }
    const Database& db() const { return *m_database; }
    std::int64_t count() const
    {
        // COUNT(*) cannot be negative, so -1 stands apart from every real count if no value comes
        // back. Each call is a read transaction of its own and therefore sees the state committed
        // by then.
        return db().read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM items").value_or(-1); });
    }

    // Declared before the database so that it is destroyed after it: the connections close first,
    // then the folder is removed.
    QTemporaryDir m_dir;
    std::optional<Database> m_database;
};

TEST_F(DatabaseFileTest, connectionsRunInWriteAheadLogMode)
{
    // Asking for the journal mode counts as a possible change, so it needs the writer.
    const auto mode = db().write([](WriteTransaction& tx) { return tx.textValue(u"PRAGMA journal_mode"); });
    EXPECT_EQ(mode, QStringLiteral("wal"));
    // SQLite removes this file when the last connection closes, so the check holds only while the
    // fixture's database is open.
    EXPECT_TRUE(QFile::exists(path() + u"-wal"));
}

TEST_F(DatabaseFileTest, valuesRoundTripWithTheSharedStorageConventions)
{
    const QUuid uuid = *parseUuid(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const WorkerID worker(uuid);
    // These milliseconds are 2023-11-14 22:13:20.123 UTC, the text expected further down. The odd
    // 123 shows that fractions of a second survive.
    const Date date = Date::fromUnixMilliseconds(1700000000123);
    // The length is given because the first byte is zero: without it the constructor would stop
    // there and make an empty array. The last byte, 0xff, is not valid UTF-8, so a detour through
    // text would show as well.
    const QByteArray blob("\x00\x01\xff", 3);
    const std::optional<QString> none;
    db().write([&](WriteTransaction& tx) {
        // The columns have no declared type, so SQLite applies no conversion and keeps each value
        // in the form in which it was bound.
        tx.execute(u"CREATE TABLE v (a, b, c, d, e, f, g, h, i, j)");
        // The integer is -(2^53 + 1), which a double cannot hold: passed through one, it would
        // come back as -9007199254740992. The empty optional at the end must be stored as NULL,
        // like the nullptr at the start.
        tx.execute(u"INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {nullptr, std::int64_t(-9007199254740993), 2.5, QStringLiteral("é/\u2603"), blob, uuid, worker, date,
                    true, none});
    });
    db().read([&](ReadTransaction& tx) {
        // typeof(e) is the eleventh column, index 10. It tells a real blob from text that merely
        // reads back as the same bytes.
        Statement row = tx.query(u"SELECT a, b, c, d, e, f, g, h, i, j, typeof(e) FROM v");
        ASSERT_TRUE(row.step());
        EXPECT_TRUE(row.isNull(0));
        EXPECT_EQ(row.int64(1), -9007199254740993);
        EXPECT_EQ(row.real(2), 2.5);
        EXPECT_EQ(row.text(3), QStringLiteral("é/\u2603"));
        EXPECT_EQ(row.blob(4), blob);
        EXPECT_EQ(row.text(10), QStringLiteral("blob"));
        // The UUID went in as lower case and is stored as upper-case text, so SQL that compares it
        // with a literal must use upper case.
        EXPECT_EQ(row.text(5), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
        // A typed ID is stored exactly like the bare UUID it wraps, so the two can be compared in
        // SQL.
        EXPECT_EQ(row.text(6), row.text(5));
        EXPECT_EQ(row.text(7), QStringLiteral("2023-11-14 22:13:20.123"));
        EXPECT_EQ(row.date(7), date);
        EXPECT_EQ(row.int64(8), 1);
        EXPECT_TRUE(row.isNull(9));
        EXPECT_EQ(row.columnIndex(u"h"), 7);
        EXPECT_THROW((void)row.columnIndex(u"nope"), DatabaseError);
        EXPECT_FALSE(row.step());
    });
}

TEST_F(DatabaseFileTest, aThrowingWriteRollsBackAndPropagatesTheErrorUnchanged)
{
    // A type with no tie to DatabaseError: if write wrapped or replaced the exception, the
    // expectation below would not find a Marker.
    struct Marker : std::runtime_error {
        Marker() : std::runtime_error("marker") {}
    };
    EXPECT_THROW(db().write([](WriteTransaction& tx) {
        tx.execute(u"INSERT INTO items (name) VALUES (?)", {QStringLiteral("a")});
        throw Marker();
    }),
                 Marker);
    EXPECT_EQ(count(), 0);

    // Left without commit, a transaction rolls back when it goes out of scope.
    {
        // The inner block matters beyond the rollback: the transaction holds the writer until it
        // is destroyed, and the next write on this same thread would be refused while it lived.
        WriteTransaction tx = db().beginWrite();
        tx.execute(u"INSERT INTO items (name) VALUES (?)", {QStringLiteral("b")});
    }
    EXPECT_EQ(count(), 0);

    db().write([](WriteTransaction& tx) {
        tx.execute(u"INSERT INTO items (name) VALUES (?)", {QStringLiteral("c")});
        EXPECT_EQ(tx.changes(), 1);
        // The row ID is 1 although two inserts came before. Both were rolled back, and without
        // AUTOINCREMENT SQLite picks one more than the largest ID in the table, which is empty
        // again.
        EXPECT_EQ(tx.lastInsertRowID(), 1);
    });
    EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseFileTest, sqliteFailuresCarryTheirCodeMessageAndStatement)
{
    // Committed in a transaction of its own, so this row survives the failing one below and is
    // what the second 'x' collides with.
    db().write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('x')"); });
    // The extended code keeps the primary code in its low byte: 2067 is 19 (constraint) + 8 * 256.
    // The SQL text is that of the failing statement, with its placeholder and not the bound value,
    // while the 'y' insert before it does not appear.
    EXPECT_THAT(
        [&] {
            db().write([](WriteTransaction& tx) {
                tx.execute(u"INSERT INTO items (name) VALUES ('y')");
                tx.execute(u"INSERT INTO items (name) VALUES (?)", {QStringLiteral("x")});
            });
        },
        ThrowsDatabaseError(
            DatabaseErrorCode::constraint,
            AllOf(Property(&DatabaseError::extendedCode, 2067), // SQLITE_CONSTRAINT_UNIQUE
                  Property(&DatabaseError::sql, QStringLiteral("INSERT INTO items (name) VALUES (?)")),
                  Property(&DatabaseError::operation, DatabaseError::Operation::write),
                  Property(&DatabaseError::message,
                           QStringLiteral("The change could not be saved to the database: UNIQUE constraint "
                                          "failed: items.name. Nothing was written.")))));
    // The whole transaction went, including its first insert.
    EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseFileTest, misuseIsRefusedBeforeAnythingRuns)
{
    // One misuse: the name goes into the failure trace, the body must throw, and the code is the
    // one its error must carry.
    struct Case {
        const char* name;
        std::function<void()> body;
        DatabaseErrorCode code;
    };
    // The bodies that change items would all move the row count if they ran. From one row, the
    // two-statement text would leave 2 rows if only its INSERT ran and 0 if its DELETE ran too.
    // The nested write is refused because the writer's mutex knows that this thread already holds
    // it.
    const std::vector<Case> cases{
        {"two statements in one text",
         [&] {
             db().write([](WriteTransaction& tx) {
                 tx.execute(u"INSERT INTO items (name) VALUES ('a'); DELETE FROM items");
             });
         },
         DatabaseErrorCode::misuse},
        {"too few arguments",
         [&] { db().write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES (?)"); }); },
         DatabaseErrorCode::range},
        {"too many arguments",
         [&] {
             db().write([](WriteTransaction& tx) {
                 tx.execute(u"INSERT INTO items (name) VALUES ('a')", {QStringLiteral("b")});
             });
         },
         DatabaseErrorCode::range},
        {"a write inside a read",
         [&] { db().read([](ReadTransaction& tx) { tx.execute(u"DELETE FROM items"); }); },
         DatabaseErrorCode::readOnly},
        {"a write inside a write of the same thread",
         [&] { db().write([&](WriteTransaction&) { db().write([](WriteTransaction&) {}); }); },
         DatabaseErrorCode::misuse},
        {"no statement at all", [&] { db().write([](WriteTransaction& tx) { tx.execute(u"  "); }); },
         DatabaseErrorCode::misuse},
    };
    // One row beforehand lets the loop notice both a stray insert and a stray delete; an empty
    // table would hide the latter.
    db().write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('kept')"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.body, ThrowsDatabaseError(c.code));
        // Checked after each case, so a change is blamed on the case that made it. A body that
        // left the writer locked would show up in the next case or in the write after the loop.
        EXPECT_EQ(count(), 1);
    }
    // The writer is free again after every refusal.
    db().write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('next')"); });
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseFileTest, readsRunBesideAnOpenWriteAndSeeOnlyCommittedState)
{
    // The two promises fix the order of the threads without sleeping: inserted says that the row
    // is written, mayCommit lets the writer go on to its commit.
    std::promise<void> inserted;
    std::promise<void> mayCommit;
    std::thread writer([&] {
        db().write([&](WriteTransaction& tx) {
            tx.execute(u"INSERT INTO items (name) VALUES ('pending')");
            inserted.set_value();
            // Waiting inside the lambda keeps the transaction open, since write commits only after
            // the lambda has returned.
            mayCommit.get_future().wait();
        });
    });
    inserted.get_future().wait();
    // The writer holds its transaction open: a read neither waits for it nor sees its row.
    EXPECT_EQ(count(), 0);

    // A read that began before the commit keeps its snapshot after it.
    ReadTransaction before = db().beginRead();
    // A plain BEGIN in SQLite takes its snapshot at the first read, so this count has to run
    // before the commit is let through for the later one to prove anything.
    EXPECT_EQ(before.int64Value(u"SELECT COUNT(*) FROM items"), 0);
    mayCommit.set_value();
    // The thread ends after its write has returned, so past the join the row is certainly
    // committed.
    writer.join();
    EXPECT_EQ(before.int64Value(u"SELECT COUNT(*) FROM items"), 0);
    // Takes a second reader while the first transaction is still open. The same file shows 0 rows
    // to the older snapshot and 1 to the new one.
    EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseFileTest, writesFromManyThreadsAreSerialisedWhileReadersRun)
{
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 50;
    std::atomic<bool> stop{false};
    // Readers only set a flag, and the main thread checks it after they are joined.
    std::atomic<bool> readerSawDecrease{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::int64_t last = 0;
            while (!stop.load()) {
                const std::int64_t now = count();
                // Nothing deletes rows here and each count sees a committed state, so a falling
                // number would mean that a reader went back to an older one.
                if (now < last)
                    readerSawDecrease = true;
                last = now;
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        // The thread number is copied because the loop variable changes, and ends, while the
        // thread runs. The other captures outlive the threads, which are joined before the test
        // returns.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRowsEach; ++i) {
                db().write([&](WriteTransaction& tx) {
                    // Read-then-write inside one transaction: lost updates would show as
                    // a wrong final count.
                    const auto n = tx.int64Value(u"SELECT COUNT(*) FROM items").value_or(0);
                    // The name is thread-index-count, for example "2-17-93" for thread 2, its
                    // insert 17, with 93 rows seen before it. The first two parts alone make it
                    // unique, so equal counts would not be stopped by the UNIQUE column but show
                    // up in the check at the end.
                    tx.execute(u"INSERT INTO items (name) VALUES (?)",
                               {QString(QString::number(w) + u'-' + QString::number(i) + u'-' + QString::number(n))});
                });
            }
        });
    }
    for (auto& t : writers)
        t.join();
    // Set only after the writers are joined, so the readers keep counting through the whole run of
    // inserts.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_FALSE(readerSawDecrease.load());
    EXPECT_EQ(count(), kThreads * kRowsEach);
    const auto distinctCounts = db().read([](ReadTransaction& tx) {
        // Cuts the count off the end of the name. For "2-17-93", substr(name, 3) is "17-93", its
        // dash is at 3, and 3 + 3 = 6 is where "93" starts. This needs a thread number of one
        // digit, so kThreads must not exceed 10.
        return tx.int64Value(u"SELECT COUNT(DISTINCT substr(name, instr(substr(name, 3), '-') + 3)) FROM items");
    });
    // 200 different counts for 200 inserts: no two transactions started from the same number of
    // rows, so none ran between another's read and its insert.
    EXPECT_EQ(distinctCounts, kThreads * kRowsEach);
}

TEST_F(DatabaseFileTest, aWriteLockHeldByAnotherConnectionTimesOutAsBusyAndFreesTheWriter)
{
    // A second pool on the file stands for another process: it shares nothing with ours
    // but the file and its locks.
    const Database other = Database::open(path(), kWal);
    DatabaseConfiguration impatient = kWal;
    // A short wait, so that the expected failure comes after about 50 ms instead of the default
    // timeout.
    impatient.busyTimeout = std::chrono::milliseconds(50);
    const Database ours = Database::open(path(), impatient);

    {
        WriteTransaction held = other.beginWrite();
        // The insert makes sure that SQLite's write lock on the file is taken before the other
        // pool tries.
        held.execute(u"INSERT INTO items (name) VALUES ('theirs')");
        EXPECT_THAT(
            [&] { ours.write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('ours')"); }); },
            ThrowsDatabaseError(DatabaseErrorCode::busy,
                                Property(&DatabaseError::operation, DatabaseError::Operation::write)));
        // Reads go on beside the lock and see only committed rows.
        EXPECT_EQ(ours.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM items"); }), 0);
        held.commit();
    }
    // The failed attempt gave the writer back: the next write goes through.
    ours.write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('ours')"); });
    // Counted through the fixture's database, a third pool on the file: one row from each of the
    // other two.
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseFileTest, vacuumRunsOutsideAnyTransaction)
{
    db().write([](WriteTransaction& tx) {
        // Repeating the number makes longer names that fill some pages and still differ: 1 gives
        // 40 ones and 11 gives 80.
        for (int i = 0; i < 200; ++i)
            tx.execute(u"INSERT INTO items (name) VALUES (?)", {QString(QString::number(i).repeated(40))});
    });
    db().write([](WriteTransaction& tx) { tx.execute(u"DELETE FROM items"); });
    // SQLite refuses VACUUM inside a transaction, so it cannot be sent through write like other
    // statements. The deleted rows have left free pages for it to give back.
    EXPECT_NO_THROW(db().vacuum());
    EXPECT_EQ(count(), 0);
}

TEST(DatabaseCheckpointTest, aCommitFoldsTheLogAtItsThresholdUntilAnOwnerTakesTheCheckpointsOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.sqlite"));
    // Syncs are of no interest here and only slow the many commits.
    const Database database = Database::open(
        path, {{QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = OFF")}});
    database.write([](WriteTransaction& tx) { tx.execute(u"CREATE TABLE t (x TEXT NOT NULL UNIQUE)"); });
    // Counts the rows over all calls of commitUntil. It keeps the texts unique and is the row
    // total expected at the end.
    int next = 0;
    // One row a commit, each a few pages of the table and its index, until the log holds
    // `frames` frames or it has started over from its beginning.
    const auto commitUntil = [&](int frames) {
        int before = database.logFrames();
        // The bound keeps the loop finite if the log neither fills nor starts over; the count
        // reached so far is then returned.
        for (int i = 0; i < 4 * frames; ++i) {
            database.write([row = next++](WriteTransaction& tx) {
                // Repeating the number 300 times makes the row large, 600 characters for row 12,
                // so fewer commits are needed to fill the log.
                tx.execute(u"INSERT INTO t VALUES (?)", {QString::number(row).repeated(300)});
            });
            const int now = database.logFrames();
            // A count lower than the one before means that the log was folded and is being written
            // from its beginning again. The caller tells the two endings apart by comparing the
            // result with its target.
            if (now >= frames || now < before)
                return now;
            before = now;
        }
        return database.logFrames();
    };
    const auto fileSize = [&] { return QFileInfo(path).size(); };

    // As SQLite's own: the commit past the threshold folds the log, and it starts over.
    const qint64 unfolded = fileSize();
    // The target lies 200 frames past the threshold, so a result below the threshold can only mean
    // that the log started over on the way.
    EXPECT_LT(commitUntil(Database::kCheckpointFrames + 200), Database::kCheckpointFrames);
    // In write-ahead mode commits go to the log, and the main file grows only when frames are
    // copied into it. Its size therefore shows whether a fold took place.
    EXPECT_GT(fileSize(), unfolded);

    // Taken over: commits leave the log growing until `checkpoint` folds it.
    database.takeOverCheckpoints();
    const qint64 folded = fileSize();
    // The opposite of the first run: the log now passes the threshold and reaches the target
    // without starting over.
    EXPECT_GE(commitUntil(Database::kCheckpointFrames + 200), Database::kCheckpointFrames + 200);
    EXPECT_EQ(fileSize(), folded);
    database.checkpoint();
    EXPECT_GT(fileSize(), folded);
    // After a complete fold the next commit writes from the front of the log, so the frame count
    // drops at once and the loop ends with the few frames of that commit.
    EXPECT_LT(commitUntil(Database::kCheckpointFrames), 10);
    // Each commit added one row, so the total shows that none was lost over the folds and
    // restarts.
    EXPECT_EQ(database.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM t"); }), next);
}

TEST(DatabaseOpenTest, aFileThatIsNoDatabaseFailsToOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.sqlite"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file filled with one letter has no SQLite header. SQLite itself notices this only when it
    // first reads the file, yet the error must name opening as the operation.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THAT([&] { (void)Database::open(path, kWal); },
                ThrowsDatabaseError(DatabaseErrorCode::notADatabase,
                                    Property(&DatabaseError::operation, DatabaseError::Operation::open)));
    // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
    EXPECT_THAT([&] { (void)Database::open(dir.filePath(QStringLiteral("no/such/folder/db.sqlite"))); },
                ThrowsDatabaseError(DatabaseErrorCode::cannotOpen));
}

TEST(DatabaseOpenTest, everyConnectionOfAPoolOpensTheOneFileNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back even when an ASSERT
    // leaves the test early. Declared after dir, the guard runs before the folder is deleted.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    // Writes on the writer, then counts on a reader, which is another connection. Had the reader
    // opened a different file or a private memory database, the table would be missing and the
    // read would throw.
    const auto rowsSeenByAReader = [](const Database& database) {
        database.write([](WriteTransaction& tx) {
            tx.execute(u"CREATE TABLE t (x)");
            tx.execute(u"INSERT INTO t VALUES (1)");
        });
        return database.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM t"); });
    };

    // A relative name stays the same file when the working folder changes before a reader
    // opens; names SQLite would read as a private memory database or a URI name a file too.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const Database relative = Database::open(QStringLiteral("relative.sqlite"), kWal);
    ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("elsewhere"))));
    EXPECT_EQ(rowsSeenByAReader(relative), 1);
    // The path reported is absolute and was fixed at opening, so the later change of folder does
    // not show in it.
    EXPECT_EQ(relative.path(), dir.filePath(QStringLiteral("relative.sqlite")));
    for (const QString& name : {QStringLiteral(":memory:"), QStringLiteral("file:uri.sqlite?mode=memory")}) {
        SCOPED_TRACE(name.toStdString());
        const Database database = Database::open(name, kWal);
        EXPECT_EQ(rowsSeenByAReader(database), 1);
        // The name is kept to the letter, "?mode=memory" included, as a file name in the current
        // folder.
        EXPECT_EQ(database.path(), dir.filePath(QStringLiteral("elsewhere/")) + name);
        EXPECT_TRUE(QFile::exists(database.path()));
    }
    EXPECT_THAT([] { (void)Database::open(QString(), kWal); }, ThrowsDatabaseError(DatabaseErrorCode::cannotOpen));
}

// Root opens any file whatever its mode. Runs `body` on a thread of its own that gave up that
// override (capabilities belong to a thread), so the file modes count there.
template <typename Body>
void runWithFileModesEnforced(Body&& body)
{
    // An exception that leaves a thread's function ends the process, so it is carried over here
    // and thrown again by the caller's thread.
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            // Process ID 0 means the calling thread.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            // Version 3 spreads the capability bits over several 32-bit words, so capget and
            // capset need an array and not a single struct.
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
            if (syscall(SYS_capget, &header, data) != 0)
                throw std::runtime_error("capget failed");
            // Clears only the effective bits, which are the ones the kernel checks.
            // CAP_DAC_OVERRIDE is capability 1, so its word is 0 and its mask 1 << 1 = 2. The
            // second capability must go as well because it overrides read and search permissions.
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
            if (syscall(SYS_capset, &header, data) != 0)
                throw std::runtime_error("capset failed");
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The join must come before failure is read: it ends the thread's access to it and to what the
    // body captured.
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

TEST(DatabaseOpenTest, aFileThatCannotBeWrittenFailsToOpenInsteadOfFailingEveryWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("locked.sqlite"));
    // The database is a temporary, closed at the end of this statement, so no connection is open
    // when the file mode changes.
    Database::open(path, kWal).write([](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE items (name TEXT)");
        tx.execute(u"INSERT INTO items VALUES ('kept')");
    });
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    runWithFileModesEnforced([&] {
        // First proves that the mode really counts on this thread; otherwise the expectation below
        // would fail for the wrong reason. A failed ASSERT leaves only this lambda, and the test
        // goes on behind it.
        ASSERT_FALSE(QFile(path).open(QIODevice::ReadWrite)) << "the file mode is not enforced here";
        // SQLite would open the file read-only; the writer must not.
        EXPECT_THAT([&] { (void)Database::open(path, kWal); },
                    ThrowsDatabaseError(DatabaseErrorCode::readOnly,
                                        Property(&DatabaseError::operation, DatabaseError::Operation::open)));
    });
    // The owner needs write permission again before the file can be opened and the row checked.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(Database::open(path, kWal).read([](ReadTransaction& tx) {
        return tx.textValue(u"SELECT name FROM items");
    }),
              QStringLiteral("kept"));
}

TEST(DatabaseInMemoryTest, isPrivateAndServesReadsAndWritesOnOneConnection)
{
    const Database a = Database::openInMemory();
    const Database b = Database::openInMemory();
    a.write([](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE t (x)");
        tx.execute(u"INSERT INTO t VALUES (1)");
    });
    EXPECT_EQ(a.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM t"); }), 1);
    // The table exists only in the first database, so the query fails here: two in-memory
    // databases share nothing.
    EXPECT_THROW(b.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM t"); }), DatabaseError);
    // This read runs on the only connection, the one that also writes, and must still refuse a
    // change.
    EXPECT_THAT([&] { a.read([](ReadTransaction& tx) { tx.execute(u"DELETE FROM t"); }); },
                ThrowsDatabaseError(DatabaseErrorCode::readOnly));
    // A copy shares the connection.
    const Database copy = a;
    EXPECT_EQ(copy.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT x FROM t"); }), 1);
    // One connection: a read inside a write of the same thread is refused, not a deadlock.
    EXPECT_THAT([&] { a.write([&](WriteTransaction&) { a.read([](ReadTransaction&) {}); }); },
                ThrowsDatabaseError(DatabaseErrorCode::misuse));
    EXPECT_TRUE(a.path().isEmpty());
}

// Holds only a path and no open database, so each test decides when the file is opened and closed.
class DatabaseMigratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("m.sqlite"));
    }
    // Each call makes a new pool on the same file. Checks made through it see what was committed,
    // not state left in an earlier connection.
    Database open() const { return Database::open(m_path, kWal); }
    static bool hasTable(const Database& db, const QString& name)
    {
        return db.read([&](ReadTransaction& tx) {
            // sqlite_master lists indexes as well as tables and the type is not filtered, so this
            // is also true for the name of an index.
            return tx.int64Value(u"SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {name}).value_or(0) > 0;
        });
    }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(DatabaseMigratorTest, eachMigrationRunsOnceAndIsRecorded)
{
    int runs = 0;
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [&](WriteTransaction& tx) {
        ++runs;
        tx.execute(u"CREATE TABLE a (x)");
    });
    migrator.registerMigration(QStringLiteral("v2"), [&](WriteTransaction& tx) {
        ++runs;
        tx.execute(u"CREATE TABLE b (x)");
    });
    // Asking before the first migration must give an empty list and not an error.
    EXPECT_TRUE(DatabaseMigrator::appliedMigrations(open()).isEmpty());

    // The second argument names the last migration to apply, and v1 itself is included.
    migrator.migrate(open(), QStringLiteral("v1"));
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(open()), QStringList{QStringLiteral("v1")});
    EXPECT_FALSE(hasTable(open(), QStringLiteral("b")));

    migrator.migrate(open());
    // The second call finds both names recorded and runs neither, so runs stays at 2. A second run
    // of v1 would also fail, as its table exists.
    migrator.migrate(open());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(open()), (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
    EXPECT_THROW(migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction&) {}), std::logic_error);
}

TEST_F(DatabaseMigratorTest, aFailingMigrationLeavesNothingAndIsRetriedNextTime)
{
    bool fail = true;
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) { tx.execute(u"CREATE TABLE a (x)"); });
    migrator.registerMigration(QStringLiteral("v2"), [&](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE b (x)");
        if (fail)
            tx.execute(u"INSERT INTO missing VALUES (1)");
    });
    migrator.registerMigration(QStringLiteral("v3"), [](WriteTransaction& tx) { tx.execute(u"CREATE TABLE c (x)"); });

    // The failing statement comes after v2 has created its table, so there is work of its own to
    // undo. The error keeps the SQL of that statement.
    EXPECT_THAT([&] { migrator.migrate(open()); },
                ThrowsDatabaseError(DatabaseErrorCode::error,
                                    Property(&DatabaseError::sql, QStringLiteral("INSERT INTO missing VALUES (1)"))));
    // An ordinary statement error undoes only the migration it happened in: v1 stays applied and
    // recorded, and v3 is not tried.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(open()), QStringList{QStringLiteral("v1")});
    EXPECT_TRUE(hasTable(open(), QStringLiteral("a")));
    EXPECT_FALSE(hasTable(open(), QStringLiteral("b")));
    EXPECT_FALSE(hasTable(open(), QStringLiteral("c")));

    fail = false;
    // Continues at v2. Running v1 again would fail because table a already exists.
    migrator.migrate(open());
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(open()).size(), 3);
    EXPECT_TRUE(hasTable(open(), QStringLiteral("b")));
    EXPECT_TRUE(hasTable(open(), QStringLiteral("c")));
}

// The migrations' commit is the one the writer leaves unflushed: whether they succeed or
// fail, the writer's next commits are flushed again ("PRAGMA synchronous" 2, FULL), and what
// they made reads back whole through another connection.
TEST_F(DatabaseMigratorTest, theWriterFlushesItsCommitsAgainAfterTheMigrations)
{
    const auto writerSync = [](const Database& db) {
        return db.write([](WriteTransaction& tx) { return tx.int64Value(u"PRAGMA synchronous").value_or(-1); });
    };
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE a (x)");
        tx.execute(u"CREATE INDEX a_x ON a (x)");
        tx.execute(u"INSERT INTO a VALUES (1)");
    });
    migrator.registerMigration(QStringLiteral("v2"), [](WriteTransaction& tx) { tx.execute(u"CREATE TABLE b (x)"); });
    const Database db = open();
    EXPECT_EQ(writerSync(db), 2);
    migrator.migrate(db);
    EXPECT_EQ(writerSync(db), 2);
    const Database other = open();
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(other), (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
    // This is the index made by v1, found through the same lookup.
    EXPECT_TRUE(hasTable(other, QStringLiteral("a_x")));
    EXPECT_TRUE(hasTable(other, QStringLiteral("b")));

    // This migrator knows only v3, while the file already has v1 and v2 recorded. Its failure
    // checks that the flush setting is restored on the error path too.
    DatabaseMigrator failing;
    failing.registerMigration(QStringLiteral("v3"), [](WriteTransaction& tx) { tx.execute(u"INSERT INTO missing VALUES (1)"); });
    EXPECT_THROW(failing.migrate(db), DatabaseError);
    EXPECT_EQ(writerSync(db), 2);
}

// A full disk makes SQLite drop the whole transaction: then none of the opening's migrations
// is kept, the earlier ones of the set included, and the next opening applies them all.
TEST_F(DatabaseMigratorTest, aFailureThatEndsTheTransactionLeavesNothingOfTheOpening)
{
    bool fill = true;
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](WriteTransaction& tx) { tx.execute(u"CREATE TABLE a (x)"); });
    migrator.registerMigration(QStringLiteral("v2"), [&](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE b (x)");
        if (fill) {
            // This connection's file may not grow past a few pages.
            tx.execute(u"PRAGMA max_page_count = 4");
            // 100000 zero bytes need about 25 pages of 4096 bytes, far beyond the limit of 4, so
            // the insert ends with a full-disk error without filling a real disk.
            tx.execute(u"INSERT INTO b VALUES (zeroblob(100000))");
        }
    });

    EXPECT_THAT([&] { migrator.migrate(open()); }, ThrowsDatabaseError(DatabaseErrorCode::full));
    // Unlike after an ordinary statement error, not even v1 remains, since SQLite has dropped the
    // transaction that held both migrations.
    EXPECT_TRUE(DatabaseMigrator::appliedMigrations(open()).isEmpty());
    EXPECT_FALSE(hasTable(open(), QStringLiteral("a")));

    fill = false;
    // The page limit applies to one connection and is not stored in the file, so this new opening
    // is free of it.
    migrator.migrate(open());
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(open()), (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
    EXPECT_TRUE(hasTable(open(), QStringLiteral("b")));
}

} // namespace database_tests

namespace database_tests {

// What `read` and `write` refuse at compile time (the compile-fail test target shows the
// refusal itself).
static_assert(holdsStatement<Statement>);
// A statement must not outlive its transaction, so a result that holds one is detected through
// wrappers too: optionals, pairs, tuples, containers, smart pointers and plain pointers, also when
// nested.
static_assert(holdsStatement<std::optional<Statement>>);
static_assert(holdsStatement<std::pair<int, Statement>>);
static_assert(holdsStatement<QList<std::unique_ptr<Statement>>>);
static_assert(holdsStatement<std::vector<std::tuple<QString, Statement*>>>);
// Ordinary results in the same kinds of wrapper must stay allowed.
static_assert(!holdsStatement<std::optional<QString>>);
static_assert(!holdsStatement<std::tuple<std::int64_t, QString, QList<QByteArray>>>);

TEST_F(DatabaseFileTest, aTransactionCountsItsLiveStatements)
{
    ReadTransaction tx = db().beginRead();
    {
        Statement first = tx.query(u"SELECT 1");
        // A move hands the statement over without adding one: three Statement objects exist here,
        // but only two count as live.
        Statement moved(std::move(first));
        Statement second = tx.query(u"SELECT 2");
        EXPECT_EQ(tx.liveStatementCount(), 2);
    }
    // The inner block has destroyed them all. The count must be back at zero, because a
    // transaction checks for leftover statements when it ends.
    EXPECT_EQ(tx.liveStatementCount(), 0);
}

TEST(DatabaseCloseTest, theLastConnectionToCloseFoldsTheLogIntoTheFileAndRemovesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("closing.sqlite"));
    {
        const Database database = Database::open(path, kWal);
        database.write([](WriteTransaction& tx) {
            tx.execute(u"CREATE TABLE t (x)");
            tx.execute(u"INSERT INTO t VALUES (1)");
        });
        // Several readers open at once, so the pool holds more than one.
        ReadTransaction a = database.beginRead();
        ReadTransaction b = database.beginRead();
        EXPECT_EQ(a.int64Value(u"SELECT COUNT(*) FROM t"), 1);
        EXPECT_EQ(b.int64Value(u"SELECT COUNT(*) FROM t"), 1);
        EXPECT_TRUE(QFile::exists(path + u"-wal"));
    }
    // The transactions were declared after the database and so ended first. With all connections
    // closed, SQLite has copied the log into the main file and deleted both side files.
    EXPECT_FALSE(QFile::exists(path + u"-wal"));
    EXPECT_FALSE(QFile::exists(path + u"-shm"));
    // Comes after the checks for the side files, because the file remembers its journal mode and
    // opening it can create them again. With the log gone, the row must come from the main file.
    EXPECT_EQ(Database::open(path).read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT x FROM t"); }), 1);
}

} // namespace database_tests
