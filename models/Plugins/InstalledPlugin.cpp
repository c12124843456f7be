/*
 * Turns the record of an installed plugin into JSON and back, and derives the ids of its pieces.
 * Reading requires each of the seven keys that writing produces, so a key renamed on one side
 * alone makes stored records unreadable.
 */
#include "models/Plugins/InstalledPlugin.h"

#include "models/Coding/Text.h"

#include <limits>

namespace quillmar {

void InstalledPlugin::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"sha", sha);
    out.write(u"installedAt", installedAt);
    out.write(u"skillIDs", skillIDs);
    out.write(u"serverIDs", serverIDs);
    out.write(u"bots", bots);
    out.write(u"skipped", skipped);
}

InstalledPlugin InstalledPlugin::decode(const JsonObjectReader& in)
{
    InstalledPlugin p;
    p.name = in.required<QString>(u"name");
    p.sha = in.required<QString>(u"sha");
    p.installedAt = in.required<Date>(u"installedAt");
    p.skillIDs = in.required<QStringList>(u"skillIDs");
    p.serverIDs = in.required<QStringList>(u"serverIDs");
    p.bots = in.required<QList<Solution>>(u"bots");
    p.skipped = in.required<QStringList>(u"skipped");
    return p;
}

namespace PluginIDs {

QString slug(const QString& text)
{
    // The qualified name reaches the shared helper instead of calling this function again; the
    // parameter `text` does not hide a namespace before `::`.
    return text::slug(text, std::numeric_limits<qsizetype>::max(), QStringLiteral("item"));
}

QString skillID(const QString& pluginName, const QString& skillName)
{
    return slug(pluginName) + u'-' + slug(skillName);
}

QString serverID(const QString& pluginName, const QString& serverName)
{
    // Plugin "My Tools" with server "Docs" gives "my-tools-mcp-docs".
    return slug(pluginName) + u"-mcp-" + slug(serverName);
}

} // namespace PluginIDs

} // namespace quillmar
