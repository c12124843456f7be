#pragma once
// The record of an installed plugin (its identity is its name), read strictly, and the scheme
// that names a plugin's skills and MCP servers.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Solutions/Solution.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar {

struct InstalledPlugin {
    QString name;
    QString sha;
    Date installedAt;
    QStringList skillIDs;
    QStringList serverIDs;
    QList<Solution> bots;
    QStringList skipped;

    [[nodiscard]] const QString& id() const { return name; }

    void encode(JsonObjectWriter& out) const;
    static InstalledPlugin decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(InstalledPlugin, name, sha, installedAt, skillIDs, serverIDs, bots, skipped)
};

// Ids of a plugin's pieces. They become parts of folder and file names, so every result
// holds only letters, numbers and single "-" and is never empty.
namespace PluginIDs {

// Lower case; each run of characters that are neither letters nor numbers becomes one "-",
// none at either end; "item" when nothing is left.
[[nodiscard]] QString slug(const QString& text);
// slug(plugin) + "-" + slug(skill).
[[nodiscard]] QString skillID(const QString& pluginName, const QString& skillName);
// slug(plugin) + "-mcp-" + slug(server).
[[nodiscard]] QString serverID(const QString& pluginName, const QString& serverName);

} // namespace PluginIDs

} // namespace quillmar
