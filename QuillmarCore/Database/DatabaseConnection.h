#pragma once
// Inside the SQLite layer only: one connection with its statement cache, and the pool that
// hands connections to transactions.

#include "QuillmarCore/Database/Database.h"

#include "models/Foundation/Logging.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace quillmar::database {

// Sets SQLite up once per process, before its first connection: without the library's count
// of the memory it holds, whose lock every allocation of every connection takes, so that the
// stores' threads do not wait on each other's allocations.
void configureLibrary();

struct StringViewHash {
    using is_transparent = void;
    size_t operator()(QStringView text) const noexcept { return qHash(text); }
};

struct StringViewEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

class Connection {
public:
    enum class Role { writer, reader };

    // Opens and prepares one connection; throws `DatabaseError` (operation open).
    Connection(const QString& path, bool inMemory, Role role, const DatabaseConfiguration& configuration);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] sqlite3* handle() const { return m_db; }

    // A prepared statement for one statement text, from the cache when free. Throws.
    struct Prepared {
        sqlite3_stmt* statement;
        bool* inUse; // null when not cached
        QString sql; // shared with the cache's key when cached
    };
    Prepared prepare(QStringView sql, DatabaseError::Operation operation);

    // Runs a fixed statement of the layer's own (transaction control, pragmas) to its end.
    void executeDirect(const char* sql, DatabaseError::Operation operation);

    [[noreturn]] void fail(int code, DatabaseError::Operation operation, QStringView sql) const;

private:
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    static constexpr size_t kStatementCacheLimit = 64;

    sqlite3* m_db = nullptr;
    std::unordered_map<QString, CachedStatement, StringViewHash, StringViewEqual> m_cache;
};

class Pool {
public:
    Pool(QString path, bool inMemory, DatabaseConfiguration configuration);

    [[nodiscard]] const QString& path() const { return m_path; }

    [[nodiscard]] bool isInMemory() const { return m_inMemory; }

    // The writer's lock; a thread asking for the writer it already holds is refused.
    [[nodiscard]] WriterLock lockWriter(DatabaseError::Operation operation);
    // The writer connection; only for the holder of its lock.
    [[nodiscard]] Connection& writer() { return *m_writer; }
    // A reader of a file pool, waiting while all of them are busy.
    [[nodiscard]] ReaderLease leaseReader();

    // See `Database::takeOverCheckpoints` and `Database::logFrames`.
    void takeOverCheckpoints() { m_checkpointsTakenOver.store(true, std::memory_order_relaxed); }
    [[nodiscard]] int logFrames() const { return m_logFrames.load(std::memory_order_relaxed); }

private:
    friend class ReaderLease;
    void returnReader(Connection* connection);
    // The writer's hook after each commit in write-ahead-log mode.
    static int logCommitted(void* pool, sqlite3* db, const char* name, int frames);

    QString m_path;
    bool m_inMemory;
    DatabaseConfiguration m_configuration;

    std::unique_ptr<Connection> m_writer;
    WriterMutex m_writerMutex;
    std::atomic<int> m_logFrames{0};
    std::atomic<bool> m_checkpointsTakenOver{false};

    std::mutex m_readersMutex;
    std::condition_variable m_readerReturned;
    std::vector<std::unique_ptr<Connection>> m_readers; // every reader opened so far
    std::vector<Connection*> m_idleReaders;
    size_t m_openingReaders = 0;
};

} // namespace quillmar::database
