#pragma once
// The plugin index of the marketplace repository (".quillmar-plugin/plugin-index.json"): for
// each plugin, the revision that was indexed and what it contains. Read tolerantly, like the
// marketplace index: a bad row is dropped, and any fault under "plugins" leaves the map empty
// (logged with the path of the fault).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct MarketplacePlugin;

struct PluginComponents {
    struct SkillRow {
        QString name;
        QString description;

        void encode(JsonObjectWriter& out) const;
        static SkillRow decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(SkillRow, name, description)
    };

    struct ServerRow {
        static constexpr QStringView kDefaultTransport = u"stdio";

        QString name;
        QString transport = kDefaultTransport.toString();
        std::optional<QString> url;

        void encode(JsonObjectWriter& out) const;
        static ServerRow decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(ServerRow, name, transport, url)
    };

    struct BotRow {
        QString id;
        QString name;
        QString tagline;
        std::optional<QString> agent;

        void encode(JsonObjectWriter& out) const;
        static BotRow decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(BotRow, id, name, tagline, agent)
    };

    QList<SkillRow> skills;
    QList<ServerRow> mcpServers;
    QList<BotRow> bots;
    QStringList commands;
    QStringList agents;
    bool hooks = false;

    // No skills, servers or bots (commands, agents and hooks do not count).
    [[nodiscard]] bool isEmpty() const { return skills.isEmpty() && mcpServers.isEmpty() && bots.isEmpty(); }

    void encode(JsonObjectWriter& out) const;
    static PluginComponents decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(PluginComponents, skills, mcpServers, bots, commands, agents, hooks)
};

struct PluginIndexEntry {
    // The plugin's commit that was indexed.
    std::optional<QString> sha;
    std::optional<QString> version;
    std::optional<QString> license;
    PluginComponents components;

    void encode(JsonObjectWriter& out) const;
    static PluginIndexEntry decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(PluginIndexEntry, sha, version, license, components)
};

struct PluginIndex {
    qint64 version = 1;
    // Plugin name → entry.
    QMap<QString, PluginIndexEntry> plugins;

    // The entry of a listed plugin, by name; none when the plugin's `url` source names another
    // commit than the entry's `sha` (an entry without one, or a `local` source, always fits).
    [[nodiscard]] std::optional<PluginIndexEntry> entry(const MarketplacePlugin& plugin) const;

    void encode(JsonObjectWriter& out) const;
    // Fails only for a "version" that is not an integer.
    static PluginIndex decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(PluginIndex, version, plugins)
};

} // namespace quillmar
