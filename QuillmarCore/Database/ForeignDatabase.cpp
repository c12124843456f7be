/*
 * Looks into a database file over a short-lived read-only connection of its own and throws when
 * the file has tables or views but no bookkeeping table.
 */
#include "QuillmarCore/Database/ForeignDatabase.h"

#include "QuillmarCore/Database/DatabaseConnection.h"
#include "QuillmarCore/Database/DatabaseError.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"

#include <QFile>

#include <sqlite3.h>

namespace quillmar::database {

void refuseForeignDatabase(const QString& path)
{
    // Must come before the open below, which may be the process's first connection.
    configureLibrary();
    sqlite3* db = nullptr;
    // Missing, unreadable or not a database at all: the opening itself says so.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed too.
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_stmt* statement = nullptr;
    qint64 tables = 0;
    qint64 ours = 0;
    const QByteArray bookkeeping = DatabaseMigrator::kTableName.toUtf8();
    // SUM over no rows is NULL, hence the COALESCE to 0. The escaped underscore matches literally,
    // so only SQLite's own `sqlite_` names are left out.
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*), COALESCE(SUM(name = ?1), 0) FROM sqlite_master "
                           "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                           -1, &statement, nullptr)
            == SQLITE_OK
        && sqlite3_bind_text(statement, 1, bookkeeping.constData(), static_cast<int>(bookkeeping.size()), SQLITE_TRANSIENT)
               == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        tables = sqlite3_column_int64(statement, 0);
        ours = sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    // Three tables, none of them ours, give 3 and 0 and are refused; an empty database, or a query
    // that failed, leaves 0 and 0 and passes.
    if (tables > 0 && ours == 0) {
        throw DatabaseError(DatabaseError::Operation::open, SQLITE_NOTADB,
                            u"the file " + path + u" is a database of another program, so it was left as it is");
    }
}

} // namespace quillmar::database
