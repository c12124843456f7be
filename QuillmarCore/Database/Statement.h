#pragma once
// One prepared statement with its arguments bound, stepped row by row. Statements come only
// from a transaction (`Transaction::query`) and must not outlive it: `Database::read` and
// `Database::write` refuse at compile time a body whose result holds one, and every
// transaction counts its live statements and checks that none is left when it ends.

#include "QuillmarCore/Database/DatabaseError.h"

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

struct sqlite3_stmt;

namespace quillmar::database {

class Connection;

class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Advances to the next row: true when a row is ready, false when the statement is done.
    bool step();
    // Steps to the end, passing over any rows.
    void run();

    [[nodiscard]] int columnCount() const;
    // Throws `DatabaseError` when the result has no such column.
    [[nodiscard]] int columnIndex(QStringView name) const;

    // Column readers for the current row (columns count from 0). A NULL reads as 0 or empty.
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] std::int64_t int64(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] QString text(int column) const;
    // The column's text as SQLite holds it, in UTF-8; valid until the next step.
    [[nodiscard]] QByteArrayView utf8(int column) const;
    [[nodiscard]] QByteArray blob(int column) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInt64(int column) const;
    [[nodiscard]] std::optional<QString> optionalText(int column) const;
    // A stored date text read back; none when NULL or not a stored date text.
    [[nodiscard]] std::optional<Date> date(int column) const;

private:
    friend class Transaction;
    Statement(Connection* connection, sqlite3_stmt* statement, bool* inUse, DatabaseError::Operation operation,
              QString sql, int* liveCount);
    [[noreturn]] void fail(int code) const;

    Connection* m_connection;
    sqlite3_stmt* m_statement;
    // Set for a statement borrowed from the connection's cache: it is reset and handed back,
    // not finalised.
    bool* m_inUse;
    DatabaseError::Operation m_operation;
    QString m_sql;
    // The live-statement count of the transaction that made it.
    int* m_liveCount;
};

// Whether a value of type T holds a statement: the statement itself, a pointer to one, or
// any class template specialisation (optional, pair, tuple, variant, containers, smart
// pointers) with such an argument. A hand-written struct holding one is not seen here; the
// transaction's live-statement check catches it at run time.
template <typename T>
struct HoldsStatement : std::false_type {
};
template <>
struct HoldsStatement<Statement> : std::true_type {
};
template <typename T>
struct HoldsStatement<T*> : HoldsStatement<std::remove_cv_t<T>> {
};
template <typename T, size_t N>
struct HoldsStatement<T[N]> : HoldsStatement<std::remove_cv_t<T>> {
};
template <typename T, size_t N>
struct HoldsStatement<std::array<T, N>> : HoldsStatement<std::remove_cv_t<T>> {
};
template <template <typename...> class Template, typename... Arguments>
struct HoldsStatement<Template<Arguments...>> : std::disjunction<HoldsStatement<std::remove_cvref_t<Arguments>>...> {
};

template <typename T>
inline constexpr bool holdsStatement = HoldsStatement<std::remove_cvref_t<T>>::value;

} // namespace quillmar::database
