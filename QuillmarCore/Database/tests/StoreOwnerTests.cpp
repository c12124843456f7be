#include "QuillmarCore/Database/StoreOwner.h"

#include "DatabaseMatchers.h"
#include "ThreadCount.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace quillmar::database;
using quillmar::tests::runTask;
using quillmar::tests::ThrowsDatabaseError;
using ::testing::ElementsAre;
using ::testing::Property;

namespace store_owner_tests {

const DatabaseConfiguration kWal{{QStringLiteral("PRAGMA journal_mode = WAL")}};

// The writer thread held inside a job until the test lets it go, so that the jobs handed in
// meanwhile wait in the queue and join its transaction. The job may run again (when a later
// job of the same transaction ends it), passing straight through.
class WriterLatch {
public:
    QCoro::Task<void> hold(StoreOwner& owner)
    {
        return owner.write([this](WriteTransaction&) {
            if (!m_held.exchange(true))
                m_started.set_value();
            m_released.wait();
        });
    }
    // The job fails instead of starting when the store could not open: no endless wait.
    void waitUntilHeld()
    {
        if (m_started.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the writer was not held");
    }
    void release() { m_release.set_value(); }

private:
    std::promise<void> m_started;
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_held{false};
};

class StoreOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_owner = openOwner();
    }
    QString path() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }
    std::unique_ptr<StoreOwner> openOwner(DatabaseConfiguration configuration = kWal)
    {
        auto owner = std::make_unique<StoreOwner>(QStringLiteral("test-store"), [path = path(), configuration] {
            const Database database = Database::open(path, configuration);
            database.write([](WriteTransaction& tx) {
                tx.execute(u"CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
            });
            return database;
        });
        // Waits for the opening, so that its failure shows here (and an owner replaced by
        // this one closes only after it opened: two owners on one file meet on its locks).
        runTask(owner->exclusive([](const Database&) {}));
        return owner;
    }
    StoreOwner& owner() { return *m_owner; }

    // Inserts `name` and returns its row id and how many rows earlier jobs of the same
    // transaction had written but not yet committed (seen from a connection of its own).
    QCoro::Task<std::pair<std::int64_t, std::int64_t>> insert(QString name)
    {
        return owner().write([name, this](WriteTransaction& tx) {
            const std::int64_t mine = *tx.int64Value(u"SELECT COUNT(*) FROM items");
            const std::int64_t committed =
                outside().read([](ReadTransaction& r) { return *r.int64Value(u"SELECT COUNT(*) FROM items"); });
            tx.execute(u"INSERT INTO items (name) VALUES (?)", {name});
            return std::pair(tx.lastInsertRowID(), mine - committed);
        });
    }
    const Database& outside()
    {
        std::call_once(m_outsideOnce, [this] { m_outside = Database::open(path(), kWal); });
        return *m_outside;
    }
    std::int64_t committedCount()
    {
        return outside().read([](ReadTransaction& tx) { return *tx.int64Value(u"SELECT COUNT(*) FROM items"); });
    }

    QTemporaryDir m_dir;
    std::once_flag m_outsideOnce;
    std::optional<Database> m_outside;
    std::unique_ptr<StoreOwner> m_owner;
};

TEST_F(StoreOwnerTest, writesQueuedDuringATransactionCommitTogetherInOrderEachWithItsResult)
{
    WriterLatch latch;
    auto held = latch.hold(owner());
    latch.waitUntilHeld();
    std::vector<QCoro::Task<std::pair<std::int64_t, std::int64_t>>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks.push_back(insert(QString::number(i)));
    latch.release();
    runTask(held);
    for (int i = 0; i < 10; ++i) {
        // Row ids follow the order the jobs were handed in; each job saw the rows of the
        // jobs before it in the same, still uncommitted, transaction.
        const auto [rowID, uncommittedBefore] = runTask(tasks[static_cast<size_t>(i)]);
        EXPECT_EQ(rowID, i + 1);
        EXPECT_EQ(uncommittedBefore, i);
    }
    EXPECT_EQ(committedCount(), 10);
}

TEST_F(StoreOwnerTest, aJobThatFailsInADrainRollsBackOnlyItselfAndFailsOnlyItsCaller)
{
    WriterLatch latch;
    auto held = latch.hold(owner());
    latch.waitUntilHeld();
    auto first = insert(QStringLiteral("a"));
    // Writes a row, then throws: its row goes, the others stay.
    auto throwing = owner().write([](WriteTransaction& tx) -> int {
        tx.execute(u"INSERT INTO items (name) VALUES ('half')");
        throw std::runtime_error("the job gave up");
    });
    auto duplicate = insert(QStringLiteral("a"));
    auto last = insert(QStringLiteral("b"));
    latch.release();
    runTask(held);

    EXPECT_EQ(runTask(first).first, 1);
    EXPECT_THROW(runTask(throwing), std::runtime_error);
    EXPECT_THAT([&] { runTask(duplicate); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    // The drain went on after the failures, still in one transaction.
    EXPECT_EQ(runTask(last), (std::pair<std::int64_t, std::int64_t>(2, 1)));
    EXPECT_EQ(outside().read([](ReadTransaction& tx) {
        QStringList names;
        Statement rows = tx.query(u"SELECT name FROM items ORDER BY id");
        while (rows.step())
            names.append(rows.text(0));
        return names;
    }),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(StoreOwnerTest, aFailureThatEndsTheWholeTransactionFailsOnlyItsJobAndTheOthersRunAgain)
{
    WriterLatch latch;
    auto held = latch.hold(owner());
    latch.waitUntilHeld();
    std::atomic<int> firstRuns{0};
    auto first = owner().write([&firstRuns](WriteTransaction& tx) {
        ++firstRuns;
        tx.execute(u"INSERT INTO items (name) VALUES ('first')");
        return tx.lastInsertRowID();
    });
    // Stands for an error after which SQLite has rolled the whole transaction back.
    auto breaking = owner().write([](WriteTransaction& tx) -> int {
        tx.execute(u"INSERT INTO items (name) VALUES ('broken')");
        tx.execute(u"ROLLBACK");
        throw std::runtime_error("the transaction is gone");
    });
    auto last = insert(QStringLiteral("last"));
    latch.release();
    runTask(held);

    EXPECT_THROW(runTask(breaking), std::runtime_error);
    // The jobs around it ran again in the next drain instead of being lost or failed.
    EXPECT_EQ(runTask(first), 1);
    EXPECT_EQ(runTask(last).first, 2);
    EXPECT_EQ(firstRuns.load(), 2);
    EXPECT_EQ(committedCount(), 2);
}

// A commit that fails takes every job of its transaction with it, those that joined it
// while it ran included, each caller hearing of it on its own thread; the next transaction
// starts clean.
TEST_F(StoreOwnerTest, aFailedCommitFailsEveryJobOfItsTransactionOnEachCallersThreadAndNoneOfTheNext)
{
    DatabaseConfiguration checked = kWal;
    checked.preparationStatements.append(QStringLiteral("PRAGMA foreign_keys = ON"));
    m_owner = openOwner(checked);
    runTask(owner().write([](WriteTransaction& tx) {
        tx.execute(u"CREATE TABLE links (item INTEGER REFERENCES items(id) DEFERRABLE INITIALLY DEFERRED)");
    }));
    WriterLatch latch;
    auto held = latch.hold(owner());
    latch.waitUntilHeld();
    auto mine = insert(QStringLiteral("mine"));
    // Checked only at the commit.
    auto dangling = owner().write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO links (item) VALUES (999)"); });
    std::atomic<bool> otherThreadWoken{false};
    std::thread other([&] {
        QThread* const self = QThread::currentThread();
        auto theirs = [&]() -> QCoro::Task<void> {
            auto write = insert(QStringLiteral("theirs"));
            try {
                co_await write;
            } catch (const DatabaseError&) {
                otherThreadWoken = QThread::currentThread() == self;
                throw;
            }
        }();
        latch.release();
        EXPECT_THAT([&] { quillmar::tests::runWithin(std::move(theirs)); },
                    ThrowsDatabaseError(DatabaseErrorCode::constraint));
    });
    other.join();
    EXPECT_THAT([&] { runTask(held); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    EXPECT_THAT([&] { runTask(mine); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    EXPECT_THAT([&] { runTask(dangling); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    EXPECT_TRUE(otherThreadWoken.load());
    EXPECT_EQ(committedCount(), 0);
    EXPECT_EQ(runTask(insert(QStringLiteral("next"))).second, 0);
    EXPECT_EQ(committedCount(), 1);
}

// Callers of one transaction are woken together; one that waits in a nested event loop for
// another result of the same transaction still gets it.
TEST_F(StoreOwnerTest, aCallerWaitingInANestedLoopForAResultOfItsOwnTransactionGetsIt)
{
    WriterLatch latch;
    auto held = latch.hold(owner());
    latch.waitUntilHeld();
    auto first = insert(QStringLiteral("first"));
    auto second = insert(QStringLiteral("second"));
    auto nested = [&]() -> QCoro::Task<std::int64_t> {
        const auto inserted = co_await first;
        co_return inserted.first + quillmar::tests::runWithin(std::move(second)).first;
    }();
    latch.release();
    EXPECT_EQ(quillmar::tests::runWithin(std::move(nested)), 1 + 2);
    runTask(held);
}

TEST_F(StoreOwnerTest, closingFinishesOrRefusesEveryQueuedJobAndRefusesLaterOnes)
{
    for (const auto mode : {StoreOwner::QueuedJobs::finish, StoreOwner::QueuedJobs::refuse}) {
        const bool finish = mode == StoreOwner::QueuedJobs::finish;
        SCOPED_TRACE(finish ? "finish" : "refuse");
        m_owner = openOwner();
        const std::int64_t before = committedCount();
        WriterLatch latch;
        auto held = latch.hold(owner());
        latch.waitUntilHeld();
        std::vector<QCoro::Task<std::pair<std::int64_t, std::int64_t>>> writes;
        for (int i = 0; i < 3; ++i)
            writes.push_back(insert(QString::number(before + i)));
        std::thread closer([&] { owner().close(mode); });
        // Closing has begun once a new job is refused (reads run at once while the store is
        // open, the writer being held).
        for (;;) {
            auto probe = owner().read([](ReadTransaction&) {});
            try {
                runTask(probe);
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.code(), DatabaseErrorCode::abort);
                break;
            }
        }
        latch.release();
        closer.join();
        // The job that was running when the store closed finishes either way.
        EXPECT_NO_THROW(runTask(held));
        for (auto& write : writes) {
            if (finish)
                EXPECT_NO_THROW(runTask(write));
            else
                EXPECT_THAT([&] { runTask(write); }, ThrowsDatabaseError(DatabaseErrorCode::abort));
        }
        EXPECT_EQ(committedCount(), before + (finish ? 3 : 0));
        EXPECT_THAT([&] { runTask(insert(QStringLiteral("late"))); },
                    ThrowsDatabaseError(DatabaseErrorCode::abort,
                                        Property(&DatabaseError::operation, DatabaseError::Operation::write)));
    }
}

TEST_F(StoreOwnerTest, aFileLockedByAnotherConnectionFailsEachWaitingCallerAsBusy)
{
    DatabaseConfiguration impatient = kWal;
    impatient.busyTimeout = std::chrono::milliseconds(50);
    m_owner = openOwner(impatient);
    runTask(insert(QStringLiteral("before")));
    {
        // Another pool on the file stands for another process holding the write lock.
        WriteTransaction held = outside().beginWrite();
        held.execute(u"INSERT INTO items (name) VALUES ('theirs')");
        std::vector<QCoro::Task<std::pair<std::int64_t, std::int64_t>>> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(insert(QString::number(i)));
        for (auto& task : tasks)
            EXPECT_THAT([&] { runTask(task); }, ThrowsDatabaseError(DatabaseErrorCode::busy));
        // Reads go on beside the lock.
        EXPECT_EQ(runTask(owner().read([](ReadTransaction& tx) { return *tx.int64Value(u"SELECT COUNT(*) FROM items"); })),
                  1);
        held.commit();
    }
    EXPECT_EQ(runTask(insert(QStringLiteral("after"))).first, 3);
}

TEST_F(StoreOwnerTest, aFailedOpeningFailsEveryJobWithItsError)
{
    QFile junk(path() + u".junk");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    StoreOwner failed(QStringLiteral("junk-store"), [name = junk.fileName()] { return Database::open(name, kWal); });
    auto write = failed.write([](WriteTransaction&) { return 1; });
    auto read = failed.read([](ReadTransaction&) { return 1; });
    EXPECT_THAT([&] { runTask(write); }, ThrowsDatabaseError(DatabaseErrorCode::notADatabase));
    EXPECT_THAT([&] { runTask(read); }, ThrowsDatabaseError(DatabaseErrorCode::notADatabase));
    EXPECT_THAT([&] { runTask(failed.exclusive([](const Database&) {})); },
                ThrowsDatabaseError(DatabaseErrorCode::notADatabase));
}

TEST_F(StoreOwnerTest, jobsRunOnTheStoresThreadsAndACleanCloseLeavesNoLogBehind)
{
    const QThread* main = QThread::currentThread();
    const auto [writerName, writerIsMain] =
        runTask(owner().write([main](WriteTransaction& tx) {
            tx.execute(u"INSERT INTO items (name) VALUES ('x')");
            return std::pair(QThread::currentThread()->objectName(), QThread::currentThread() == main);
        }));
    EXPECT_EQ(writerName, QStringLiteral("test-store"));
    EXPECT_FALSE(writerIsMain);
    const bool readOnMain = runTask(owner().read([main](ReadTransaction& tx) {
        (void)tx.int64Value(u"SELECT COUNT(*) FROM items");
        return QThread::currentThread() == main;
    }));
    EXPECT_FALSE(readOnMain);
    EXPECT_TRUE(QFile::exists(path() + u"-wal"));

    owner().close();
    EXPECT_FALSE(QFile::exists(path() + u"-wal"));
    EXPECT_FALSE(QFile::exists(path() + u"-shm"));
    EXPECT_EQ(Database::open(path()).read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM items"); }),
              1);
}

TEST_F(StoreOwnerTest, readersStartWithTheReadsThatNeedThemUpToTheLimit)
{
    // A name of its own: no thread of another test's store counts.
    StoreOwner lazy(QStringLiteral("lazy-store"), [path = path()] { return Database::open(path, kWal); });
    const QString reader = QStringLiteral("lazy-store reader");
    const auto count = [](ReadTransaction& tx) { return *tx.int64Value(u"SELECT COUNT(*) FROM items"); };
    // Opened and written: no read yet, so the writer runs alone.
    runTask(lazy.write([](WriteTransaction& tx) { tx.execute(u"INSERT INTO items (name) VALUES ('x')"); }));
    EXPECT_EQ(quillmar::tests::threadsNamed(reader), 0);
    EXPECT_EQ(runTask(lazy.read(count)), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(reader), 1);
    // Reads one after another keep to the one reader.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runTask(lazy.read(count)), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(reader), 1);

    // A read that finds the reader busy gets a second one and runs beside the first; a third
    // waits for either, as the owner runs at most two.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    QCoro::Task<void> held = lazy.read([&](ReadTransaction&) {
        holding.set_value();
        released.wait();
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(runTask(lazy.read(count)), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(reader), 2);
    QCoro::Task<std::int64_t> third = lazy.read(count);
    release.set_value();
    runTask(std::move(held));
    EXPECT_EQ(runTask(std::move(third)), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(reader), 2);
}

TEST_F(StoreOwnerTest, theLogIsFoldedBesideTheWriterAndStartsOverOnceTheWriterIsIdle)
{
    // Syncs are of no interest here and only slow the many commits.
    m_owner.reset();
    m_owner = openOwner({{QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = OFF")}});
    const auto logFrames = [&] { return runTask(owner().exclusive([](const Database& d) { return d.logFrames(); })); };
    const auto fileSize = [&] { return QFileInfo(path()).size(); };
    int next = 0;
    const auto commitOne = [&] {
        runTask(owner().write([row = next++](WriteTransaction& tx) {
            tx.execute(u"INSERT INTO items (name) VALUES (?)", {QString::number(row).repeated(300)});
        }));
    };

    // Past the threshold, well short of the bound where a commit would fold the log itself.
    const qint64 unfolded = fileSize();
    while (logFrames() < Database::kCheckpointFrames + 100) {
        for (int i = 0; i < 50; ++i)
            commitOne();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileSize() == unfolded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(fileSize(), unfolded);

    // A few commits apart, far fewer frames than a busy writer's checkpoint waits for: the log
    // was folded whole once the writer was idle, and the next commit starts it over.
    bool restarted = false;
    for (int i = 0; i < 40 && !restarted; ++i) {
        std::this_thread::sleep_for(4 * StoreOwner::kCheckpointIdle);
        commitOne();
        restarted = logFrames() < Database::kCheckpointFrames;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(committedCount(), next);
}

} // namespace store_owner_tests
