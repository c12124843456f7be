#pragma once
// Transactions are the only way to run statements. A read transaction runs on a reader
// connection and sees one committed state; a write transaction holds the single writer
// connection and rolls back when it ends without `commit()`.

#include "QuillmarCore/Database/DatabaseValue.h"
#include "QuillmarCore/Database/Statement.h"

#include <QStringView>

#include <initializer_list>
#include <memory>
#include <span>

namespace quillmar {

namespace database_internal {
class Connection;
class Pool;
} // namespace database_internal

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

protected:
    enum class Kind { read, write };
    Transaction(std::shared_ptr<database_internal::Pool> pool, Kind kind);
    ~Transaction();
    void finish(bool commit);

    std::shared_ptr<database_internal::Pool> m_pool;
    database_internal::Connection* m_connection = nullptr;
    Kind m_kind;
    bool m_open = false;
};

class ReadTransaction final : public Transaction {
public:
    // Statements that would change the database are refused.
    explicit ReadTransaction(std::shared_ptr<database_internal::Pool> pool);
    ~ReadTransaction();
};

class WriteTransaction final : public Transaction {
public:
    explicit WriteTransaction(std::shared_ptr<database_internal::Pool> pool);
    // Rolls back unless committed.
    ~WriteTransaction();

    void commit();
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] std::int64_t lastInsertRowID() const;
};

} // namespace quillmar
