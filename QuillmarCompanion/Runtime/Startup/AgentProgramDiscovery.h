#pragma once
// Finds the agent programs installed on this Mac through the adapters that exist: Codex, the
// Agent Client Protocol agent and its "dsh" and "kimi" presets, Gemini CLI and Grok Build.
// OpenCode and pi have no adapter yet: their discovery logs that and finds nothing.

#include "QuillmarCompanion/Runtime/Startup/StartupPorts.h"

#include <QSet>

namespace quillmar::runtime {

class AgentProgramDiscovery final : public IAgentDiscovery {
public:
    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override;

private:
    void noteMissing(StartupAgent agent);

    QSet<StartupAgent> m_noted;
};

} // namespace quillmar::runtime
