#include "adapters/Sandbox/ContainerEngineStatus.h"

namespace quillmar::sandbox {

QString ContainerEngineStatus::summary() const
{
    if (!engine)
        return QStringLiteral("No container engine found");
    return container_engine::displayName(*engine) + QStringLiteral(" detected");
}

} // namespace quillmar::sandbox
