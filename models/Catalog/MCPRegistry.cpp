/*
 * Builds the table of built-in tool servers and answers lookups against it. The table is made on
 * the first call to servers(), and the sets of gated and host-only ids are derived from its flags,
 * so a flag set on an entry is all that a new rule needs. Other code relies on two different
 * matches: the id alone decides gating and host-only, while full equality decides whether a
 * definition is the built-in one.
 */
#include "models/Catalog/MCPRegistry.h"

namespace quillmar {

namespace {

// Each npx server is pinned to an exact published version: an unpinned (or "@latest")
// package would download and run whatever was last published, at every start. Moving a
// pin is a reviewed change here.
constexpr QStringView kFilesystemPackage = u"@modelcontextprotocol/server-filesystem@2026.8.31";
constexpr QStringView kFetchPackage = u"@tokenizin/mcp-npx-fetch@1.0.0";
constexpr QStringView kPlaywrightPackage = u"@playwright/mcp@0.0.86";
constexpr QStringView kMemoryPackage = u"@modelcontextprotocol/server-memory@2026.8.31";
constexpr QStringView kSequentialThinkingPackage = u"@modelcontextprotocol/server-sequential-thinking@2026.8.31";
constexpr QStringView kGitHubPackage = u"@modelcontextprotocol/server-github@2025.4.8";
constexpr QStringView kPostgresPackage = u"@modelcontextprotocol/server-postgres@0.6.2";

// The arguments become "-y" and the package; "-y" keeps npx from asking before it installs, since
// standard input carries the protocol and nobody could answer there. All five parameters are
// string views, so swapped arguments still compile.
MCPServer npxServer(QStringView id, QStringView name, QStringView package, QStringView symbol, QStringView blurb)
{
    MCPServer server;
    server.id = id.toString();
    server.name = name.toString();
    server.blurb = blurb.toString();
    server.symbol = symbol.toString();
    server.command = QStringLiteral("npx");
    server.args = {QStringLiteral("-y"), package.toString()};
    return server;
}

// Takes a pointer to the flag so that one loop serves both sets. It calls servers(), so the
// table's initializer must not ask for either set: re-entering a static's initialization is
// undefined.
QSet<QString> idsWhere(bool MCPServer::*flag)
{
    QSet<QString> ids;
    for (const MCPServer& server : MCPRegistry::servers()) {
        if (server.*flag)
            ids.insert(server.id);
    }
    return ids;
}

} // namespace

const QList<MCPServer>& MCPRegistry::servers()
{
    // C++ initializes a local static once even with concurrent callers, and the returned reference
    // stays valid until program exit.
    static const QList<MCPServer> list = [] {
        MCPServer filesystem = npxServer(u"filesystem", u"Filesystem", kFilesystemPackage, u"folder.fill",
                                         u"Read & write files in the workspace.");
        // The server takes the folders it may touch as arguments, so the worker's folder goes
        // last: "-y", package, folder.
        filesystem.appendWorkdir = true;

        MCPServer github = npxServer(u"github", u"GitHub", kGitHubPackage, u"chevron.left.forwardslash.chevron.right",
                                     u"Issues, PRs & repo actions.");
        // The server expects the left name, while the credential is held under the right one;
        // requiredCredentials uses the credential's name.
        github.env = {{QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN"), QStringLiteral("GITHUB_TOKEN")}};
        github.requiredCredentials = {QStringLiteral("GITHUB_TOKEN")};

        MCPServer postgres = npxServer(u"postgres", u"Postgres", kPostgresPackage, u"cylinder.split.1x2.fill",
                                       u"Query your database (read-only).");
        // Listed as required as well as appended, because resolve() skips an appended variable
        // that is unset and would start the server without its connection string.
        postgres.requiredCredentials = {QStringLiteral("DATABASE_URL")};
        postgres.appendEnvArg = QStringLiteral("DATABASE_URL");

        MCPServer peekaboo;
        peekaboo.id = QStringLiteral("peekaboo");
        peekaboo.name = QStringLiteral("Peekaboo");
        peekaboo.blurb = QStringLiteral("Drive this computer\u2019s desktop \u2014 see the screen, click, and type. Every action asks first.");
        peekaboo.symbol = QStringLiteral("cursorarrow.rays");
        // Run directly as an installed program, so it has no package pin.
        peekaboo.command = QStringLiteral("peekaboo");
        peekaboo.args = {QStringLiteral("mcp")};
        peekaboo.gated = true;
        peekaboo.hostOnly = true;

        return QList<MCPServer>{
            filesystem,
            npxServer(u"fetch", u"Fetch", kFetchPackage, u"arrow.down.circle.fill", u"Fetch & read web pages as markdown."),
            npxServer(u"playwright", u"Playwright", kPlaywrightPackage, u"globe",
                      u"Drive a real browser \u2014 scrape & test."),
            npxServer(u"memory", u"Memory", kMemoryPackage, u"brain.head.profile",
                      u"A knowledge graph the agent remembers."),
            npxServer(u"sequential-thinking", u"Sequential Thinking", kSequentialThinkingPackage, u"list.number",
                      u"Structured step-by-step reasoning."),
            github,
            postgres,
            peekaboo,
        };
    }();
    return list;
}

std::optional<MCPServer> MCPRegistry::server(QStringView id)
{
    // Ids match exactly, including case: "github" is found, "GitHub" is not. The caller gets a
    // copy.
    for (const MCPServer& server : servers()) {
        if (server.id == id)
            return server;
    }
    return std::nullopt;
}

const QSet<QString>& MCPRegistry::gatedIDs()
{
    // With the present table this set, like the host-only one, holds just "peekaboo".
    static const QSet<QString> ids = idsWhere(&MCPServer::gated);
    return ids;
}

const QSet<QString>& MCPRegistry::hostOnlyIDs()
{
    static const QSet<QString> ids = idsWhere(&MCPServer::hostOnly);
    return ids;
}

bool MCPRegistry::isBuiltInDefinition(const MCPServer& server)
{
    // The class name is needed because the parameter hides the static method of the same name.
    const auto builtIn = MCPRegistry::server(server.id);
    // One changed argument is enough to fail. Moving a pin also makes definitions saved with the
    // old pin unequal, and they lose the automatic grant in effectiveScope().
    return builtIn && *builtIn == server;
}

} // namespace quillmar
