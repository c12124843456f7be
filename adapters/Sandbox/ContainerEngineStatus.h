#pragma once
// The result of looking for one container engine: which engine, and the absolute path of
// the program that drives it.

#include "adapters/Sandbox/ContainerEngine.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar::sandbox {

struct ContainerEngineStatus {
    std::optional<ContainerEngine> engine;
    std::optional<QString> executablePath;

    // Both the engine and its program are known.
    [[nodiscard]] bool isAvailable() const { return engine && executablePath; }
    // The engine as the user knows it: "Podman" when the docker-compatible program is Podman's,
    // else the engine's display name ("Docker" when none is known).
    [[nodiscard]] QString displayName() const;
    // "No container engine found", or "<display name> detected".
    [[nodiscard]] QString summary() const;

    QUILLMAR_RECORD_FIELDS(ContainerEngineStatus, engine, executablePath)
};

} // namespace quillmar::sandbox
