#pragma once
// Finds the agent programs installed on this computer through their adapters: Codex, the
// Agent Client Protocol agent and its "dsh" and "kimi" presets, Gemini CLI, Grok Build,
// OpenCode and pi. `discoverAgentProgram` is the one dispatch from a start-up agent to its
// adapter's discovery; the start-up's port calls it.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QString>

#include <memory>

namespace quillmar::adapters {
class AgentVersionCache;
}

namespace quillmar::runtime {

// The agent's program at its path with its version; none when it is not found. Never fails.
[[nodiscard]] QCoro::Task<std::optional<adapters::DiscoveredAgent>> discoverAgentProgram(StartupAgent agent);

// With an Application Support folder, the programs' versions are remembered across starts in
// the data folder's "agent-versions.json" (`adapters::AgentVersionCache`), which the start-up
// makes before its search, for as long as this discovery lives: a program unchanged since its
// last probe is not run again.
class AgentProgramDiscovery final : public IAgentDiscovery {
public:
    static constexpr const char* kVersionCacheFile = "agent-versions.json";

    explicit AgentProgramDiscovery(const QString& applicationSupport = {});
    ~AgentProgramDiscovery() override;
    AgentProgramDiscovery(const AgentProgramDiscovery&) = delete;
    AgentProgramDiscovery& operator=(const AgentProgramDiscovery&) = delete;

    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override;

private:
    std::shared_ptr<adapters::AgentVersionCache> m_versions;
};

} // namespace quillmar::runtime
