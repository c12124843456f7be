#pragma once
// The SQLite layer every store uses: a small copyable handle over one database.
//
// A file database is a pool: one writer connection, taken by one write transaction at a
// time, and reader connections opened on demand that read concurrently with each other and
// with the writer (which needs write-ahead logging: put "PRAGMA journal_mode = WAL" in the
// configuration). The in-memory variant has one connection that serves reads and writes in
// turn. Copies share the connections, which close when the last copy is gone; the last
// connection of a file pool folds the log back into the file and removes it. Every call
// blocks its thread until its transaction ends, so stores call it only from their own
// thread (`StoreOwner`), never from the main thread or the global thread pool; a thread must
// not open a write transaction inside another of its own.
//
// Errors are `DatabaseError`s, thrown unchanged; an exception leaving a `write` body rolls
// its transaction back and propagates as it is.

#include "QuillmarCore/Database/Transaction.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <type_traits>

namespace quillmar::database {

struct DatabaseConfiguration {
    // Run in order on every connection right after it opens.
    QStringList preparationStatements;
    // Reader connections of a file pool; a read waits when all of them are busy.
    int maximumReaderCount = 5;
    // How long a statement waits for a lock held by another process.
    std::chrono::milliseconds busyTimeout{5000};
};

class Database {
public:
    // Opens (creating when missing) the database file as a pool. A relative path is taken
    // from the current working folder, once. Throws `DatabaseError`.
    [[nodiscard]] static Database open(const QString& path, DatabaseConfiguration configuration = {});
    // A private in-memory database on a single connection.
    [[nodiscard]] static Database openInMemory(DatabaseConfiguration configuration = {});

    [[nodiscard]] ReadTransaction beginRead() const { return ReadTransaction(m_pool); }
    [[nodiscard]] WriteTransaction beginWrite() const { return WriteTransaction(m_pool); }

    // Runs `body(ReadTransaction&)` in one read transaction and returns its result.
    template <typename Body>
    auto read(Body&& body) const
    {
        using Result = std::invoke_result_t<Body, ReadTransaction&>;
        static_assert(!holdsStatement<Result>, "a statement cannot outlive its transaction");
        ReadTransaction transaction(m_pool);
        return std::forward<Body>(body)(transaction);
    }

    // Runs `body(WriteTransaction&)` in one write transaction, commits when it returns and
    // returns its result; rolls back when it throws.
    template <typename Body>
    auto write(Body&& body) const
    {
        using Result = std::invoke_result_t<Body, WriteTransaction&>;
        static_assert(!holdsStatement<Result>, "a statement cannot outlive its transaction");
        WriteTransaction transaction(m_pool);
        if constexpr (std::is_void_v<Result>) {
            std::forward<Body>(body)(transaction);
            transaction.commit();
        } else {
            auto result = std::forward<Body>(body)(transaction);
            transaction.commit();
            return result;
        }
    }

    // Rebuilds the file to give back free pages; runs on the writer outside any transaction.
    void vacuum() const;

    // The write-ahead log's checkpoints. By default the commit that takes the log past
    // `kCheckpointFrames` frames folds it back into the file, as SQLite does, while the commit
    // still holds up its caller. An owner that runs `checkpoint()` beside the writer takes them
    // over: from then on a commit folds the log itself only past `kCheckpointFramesLimit`, so
    // the log stays bounded when the checkpoints beside the writer cannot catch up.
    static constexpr int kCheckpointFrames = 1000;
    static constexpr int kCheckpointFramesLimit = 8 * kCheckpointFrames;
    void takeOverCheckpoints() const;
    // The frames in the log after the latest commit; 0 before the first one, and in memory.
    [[nodiscard]] int logFrames() const;
    // A passive checkpoint on a reader connection, outside any transaction: copies into the
    // file the frames no reader still needs, without waiting for the writer or holding it up.
    // Does nothing in memory, or while another checkpoint runs. Throws `DatabaseError`.
    void checkpoint() const;

    // How the writer's commits reach the disk ("PRAGMA synchronous", set on the writer outside
    // any transaction; nothing in memory). `full`, SQLite's default and every store's: a commit
    // returns once the write-ahead log holding it is flushed. `normal`: a commit is left in
    // the log unflushed until the next `full` commit or checkpoint flushes it with the rest;
    // a power cut before that takes it away whole, never in part. Throws `DatabaseError`.
    enum class CommitSync { normal, full };
    void setCommitSync(CommitSync sync) const;

    // The writer connection's data version ("PRAGMA data_version"): it moves when a commit
    // made through another connection (another process, or another pool over the same file)
    // has landed since the last reading, never for the writer's own commits. Runs on the
    // writer outside any transaction; 0 in memory. Throws `DatabaseError`.
    [[nodiscard]] qint64 dataVersion() const;

    // The absolute file path; empty for an in-memory database.
    [[nodiscard]] QString path() const;

private:
    explicit Database(std::shared_ptr<Pool> pool) : m_pool(std::move(pool)) {}
    std::shared_ptr<Pool> m_pool;
};

} // namespace quillmar::database
