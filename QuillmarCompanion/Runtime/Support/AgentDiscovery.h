#pragma once
// Whether an agent's program is installed, which built-in agent options have credentials to
// run on, and which provider and command name a runtime name given as text stands for.
// Finding a program is each adapter's own discovery, reached through the start-up's dispatch
// (`IAgentDiscovery`) for the agents it knows, Claude Code's adapter directly.
//
// Discovery runs on the main thread; the programs' versions are remembered across starts by the
// start-up's discovery (`AgentProgramDiscovery`). The rest is pure.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "models/Workers/AgentProvider.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar {
struct AgentOption;
}

namespace quillmar::runtime {

class IAgentDiscovery;
enum class StartupAgent;

// The start-up agent whose discovery answers for `provider`; none for Claude Code and for
// providers without a program to find.
[[nodiscard]] std::optional<StartupAgent> startupAgentFor(AgentProvider provider);

// True when the provider's program was found.
[[nodiscard]] QCoro::Task<bool> discoverAgent(IAgentDiscovery& dispatch, AgentProvider provider);
// For an Agent Client Protocol option whose runtime (any case) names a preset, that preset's
// discovery; otherwise `discoverAgent` of its provider.
[[nodiscard]] QCoro::Task<bool> agentInstalled(IAgentDiscovery& dispatch, AgentOption option);

// The keyed options, in catalog order, by whether `credentials` give them any variable.
[[nodiscard]] BackendReadiness backendReadiness(const AgentEnvironment& credentials);
// "handoffCandidates" and "handoffUnfunded": the ids of each non-empty list joined with ",".
[[nodiscard]] QMap<QString, QString> handoffMetadata(const BackendReadiness& readiness);

// Why an agent whose program was not found did not start, and how to install it, e.g.
// "\"claude\" isn't installed. Run scripts/install-deps in the companion's checkout, or
// \"npm install -g @anthropic-ai/claude-code\"."
[[nodiscard]] QString missingProgramReason(AgentProvider provider);

[[nodiscard]] AgentProvider providerForRuntime(const QString& runtime);
// The agent's command name; empty for a runtime without one.
[[nodiscard]] QString terminalAgentName(const QString& runtime);

} // namespace quillmar::runtime
