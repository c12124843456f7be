#pragma once
// Named schema migrations. Each runs at most once per database and records its name. The
// migrations an opening applies share one write transaction, each in a savepoint of its own:
// a failed migration leaves nothing behind and is tried again at the next opening, the ones
// before it are committed (unless SQLite dropped the whole transaction, when none is). That
// commit is the one a file database's writer does not flush on its own (see `migrate`).

#include "QuillmarCore/Database/Database.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::database {

class DatabaseMigrator {
public:
    using Migration = std::function<void(WriteTransaction&)>;

    // Migrations run in the order they are registered; a name may be registered once.
    void registerMigration(QString identifier, Migration migration);

    // Applies every registered migration not yet recorded, in order, stopping after
    // `upTo` when given. Throws the first failure unchanged.
    void migrate(const Database& database, const std::optional<QString>& upTo = std::nullopt) const;

    // The names recorded in the database, sorted.
    [[nodiscard]] static QStringList appliedMigrations(const Database& database);

    // The bookkeeping table: one row per applied migration.
    static constexpr QStringView kTableName = u"quillmar_migrations";

private:
    void apply(const Database& database, const std::optional<QString>& upTo) const;

    struct Entry {
        QString identifier;
        Migration migration;
    };
    QList<Entry> m_migrations;
};

} // namespace quillmar::database
