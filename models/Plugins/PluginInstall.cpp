/*
 * Carries an install through JSON in three stages: the request, the pieces produced and the
 * closing summary. A piece is a variant of skill, MCP server or bot, each wrapped in its own case
 * type that stores the payload under the key "_0". The static makers wrap a payload in its case,
 * so callers need not name the case types.
 */
#include "models/Plugins/PluginInstall.h"

#include <QUrl>

#include <utility>

namespace quillmar {

QString PluginInstallRequest::host() const
{
    // Parsing the address leaves out the user part, password, port and path, so credentials do not
    // get into the result.
    return QUrl(url).host();
}

void PluginInstallRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"url", url);
    out.write(u"sha", sha);
    out.write(u"path", path);
    out.write(u"category", category);
    out.write(u"description", description);
}

PluginInstallRequest PluginInstallRequest::decode(const JsonObjectReader& in)
{
    PluginInstallRequest r;
    // Name, address and commit have no usable default, so a request lacking one of them fails to
    // decode.
    r.name = in.required<QString>(u"name");
    r.url = in.required<QString>(u"url");
    r.sha = in.required<QString>(u"sha");
    r.path = in.optional<QString>(u"path");
    r.category = in.optional<QString>(u"category");
    r.description = in.defaulted<QString>(u"description", {});
    return r;
}

void PluginInstallEnd::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"sha", sha);
    out.write(u"skills", skills);
    out.write(u"mcpServers", mcpServers);
    out.write(u"bots", bots);
    out.write(u"skipped", skipped);
    out.write(u"error", error);
}

PluginInstallEnd PluginInstallEnd::decode(const JsonObjectReader& in)
{
    PluginInstallEnd e;
    // Only the name is required, so a summary of a failed install can carry just a name and an
    // error; missing counts read as 0.
    e.name = in.required<QString>(u"name");
    e.sha = in.defaulted<QString>(u"sha", {});
    e.skills = in.defaulted<qint64>(u"skills", 0);
    e.mcpServers = in.defaulted<qint64>(u"mcpServers", 0);
    e.bots = in.defaulted<qint64>(u"bots", 0);
    e.skipped = in.defaulted<QStringList>(u"skipped", {});
    e.error = in.optional<QString>(u"error");
    return e;
}

void PluginItem::SkillItem::encode(JsonObjectWriter& out) const
{
    // "_0" is part of the stored form: the matching decode requires it, so both must change
    // together.
    out.write(u"_0", value);
}

PluginItem::SkillItem PluginItem::SkillItem::decode(const JsonObjectReader& in)
{
    return SkillItem{in.required<Skill>(u"_0")};
}

void PluginItem::MCPServerItem::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", value);
}

PluginItem::MCPServerItem PluginItem::MCPServerItem::decode(const JsonObjectReader& in)
{
    return MCPServerItem{in.required<MCPServer>(u"_0")};
}

void PluginItem::BotItem::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", value);
}

PluginItem::BotItem PluginItem::BotItem::decode(const JsonObjectReader& in)
{
    return BotItem{in.required<Solution>(u"_0")};
}

// A default-made item holds the variant's first alternative, an empty skill, so reordering `Value`
// would change what it holds.
PluginItem::PluginItem() = default;
// Takes its argument by value and moves it on, which spares a copy when the caller passes a
// temporary.
PluginItem::PluginItem(Value value) noexcept : value(std::move(value)) {}
PluginItem::PluginItem(const PluginItem& other) = default;
// Being `noexcept` lets containers such as `std::vector` move items when they grow instead of
// copying them.
PluginItem::PluginItem(PluginItem&& other) noexcept = default;
PluginItem& PluginItem::operator=(const PluginItem& other) = default;
PluginItem& PluginItem::operator=(PluginItem&& other) noexcept = default;
PluginItem::~PluginItem() = default;

PluginItem PluginItem::skill(Skill skill)
{
    // The case converts to `Value`, which the one-argument constructor accepts; marking that
    // constructor `explicit` would not affect this call.
    return PluginItem{SkillItem{std::move(skill)}};
}

PluginItem PluginItem::mcpServer(MCPServer server)
{
    return PluginItem{MCPServerItem{std::move(server)}};
}

PluginItem PluginItem::bot(Solution bot)
{
    return PluginItem{BotItem{std::move(bot)}};
}

} // namespace quillmar
