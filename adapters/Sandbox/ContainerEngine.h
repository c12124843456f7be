#pragma once
// The local container engines a boxed worker can run under, and the placement identifiers
// the rest of the system stores for them. Apple Container ("container") keeps its case so
// stored values and texts stay readable; on this system it is never detected.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::sandbox {

enum class ContainerEngine { appleContainer, docker, colima };

namespace container_engine {

// "appleContainer", "docker", "colima".
[[nodiscard]] QString rawValue(ContainerEngine engine);
// Exactly one of the raw values (case-sensitive); none for anything else.
[[nodiscard]] std::optional<ContainerEngine> fromRawValue(QStringView text);
[[nodiscard]] QList<ContainerEngine> allCases();

[[nodiscard]] QString displayName(ContainerEngine engine);
// Whether a docker-compatible program is Podman's (its file name is "podman").
[[nodiscard]] bool isPodmanProgram(QStringView path);
// The program that drives the engine: "container" for Apple Container, "docker" for the others.
[[nodiscard]] QString executableName(ContainerEngine engine);
[[nodiscard]] bool isAppleContainer(ContainerEngine engine);
// "sandbox:local" for Apple Container, "docker:local" for Docker and Colima.
[[nodiscard]] QString placementID(ContainerEngine engine);

} // namespace container_engine

[[nodiscard]] inline size_t qHash(ContainerEngine engine, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(engine), seed);
}

} // namespace quillmar::sandbox
