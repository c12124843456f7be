#pragma once
// Whether a worker's agent may be given computer use (this computer's screen, keyboard and
// mouse through the screen tool's MCP server, every action gated by the approval bridge), and
// why not when it may not; and the texts the user sees for a refusal.
//
// Pure over what it is given: the screen tool's last readiness, the bridge endpoint and the
// built-in MCP registry. No side effect; main thread.

#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/ComputerUse/PeekabooHost.h"

#include "models/Catalog/MCPServer.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Why computer use cannot be given.
struct ComputerUseBlock {
    enum class Kind {
        // The screen tool is not ready; `readiness` says how.
        peekaboo,
        // The agent has no computer-use support; `agent` is its name as received.
        agentUnsupported,
        // No approval gate could be put in front of the server.
        noGate,
        // The agent's configuration file does not carry the gated server after staging (it
        // could not be written, or a file of the user's was there and is kept); `file` is
        // its path in the worker's folder.
        notWritten,
    };

    Kind kind = Kind::noGate;
    std::optional<computeruse::PeekabooHost::Readiness> readiness;
    QString agent;
    QString file = {};

    [[nodiscard]] static ComputerUseBlock peekaboo(computeruse::PeekabooHost::Readiness readiness);
    [[nodiscard]] static ComputerUseBlock agentUnsupported(QString agent);
    [[nodiscard]] static ComputerUseBlock noGate();
    [[nodiscard]] static ComputerUseBlock notWritten(QString file);

    // The text shown to the user for the block.
    [[nodiscard]] QString message() const;

    friend bool operator==(const ComputerUseBlock&, const ComputerUseBlock&) = default;
};

// The outcome: the screen tool's server to give the worker, or the block.
struct ComputerUseStaging {
    std::optional<MCPServer> server;
    std::optional<ComputerUseBlock> block;

    [[nodiscard]] static ComputerUseStaging ready(MCPServer server) { return {std::move(server), std::nullopt}; }
    [[nodiscard]] static ComputerUseStaging blocked(ComputerUseBlock block) { return {std::nullopt, std::move(block)}; }
    [[nodiscard]] bool isReady() const { return server.has_value(); }

    friend bool operator==(const ComputerUseStaging&, const ComputerUseStaging&) = default;
};

// The agents that carry computer use, lower-case.
[[nodiscard]] bool supportsComputerUse(const QString& agent);

// The id of the screen tool's server in the built-in MCP registry.
inline constexpr QStringView kScreenToolServerID = u"peekaboo";

// The checks in order, the first that fails deciding: the agent (lower-cased) supports
// computer use; the screen tool is ready (never probed counts as unreadable); there is a
// bridge endpoint; the registry has a "peekaboo" server. The server's command becomes
// `executable` when one was found.
[[nodiscard]] ComputerUseStaging stageComputerUse(const QString& agent,
                                                  const std::optional<computeruse::PeekabooHost::Readiness>& readiness,
                                                  const std::optional<bridgewrap::BridgeWrap::Endpoint>& endpoint,
                                                  const QList<MCPServer>& registry,
                                                  const std::optional<QString>& executable);

// Whether the agent configuration file `relativePath` in `folder` carries `rendered` (the text
// staging rendered for it) for every server of it: the same JSON entry under "mcpServers", or
// for TOML the same tables. A link, or a file that cannot be read, carries nothing.
[[nodiscard]] bool configurationCarries(const QString& folder, const QString& relativePath, const QString& rendered);

// The screen tool's program on this computer now: its usual install places, then a search of
// the path by name; none when not found.
[[nodiscard]] std::optional<QString> screenToolExecutable();

} // namespace quillmar::runtime
