/*
 * Reads and writes the index of what each plugin contains, and matches its entries to listed
 * plugins. Decoding runs from the index through its entries to their component rows, and faults
 * are handled at two depths: a bad skill, server or bot row is dropped alone, while a fault that
 * escapes an entry empties the whole plugin map. A lookup then goes by name and compares commits,
 * so that contents indexed at one revision are not shown for another.
 */
#include "models/Plugins/PluginIndex.h"

#include "models/Foundation/Logging.h"
#include "models/Plugins/MarketplaceIndex.h"

QUILLMAR_LOGGING_CATEGORY(lcPluginIndex, QUILLMAR_LOG_COMPANION, "plugin-index")

namespace quillmar {

namespace {

// A swallowed fault is still reported: where it was, never what the index held.
void logDroppedPlugins(const DecodingError& error)
{
    // An empty path would leave the log line without a place, so the key being decoded stands in
    // for it.
    qCWarning(lcPluginIndex).noquote() << "index: plugins dropped, fault at"
                                       << (error.codingPath().isEmpty() ? QStringLiteral("plugins") : error.codingPath());
}

} // namespace

void PluginComponents::SkillRow::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"description", description);
}

PluginComponents::SkillRow PluginComponents::SkillRow::decode(const JsonObjectReader& in)
{
    return SkillRow{in.required<QString>(u"name"), in.defaulted<QString>(u"description", {})};
}

void PluginComponents::ServerRow::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"transport", transport);
    out.write(u"url", url);
}

PluginComponents::ServerRow PluginComponents::ServerRow::decode(const JsonObjectReader& in)
{
    // Only the name is required; a row without a transport gets the same "stdio" that a newly made
    // row starts with.
    return ServerRow{in.required<QString>(u"name"), in.defaulted<QString>(u"transport", kDefaultTransport.toString()),
                     in.optional<QString>(u"url")};
}

void PluginComponents::BotRow::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"tagline", tagline);
    out.write(u"agent", agent);
}

PluginComponents::BotRow PluginComponents::BotRow::decode(const JsonObjectReader& in)
{
    BotRow row;
    row.id = in.defaulted<QString>(u"id", {});
    // The id must be read first because it is the fallback for the name: a row with only the id
    // "helper" is also named "helper". With neither key both stay empty, and the row is still
    // kept.
    row.name = in.defaulted<QString>(u"name", row.id);
    row.tagline = in.defaulted<QString>(u"tagline", {});
    row.agent = in.optional<QString>(u"agent");
    return row;
}

void PluginComponents::encode(JsonObjectWriter& out) const
{
    out.write(u"skills", skills);
    out.write(u"mcpServers", mcpServers);
    out.write(u"bots", bots);
    out.write(u"commands", commands);
    out.write(u"agents", agents);
    out.write(u"hooks", hooks);
}

PluginComponents PluginComponents::decode(const JsonObjectReader& in)
{
    PluginComponents c;
    c.skills = in.lenientListOrEmpty<SkillRow>(u"skills");
    c.mcpServers = in.lenientListOrEmpty<ServerRow>(u"mcpServers");
    c.bots = in.lenientListOrEmpty<BotRow>(u"bots");
    // These last three members are not read leniently: a value of the wrong type fails the entry,
    // and with it the plugin map in `PluginIndex::decode`.
    c.commands = in.defaulted<QStringList>(u"commands", {});
    c.agents = in.defaulted<QStringList>(u"agents", {});
    c.hooks = in.defaulted<bool>(u"hooks", false);
    return c;
}

void PluginIndexEntry::encode(JsonObjectWriter& out) const
{
    out.write(u"sha", sha);
    out.write(u"version", version);
    out.write(u"license", license);
    out.write(u"components", components);
}

PluginIndexEntry PluginIndexEntry::decode(const JsonObjectReader& in)
{
    PluginIndexEntry e;
    e.sha = in.optional<QString>(u"sha");
    e.version = in.optional<QString>(u"version");
    e.license = in.optional<QString>(u"license");
    // An entry without components still decodes, with empty lists and no hooks.
    e.components = in.defaulted<PluginComponents>(u"components", {});
    return e;
}

std::optional<PluginIndexEntry> PluginIndex::entry(const MarketplacePlugin& plugin) const
{
    const auto found = plugins.constFind(plugin.name);
    if (found == plugins.constEnd())
        return std::nullopt;
    const auto* remote = std::get_if<MarketplaceSource::Url>(&plugin.source.value);
    // Refuses the entry only when both commits are known and differ. An entry indexed at another
    // sha than the source names gives none, while one without a sha is returned unchecked.
    if (remote && found->sha && *found->sha != remote->sha)
        return std::nullopt;
    return *found;
}

void PluginIndex::encode(JsonObjectWriter& out) const
{
    out.write(u"version", version);
    out.write(u"plugins", plugins);
}

PluginIndex PluginIndex::decode(const JsonObjectReader& in)
{
    PluginIndex index;
    // Read outside the `try`, so a fault in the version reaches the caller instead of being
    // swallowed.
    index.version = in.defaulted<qint64>(u"version", 1);
    try {
        index.plugins = in.defaulted<QMap<QString, PluginIndexEntry>>(u"plugins", {});
    } catch (const DecodingError& error) {
        // One bad entry empties the whole map, as the marketplace reads it.
        logDroppedPlugins(error);
        // Only the map is given up; the version read above is kept and the index is returned as
        // usual.
        index.plugins.clear();
    }
    return index;
}

} // namespace quillmar
