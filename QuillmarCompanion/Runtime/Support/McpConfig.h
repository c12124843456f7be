#pragma once
// The MCP servers a worker is given and the agent configuration files that carry them: each
// server admitted, bridged or left out for this worker with its credentials filled in; the
// Codex TOML and the MCP JSON document; the file set with the worker's skills; writing the
// set into the worker's folder without destroying what the user keeps there; and a fresh
// identity for a staged workflow machine file.
//
// The files carry gateway tokens and bearer headers: they are written 0600, atomically, never
// through a symbolic link, and never outside the worker's folder. Server ids come from the
// phone and the catalog: they reach log lines only through `loggable`, and the TOML only as
// bare keys of letters, digits, "_" and "-", or quoted.
//
// Main thread (`mcpOAuthHeaders` awaits the credential vault).

#include "adapters/Bridge/BridgeWrap.h"

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Skills/Skill.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class ICredentialVault;

// Relative path in the worker's folder → the file's whole text.
using AgentFileSet = QMap<QString, QString>;
// Server id → the credential variables the user granted that server (beyond a built-in
// definition's own).
using MCPCredentialScopes = QHash<QString, MCPCredentialScope>;

// The server as this worker gets it, or none: left out by admission (logged when it is gated
// or host-only), or refused by the credential and address rules (logged). `workdir` is the
// worker folder's path, or "${QUILLMAR_WORKSPACE}" off this computer.
[[nodiscard]] std::optional<MCPServerLaunch> resolveMCPServers(
    const MCPServer& server, const StringMap& environment, bool onHost,
    const std::optional<bridgewrap::BridgeWrap::Endpoint>& endpoint, const QString& workdir,
    const MCPCredentialScope& scope = {});

// "Bearer " + token for each header variable of a remote server that the environment leaves
// empty, one fetch per variable, first server first.
[[nodiscard]] QCoro::Task<StringMap> mcpOAuthHeaders(QList<MCPServer> servers, StringMap environment,
                                                     ICredentialVault& vault);

// The "[mcp_servers.<id>]" tables for Codex, one per server in order.
[[nodiscard]] QString codexMCPConfig(const QList<MCPServerLaunch>& servers);
// {"mcpServers": {...}} pretty-printed with sorted keys; none when it cannot be serialised.
[[nodiscard]] std::optional<QString> mcpJSONConfig(const QList<MCPServerLaunch>& servers);

struct AgentConfigFiles {
    AgentFileSet files;
    // The servers the worker gets, for the adapter's `setAdmittedMCPServers` before `start`.
    QList<MCPServerLaunch> servers;
};

// The agent's MCP file (".codex/config.toml", ".gemini/settings.json" or ".mcp.json") for the
// resolved servers, and the skills' files, which win on a shared path.
[[nodiscard]] AgentConfigFiles agentConfigFiles(const QString& runtime, const QList<MCPServer>& servers,
                                                const QList<Skill>& skills, const StringMap& environment,
                                                bool onHost,
                                                const std::optional<bridgewrap::BridgeWrap::Endpoint>& endpoint,
                                                const QString& workdir, const MCPCredentialScopes& scopes = {});

// Writes each file that is not there yet; merges into an existing ".mcp.json"; leaves every
// other existing file alone. A path that is absolute, climbs with "..", or meets a symbolic
// link on its way is refused and logged. Never fails.
void writeAgentConfigFiles(const AgentFileSet& files, const QString& workerFolder);

// The existing ".mcp.json" with the new servers merged in: the user's entries win a name
// clash, except that an entry running through the bridge (the new one, or an earlier one of
// ours) wins its name. None when either side is not a JSON object or the file is unreadable.
[[nodiscard]] std::optional<QString> mergeMCPServers(const QString& newText, const QString& existingPath);

// Gives the JSON object in the file a fresh "id" ("qm-" and 12 hex digits) and writes it back
// atomically; none, and the file unchanged, when it is not a readable JSON object.
[[nodiscard]] std::optional<QString> restampWorkflowID(const QString& path);

} // namespace quillmar::runtime
