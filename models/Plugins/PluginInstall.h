#pragma once
// One plugin install as the phone link carries it: the request to install one plugin at one
// commit, each piece the install produces, and the summary that closes it.

#include "models/Catalog/MCPServer.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Skills/Skill.h"
#include "models/Solutions/Solution.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

// The git address may carry credentials in its user part: the record has no printer, and
// logs name `host()` only.
struct PluginInstallRequest {
    QString name;
    // Git address of the repository that holds the plugin.
    QString url;
    // The commit to install.
    QString sha;
    // The plugin's folder inside the repository.
    std::optional<QString> path;
    std::optional<QString> category;
    QString description;

    // The host of `url`, the only part of it a log line may show (empty when it has none).
    [[nodiscard]] QString host() const;

    void encode(JsonObjectWriter& out) const;
    static PluginInstallRequest decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(PluginInstallRequest, name, url, sha, path, category, description)
};

// One installed piece: a skill, an MCP server or a bot (a solution).
struct PluginItem {
    struct SkillItem {
        static constexpr std::u16string_view kCaseName = u"skill";
        Skill value;
        void encode(JsonObjectWriter& out) const;
        static SkillItem decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(SkillItem, value)
    };
    struct MCPServerItem {
        static constexpr std::u16string_view kCaseName = u"mcpServer";
        MCPServer value;
        void encode(JsonObjectWriter& out) const;
        static MCPServerItem decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(MCPServerItem, value)
    };
    struct BotItem {
        static constexpr std::u16string_view kCaseName = u"bot";
        Solution value;
        void encode(JsonObjectWriter& out) const;
        static BotItem decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(BotItem, value)
    };

    using Value = std::variant<SkillItem, MCPServerItem, BotItem>;
    Value value;


    // Out of line (PluginInstall.cpp): copying, moving or destroying the variant builds a chain per
    // case, which every includer would otherwise build.
    PluginItem();
    PluginItem(Value value) noexcept; // NOLINT: a case is an item
    PluginItem(const PluginItem& other);
    PluginItem(PluginItem&& other) noexcept;
    PluginItem& operator=(const PluginItem& other);
    PluginItem& operator=(PluginItem&& other) noexcept;
    ~PluginItem();

    [[nodiscard]] static PluginItem skill(Skill skill);
    [[nodiscard]] static PluginItem mcpServer(MCPServer server);
    [[nodiscard]] static PluginItem bot(Solution bot);

    QUILLMAR_RECORD_FIELDS(PluginItem, value)
};

struct PluginInstallEnd {
    QString name;
    // The installed commit.
    QString sha;
    qint64 skills = 0;
    qint64 mcpServers = 0;
    qint64 bots = 0;
    // One line per skipped piece.
    QStringList skipped;
    // Why the install failed, when it did.
    std::optional<QString> error;

    void encode(JsonObjectWriter& out) const;
    static PluginInstallEnd decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(PluginInstallEnd, name, sha, skills, mcpServers, bots, skipped, error)
};

} // namespace quillmar
