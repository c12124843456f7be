#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "QuillmarCore/Database/DatabaseConnection.h"

#include <algorithm>
#include <stdexcept>

namespace quillmar::database {

void DatabaseMigrator::registerMigration(QString identifier, Migration migration)
{
    const bool taken = std::any_of(m_migrations.cbegin(), m_migrations.cend(),
                                   [&](const Entry& entry) { return entry.identifier == identifier; });
    if (taken)
        throw std::logic_error("a migration name was registered twice");
    m_migrations.append({std::move(identifier), std::move(migration)});
}

void DatabaseMigrator::migrate(const Database& database, const std::optional<QString>& upTo) const
{
    database.write([](WriteTransaction& transaction) {
        transaction.execute(u"CREATE TABLE IF NOT EXISTS quillmar_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    });
    for (const Entry& entry : m_migrations) {
        database.write([&](WriteTransaction& transaction) {
            // Checked inside the migration's own transaction, so two openings of one file
            // cannot both apply it.
            if (transaction.int64Value(u"SELECT COUNT(*) FROM quillmar_migrations WHERE identifier = ?",
                                       {entry.identifier})
                    .value_or(0)
                > 0)
                return;
            qCInfo(lcDatabase) << "migrate: applying" << entry.identifier;
            entry.migration(transaction);
            transaction.execute(u"INSERT INTO quillmar_migrations (identifier) VALUES (?)", {entry.identifier});
        });
        if (upTo && entry.identifier == *upTo)
            break;
    }
}

QStringList DatabaseMigrator::appliedMigrations(const Database& database)
{
    return database.read([](ReadTransaction& transaction) {
        QStringList names;
        // The table may not exist yet on a database that never migrated.
        if (transaction.int64Value(u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                   {QString(kTableName.toString())})
                .value_or(0)
            == 0)
            return names;
        Statement rows = transaction.query(u"SELECT identifier FROM quillmar_migrations ORDER BY identifier");
        while (rows.step())
            names.append(rows.text(0));
        return names;
    });
}

} // namespace quillmar::database
