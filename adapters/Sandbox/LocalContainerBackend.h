#pragma once
// The placement identifiers of this machine's container engines and the predicates on a
// stored placement. Comparisons are exact and case-sensitive.

#include "adapters/Sandbox/ContainerEngine.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::sandbox::LocalContainerBackend {

inline constexpr QStringView sandboxID = u"sandbox:local";
inline constexpr QStringView dockerID = u"docker:local";

// "sandbox:local" or "docker:local".
[[nodiscard]] bool isLocalPlacement(const std::optional<QString>& placement);
[[nodiscard]] bool isSandboxPlacement(const std::optional<QString>& placement);
[[nodiscard]] bool isDockerPlacement(const std::optional<QString>& placement);
// Apple Container for "sandbox:local", Docker for "docker:local" (never Colima), else none.
[[nodiscard]] std::optional<ContainerEngine> engine(const std::optional<QString>& placement);

} // namespace quillmar::sandbox::LocalContainerBackend
