/*
 * Maps the three container engines to the texts stored, shown and run for them. `fromRawValue`
 * inverts `rawValue` by trying each engine `allCases` lists, so an engine added to the enum has to
 * join that list as well as the switches, or its stored value no longer reads back. Docker and
 * Colima share a program name and a placement identifier; only raw value and display name tell
 * them apart.
 */
#include "adapters/Sandbox/ContainerEngine.h"

#include "adapters/Sandbox/LocalContainerBackend.h"

namespace quillmar::sandbox::container_engine {

QString rawValue(ContainerEngine engine)
{
    switch (engine) {
    case ContainerEngine::appleContainer:
        return QStringLiteral("appleContainer");
    case ContainerEngine::docker:
        return QStringLiteral("docker");
    case ContainerEngine::colima:
        return QStringLiteral("colima");
    }
    Q_UNREACHABLE();
    return QString();
}

std::optional<ContainerEngine> fromRawValue(QStringView text)
{
    for (const ContainerEngine engine : allCases()) {
        if (rawValue(engine) == text)
            return engine;
    }
    return std::nullopt;
}

QList<ContainerEngine> allCases()
{
    return {ContainerEngine::appleContainer, ContainerEngine::docker, ContainerEngine::colima};
}

bool isPodmanProgram(QStringView path)
{
    // Without a slash `lastIndexOf` gives -1, so the slice starts at 0 and a bare "podman"
    // matches; "/usr/bin/podman" is cut to "podman".
    return path.sliced(path.lastIndexOf(u'/') + 1) == u"podman";
}

QString displayName(ContainerEngine engine)
{
    switch (engine) {
    case ContainerEngine::appleContainer:
        return QStringLiteral("Apple Container");
    case ContainerEngine::docker:
        return QStringLiteral("Docker");
    case ContainerEngine::colima:
        return QStringLiteral("Colima");
    }
    Q_UNREACHABLE();
    return QString();
}

QString executableName(ContainerEngine engine)
{
    return isAppleContainer(engine) ? QStringLiteral("container") : QStringLiteral("docker");
}

bool isAppleContainer(ContainerEngine engine) { return engine == ContainerEngine::appleContainer; }

QString placementID(ContainerEngine engine)
{
    return (isAppleContainer(engine) ? LocalContainerBackend::sandboxID : LocalContainerBackend::dockerID).toString();
}

} // namespace quillmar::sandbox::container_engine
