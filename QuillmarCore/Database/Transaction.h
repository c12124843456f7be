#pragma once
// Transactions are the only way to run statements. A read transaction runs on a reader
// connection and sees one committed state; a write transaction holds the pool's single
// writer for its whole life (the lock is a member, released when it is destroyed) and rolls
// back when it ends without `commit()`.

#include "QuillmarCore/Database/DatabaseValue.h"
#include "QuillmarCore/Database/Statement.h"

#include <QStringView>
#include <QVarLengthArray>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace quillmar::database {

class Connection;
class Pool;

// The lock on a pool's writer. Knows the thread holding it, so that a thread asking for the
// writer it already holds is refused instead of deadlocking.
class WriterMutex {
public:
    void lock();
    void unlock();
    [[nodiscard]] bool isHeldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

using WriterLock = std::unique_lock<WriterMutex>;

// A reader connection taken from the pool, handed back when the lease ends.
class ReaderLease {
public:
    ReaderLease() = default;
    ReaderLease(Pool* pool, Connection* connection) : m_pool(pool), m_connection(connection) {}
    ReaderLease(ReaderLease&& other) noexcept
        : m_pool(std::exchange(other.m_pool, nullptr)), m_connection(std::exchange(other.m_connection, nullptr))
    {
    }
    ReaderLease& operator=(ReaderLease&& other) noexcept
    {
        ReaderLease taken(std::move(other));
        std::swap(m_pool, taken.m_pool);
        std::swap(m_connection, taken.m_connection);
        return *this;
    }
    ~ReaderLease();

    [[nodiscard]] Connection* connection() const { return m_connection; }

private:
    Pool* m_pool = nullptr;
    Connection* m_connection = nullptr;
};

class Transaction {
public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Prepares one statement (several in one text are refused) and binds its arguments; the
    // count of arguments must match its parameters.
    [[nodiscard]] Statement query(QStringView sql, std::initializer_list<DatabaseValue> arguments = {});
    [[nodiscard]] Statement query(QStringView sql, std::span<const DatabaseValue> arguments);
    // Runs one statement to its end.
    void execute(QStringView sql, std::initializer_list<DatabaseValue> arguments = {});
    void execute(QStringView sql, std::span<const DatabaseValue> arguments);
    // The first column of the first row; none when there is no row or it holds NULL.
    [[nodiscard]] std::optional<std::int64_t> int64Value(QStringView sql,
                                                         std::initializer_list<DatabaseValue> arguments = {});
    [[nodiscard]] std::optional<QString> textValue(QStringView sql, std::initializer_list<DatabaseValue> arguments = {});

    // Statements of this transaction not yet destroyed.
    [[nodiscard]] int liveStatementCount() const { return m_liveStatements; }

protected:
    enum class Kind { read, write };
    // Prepares and binds. With `held`, text and bytes are bound without a copy: the
    // arguments, and the UTF-8 of text arguments kept in `held`, must outlive the statement's
    // run; without it SQLite copies every value.
    [[nodiscard]] Statement prepareBound(QStringView sql, std::span<const DatabaseValue> arguments,
                                         QVarLengthArray<QByteArray, 8>* held);
    Transaction(std::shared_ptr<Pool> pool, Kind kind);
    ~Transaction();
    // Ends the transaction (commit or roll back) after checking that no statement is left.
    void finish(bool commit);
    [[nodiscard]] DatabaseError::Operation operation() const;

    std::shared_ptr<Pool> m_pool;
    Connection* m_connection = nullptr;
    Kind m_kind;
    bool m_open = false;
    int m_liveStatements = 0;
};

class ReadTransaction final : public Transaction {
public:
    // Statements that would change the database are refused.
    explicit ReadTransaction(std::shared_ptr<Pool> pool);
    ~ReadTransaction();

private:
    // A file pool lends a reader; the in-memory one has only its writer.
    ReaderLease m_lease;
    WriterLock m_writerLock;
};

class WriteTransaction final : public Transaction {
public:
    explicit WriteTransaction(std::shared_ptr<Pool> pool);
    // Rolls back unless committed.
    ~WriteTransaction();

    void commit();
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] std::int64_t lastInsertRowID() const;
    // False once SQLite has rolled the whole transaction back on its own (some errors, a
    // full disk among them, do that): nothing done in it so far will be committed.
    [[nodiscard]] bool isActive() const;

private:
    WriterLock m_lock;
};

} // namespace quillmar::database
