#pragma once
// Reads one marketplace plugin's folder, as checked out from its repository, into what the
// application installs for workers: skills (every folder holding a "SKILL.md", searched under
// "skills" when the plugin has that entry), the MCP servers of ".mcp.json" and the bots of
// "bots/*.json" (solutions with a bot profile and jobs). Reading never fails as a whole: what
// cannot be taken becomes one sentence of `skipped` (skills first, then ".mcp.json", then
// bots) and the rest is kept.
//
// Nothing is read through a symbolic link: linked entries are passed over, and every file is
// opened only as a regular file whose last component is no link. Sentences carry names from
// the repository with their control and bidirectional characters removed.
//
// A server from ".mcp.json" keeps no secret: a value written "${NAME}" stores the credential's
// name NAME, which the server then lists under `requires`. A local (command) server arrives
// gated, so its tool calls go through the approval bridge; a remote one is not.
//
// A plain value without state; reading is synchronous file input, safe on any thread.

#include "models/Catalog/MCPServer.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Skills/Skill.h"
#include "models/Solutions/Solution.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

class QJsonObject;

namespace quillmar::skillpackgit {

struct PluginContents {
    // In the order they were accepted.
    QList<Skill> skills;
    // In ascending order of their ".mcp.json" names.
    QList<MCPServer> mcpServers;
    // In ascending order of their file names.
    QList<Solution> bots;
    // In the order they arose: skills, then ".mcp.json", then bots.
    QStringList skipped;

    QUILLMAR_RECORD_FIELDS(PluginContents, skills, mcpServers, bots, skipped)
};

class PluginReader {
public:
    struct Caps {
        // The largest helper file a skill may carry.
        qint64 maxFileBytes = 0;
        // One skill's budget: its instructions and every helper file taken for it.
        qint64 maxSkillBytes = 0;
        // The most skills taken from one plugin.
        qint64 maxSkills = 0;

        friend bool operator==(const Caps&, const Caps&) = default;
    };
    // The application's caps: 48 KiB a file, 96 KiB a skill, 200 skills.
    static constexpr Caps kApplicationCaps{.maxFileBytes = 49'152, .maxSkillBytes = 98'304, .maxSkills = 200};
    static constexpr QStringView kSymbol = u"shippingbox";

    explicit PluginReader(Caps caps) : caps(caps) {}

    Caps caps;

    // The folder `pluginAt` read for the plugin `name`; `category` goes to every skill and
    // `description` is the blurb of servers without one of their own. Never throws.
    [[nodiscard]] PluginContents read(const QString& pluginAt, const QString& name,
                                      const std::optional<QString>& category, const QString& description) const;

    // The skill folders below the plugin folder, depth first in name order.
    [[nodiscard]] static QStringList skillFolders(const QString& under);
    // A skill folder's helper files, relative to it, in name order at every level.
    [[nodiscard]] static QStringList helperFiles(const QString& in);
    // The extra front matter of a plugin's skill: the kept front matter, trimmed, when there is
    // any, then the line naming the plugin and the skill's folder.
    [[nodiscard]] static QString provenanceLine(const QString& plugin, const QString& folder,
                                                const std::optional<QString>& extraFrontmatter);
    // Why a bot file did not decode, as its sentence says it.
    [[nodiscard]] static QString decodingProblem(const std::exception& error);

    // --- ".mcp.json"

    struct ServerList {
        QList<MCPServer> servers;
        QStringList sentences;
    };
    struct MappedServer {
        std::optional<MCPServer> server;
        QStringList notes;
    };
    struct Placeholders {
        // Each value, or the credential name its placeholder names.
        StringMap stored;
        // Ascending, a name used twice listed twice.
        QStringList names;
        QStringList notes;
    };

    [[nodiscard]] static ServerList readMCPServers(const QString& pluginAt, const QString& name,
                                                   const QString& description);
    [[nodiscard]] static MappedServer server(const QString& named, const QJsonObject& entry, const QString& plugin,
                                             const QString& pluginDescription);
    // `kind` is "header" or "env", `server` the server's name in the file.
    [[nodiscard]] static Placeholders credentialPlaceholders(const StringMap& in, const QString& kind,
                                                             const QString& server);

    // The text without control and bidirectional characters.
    [[nodiscard]] static QString shown(const QString& text);
};

} // namespace quillmar::skillpackgit
