#pragma once
// The four standard capabilities an agent runtime can have. Capability lists elsewhere
// (profiles, runtime packs, solutions) are plain strings that may hold these raw values and
// any other capability ("structured_output"); this enumeration names the four and labels any
// capability string for display.

#include "models/Coding/Coding.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar {

// Raw values "tool_calling", "filesystem", "shell", "long_context"; `allCases` lists them in
// this order. Decoding an unknown raw value fails.
enum class AgentCapability { toolCalling, filesystem, shell, longContext };
constexpr auto quillmarRawValues(AgentCapability)
{
    return rawValueList(u"tool_calling", u"filesystem", u"shell", u"long_context");
}

// "Tool calling", "Filesystem", "Shell", "Long context".
[[nodiscard]] QString displayName(AgentCapability capability);

namespace agent_capability {

// The case with exactly this raw value, or none.
[[nodiscard]] std::optional<AgentCapability> fromRawValue(QStringView text);
// The label of any capability string: a standard one's own label; otherwise the pieces
// between underscores (empty ones dropped), each with its first character upper-cased,
// joined by one space ("structured_output" reads "Structured Output").
[[nodiscard]] QString displayName(QStringView capability);

} // namespace agent_capability

} // namespace quillmar
