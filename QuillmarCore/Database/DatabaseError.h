#pragma once
// The one error type of the SQLite layer. Every store throws it unchanged, so a caller sees
// SQLite's own result code and message whichever store failed.

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar::database {

// SQLite's primary result codes (the low byte of an extended code).
enum class DatabaseErrorCode {
    error = 1,
    internal = 2,
    permission = 3,
    abort = 4,
    busy = 5,
    locked = 6,
    noMemory = 7,
    readOnly = 8,
    interrupt = 9,
    ioError = 10,
    corrupt = 11,
    notFound = 12,
    full = 13,
    cannotOpen = 14,
    protocol = 15,
    empty = 16,
    schema = 17,
    tooBig = 18,
    constraint = 19,
    mismatch = 20,
    misuse = 21,
    noLargeFileSupport = 22,
    authorization = 23,
    format = 24,
    range = 25,
    notADatabase = 26,
};

class DatabaseError : public ErrorWithCode<DatabaseErrorCode> {
public:
    // What the failing call was doing; it decides what the message says was left unchanged.
    enum class Operation { open, read, write, compact };

    DatabaseError(Operation operation, int extendedCode, QString sqliteMessage, QString sql = {});

    [[nodiscard]] Operation operation() const noexcept { return m_operation; }
    // SQLite's extended result code (e.g. 2067 for a UNIQUE constraint).
    [[nodiscard]] int extendedCode() const noexcept { return m_extendedCode; }
    [[nodiscard]] const QString& sqliteMessage() const noexcept { return m_sqliteMessage; }
    // The statement that failed, when one did (statement text only, never bound values).
    [[nodiscard]] const QString& sql() const noexcept { return m_sql; }

private:
    Operation m_operation;
    int m_extendedCode;
    QString m_sqliteMessage;
    QString m_sql;
};

} // namespace quillmar::database
