#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "QuillmarCore/Database/DatabaseConnection.h"

#include <algorithm>
#include <exception>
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
    // The migrations' commit is not flushed on its own: a power cut can only take it away
    // whole, and then the next opening applies them again; the store's first flushed commit
    // after it flushes it with its own. Every later commit is flushed again: when that cannot
    // be set, the opening fails.
    database.setCommitSync(Database::CommitSync::normal);
    try {
        apply(database, upTo);
    } catch (...) {
        try {
            database.setCommitSync(Database::CommitSync::full);
        } catch (...) { // NOLINT(bugprone-empty-catch): the migration's own failure is the one thrown
        }
        throw;
    }
    database.setCommitSync(Database::CommitSync::full);
}

void DatabaseMigrator::apply(const Database& database, const std::optional<QString>& upTo) const
{
    std::exception_ptr failure;
    {
        // One transaction, so a fresh database waits for the disk once; the recorded names are
        // read inside it, so two openings of one file cannot both apply a migration.
        WriteTransaction transaction = database.beginWrite();
        transaction.execute(u"CREATE TABLE IF NOT EXISTS quillmar_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        for (const Entry& entry : m_migrations) {
            const bool applied =
                transaction.int64Value(u"SELECT COUNT(*) FROM quillmar_migrations WHERE identifier = ?", {entry.identifier})
                    .value_or(0)
                > 0;
            if (!applied) {
                qCInfo(lcDatabase) << "migrate: applying" << entry.identifier;
                transaction.execute(u"SAVEPOINT migration");
                try {
                    entry.migration(transaction);
                    transaction.execute(u"INSERT INTO quillmar_migrations (identifier) VALUES (?)", {entry.identifier});
                    transaction.execute(u"RELEASE migration");
                } catch (...) {
                    // SQLite may have dropped the whole transaction on its own (a full disk,
                    // say): then nothing of this opening is kept and all of it runs again.
                    if (!transaction.isActive())
                        throw;
                    failure = std::current_exception();
                    transaction.execute(u"ROLLBACK TO migration");
                    transaction.execute(u"RELEASE migration");
                    break;
                }
            }
            if (upTo && entry.identifier == *upTo)
                break;
        }
        transaction.commit();
    }
    if (failure)
        std::rethrow_exception(failure);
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
