/*
 * Maps a stored placement to a container engine by exact match; an absent or unknown placement has
 * no engine.
 */
#include "adapters/Sandbox/LocalContainerBackend.h"

namespace quillmar::sandbox::LocalContainerBackend {

bool isSandboxPlacement(const std::optional<QString>& placement) { return placement && *placement == sandboxID; }

bool isDockerPlacement(const std::optional<QString>& placement) { return placement && *placement == dockerID; }

bool isLocalPlacement(const std::optional<QString>& placement)
{
    // Keep in step with `engine`: a placement counts as local exactly when that gives an engine.
    return isSandboxPlacement(placement) || isDockerPlacement(placement);
}

std::optional<ContainerEngine> engine(const std::optional<QString>& placement)
{
    if (isSandboxPlacement(placement))
        return ContainerEngine::appleContainer;
    if (isDockerPlacement(placement))
        return ContainerEngine::docker;
    return std::nullopt;
}

} // namespace quillmar::sandbox::LocalContainerBackend
