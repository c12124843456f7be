/*
 * Turns a detection result into the text shown for it, telling Podman from Docker by the program's
 * path, since both carry the `docker` engine value.
 */
#include "adapters/Sandbox/ContainerEngineStatus.h"

namespace quillmar::sandbox {

QString ContainerEngineStatus::displayName() const
{
    if (engine == ContainerEngine::docker && executablePath && container_engine::isPodmanProgram(*executablePath))
        return QStringLiteral("Podman");
    return container_engine::displayName(engine.value_or(ContainerEngine::docker));
}

QString ContainerEngineStatus::summary() const
{
    if (!engine)
        return QStringLiteral("No container engine found");
    return displayName() + QStringLiteral(" detected");
}

} // namespace quillmar::sandbox
