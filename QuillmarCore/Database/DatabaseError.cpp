/*
 * Builds the error the SQLite layer throws, wrapping SQLite's message in a sentence chosen by the
 * operation that failed.
 */
#include "QuillmarCore/Database/DatabaseError.h"

namespace quillmar::database {

namespace {

QString databaseErrorSentence(DatabaseError::Operation operation, const QString& detail)
{
    switch (operation) {
    case DatabaseError::Operation::open:
        return u"The database could not be opened: " + detail + u". Nothing was changed.";
    case DatabaseError::Operation::read:
        return u"The database could not be read: " + detail + u". Nothing was changed.";
    case DatabaseError::Operation::write:
        return u"The change could not be saved to the database: " + detail + u". Nothing was written.";
    case DatabaseError::Operation::compact:
        return u"The database could not be compacted: " + detail + u". Its contents were not changed.";
    }
    // Reached only by a value that is none of the enumerators; the bare message is returned then.
    return detail;
}

} // namespace

// The low byte of the extended code is the primary code: 2067 & 0xff is 19, `constraint`. The base
// is initialised first, so the sentence is built before `sqliteMessage` is moved from.
DatabaseError::DatabaseError(Operation operation, int extendedCode, QString sqliteMessage, QString sql)
    : ErrorWithCode(static_cast<DatabaseErrorCode>(extendedCode & 0xff),
                    databaseErrorSentence(operation, sqliteMessage)),
      m_operation(operation),
      m_extendedCode(extendedCode),
      m_sqliteMessage(std::move(sqliteMessage)),
      m_sql(std::move(sql))
{
}

} // namespace quillmar::database
