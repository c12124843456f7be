#pragma once
// The container engine a local box of a given kind runs on (`SandboxService` owns the engine
// picture): a case document is drawn again inside its worker's container. Main thread only.

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"

#include <optional>

namespace quillmar::runtime {

class IEngineProviders {
public:
    virtual ~IEngineProviders() = default;
    // For Docker or Colima the Docker-family engine when one is known, else (and for Apple
    // Container) the container engine; none when neither.
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngineStatus> engineProvider(sandbox::ContainerEngine kind) const = 0;
};

} // namespace quillmar::runtime
