#pragma once
// The capability profiles of the agent runtimes the system knows, built in. Made once, on
// first use (safe from any thread), read-only afterwards.

#include "models/Catalog/AgentRuntimeKeys.h"
#include "models/Solutions/AgentCapabilityProfile.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace quillmar {

class AgentCapabilityCatalog {
public:
    AgentCapabilityCatalog() = delete;

    // The runtime chosen when nothing else decides: "claude-code".
    static constexpr QStringView defaultRuntime = AgentRuntimeKeys::kClaudeCode;

    // The twelve built-in profiles: every runtime with the four standard capabilities, but
    // "acp" with tool calling only; all shim "structured_output".
    [[nodiscard]] static const QList<AgentCapabilityProfile>& builtIn();
    // The first built-in profile whose runtime equals `runtime` exactly (letter case counts).
    [[nodiscard]] static std::optional<AgentCapabilityProfile> profile(QStringView runtime);
};

} // namespace quillmar
