#pragma once
// Finds the agent programs installed on this computer through their adapters: Codex, the
// Agent Client Protocol agent and its "dsh" and "kimi" presets, Gemini CLI, Grok Build,
// OpenCode and pi. `discoverAgentProgram` is the one dispatch from a start-up agent to its
// adapter's discovery; the start-up's port calls it.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

namespace quillmar::runtime {

// The agent's program at its path with its version; none when it is not found. Never fails.
[[nodiscard]] QCoro::Task<std::optional<adapters::DiscoveredAgent>> discoverAgentProgram(StartupAgent agent);

class AgentProgramDiscovery final : public IAgentDiscovery {
public:
    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override;
};

} // namespace quillmar::runtime
