#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "adapters/Sandbox/ContainerRuntime.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

namespace {

std::optional<sandbox::ContainerEngineStatus> usable(const sandbox::ContainerEngineStatus& status)
{
    if (status.isAvailable())
        return status;
    return std::nullopt;
}

std::optional<ContainerEngineKind> kindOf(const std::optional<sandbox::ContainerEngine>& engine)
{
    if (!engine)
        return std::nullopt;
    switch (*engine) {
    case sandbox::ContainerEngine::appleContainer:
        return ContainerEngineKind::appleContainer;
    case sandbox::ContainerEngine::docker:
        return ContainerEngineKind::docker;
    case sandbox::ContainerEngine::colima:
        return ContainerEngineKind::colima;
    }
    return std::nullopt;
}

std::optional<ContainerEngineStatus> factOf(const std::optional<sandbox::ContainerEngineStatus>& status)
{
    if (!status)
        return std::nullopt;
    return ContainerEngineStatus{kindOf(status->engine), status->executablePath};
}

} // namespace

SandboxService::SandboxService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

std::optional<sandbox::ContainerEngineStatus> SandboxService::engineProvider(sandbox::ContainerEngine kind) const
{
    if (kind != sandbox::ContainerEngine::appleContainer && dockerEngine())
        return dockerEngine();
    return containerEngine();
}

PlacementFacts SandboxService::placementFacts() const
{
    PlacementFacts facts;
    const std::optional<sandbox::ContainerEngineStatus>& engine = containerEngine();
    facts.appleContainerInstalled =
        engine && engine->isAvailable() && engine->engine == sandbox::ContainerEngine::appleContainer;
    if (facts.appleContainerInstalled)
        facts.appleContainerRunning = containerEngineRunning();
    facts.dockerInstalled = dockerEngine() && dockerEngine()->isAvailable();
    facts.dockerRunning = dockerEngineRunning();
    facts.sandboxedRuntimesEnabled =
        m_deps.defaults && m_deps.defaults->boolValue(kSandboxRuntimesEnabledKey.toString(), false);
    facts.ingestReady = false;
    return facts;
}

QCoro::Task<void> SandboxService::redetectContainerEngines()
{
    QPointer<SandboxService> self(this);
    const process::CommandRunner runner = m_deps.runner;
    const QStringList folders = m_deps.searchFolders.value_or(sandbox::ContainerRuntime::searchDirectories());
    const sandbox::ContainerRuntime::LocalEngines found = co_await sandbox::ContainerRuntime::detectEngines(runner, folders);
    if (!self)
        co_return;
    std::optional<sandbox::ContainerEngineStatus> engine = usable(found.apple);
    if (!engine)
        engine = usable(found.docker);
    const std::optional<sandbox::ContainerEngineStatus> docker = usable(found.docker);
    setContainerEngine(engine);
    setDockerEngine(docker);

    std::optional<bool> running;
    if (engine) {
        const sandbox::ContainerEngineStatus probed = *engine;
        running = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    m_containerEngineRunning.set(running);
    std::optional<bool> dockerRunning;
    if (docker && docker == engine) {
        dockerRunning = running;
    } else if (docker) {
        const sandbox::ContainerEngineStatus probed = *docker;
        dockerRunning = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    m_dockerEngineRunning.set(dockerRunning);
}

void SandboxService::addParkedContainer(const QString& name)
{
    if (!m_parked->contains(name))
        m_parked.edit([&](QSet<QString>& parked) { parked.insert(name); });
}

void SandboxService::removeParkedContainer(const QString& name)
{
    if (m_parked->contains(name))
        m_parked.edit([&](QSet<QString>& parked) { parked.remove(name); });
}

std::optional<ContainerEngineStatus> ForwardedRuntimeFacts::containerEngine() const
{
    return m_sandbox ? factOf(m_sandbox->containerEngine()) : std::nullopt;
}

std::optional<bool> ForwardedRuntimeFacts::containerEngineRunning() const
{
    return m_sandbox ? m_sandbox->containerEngineRunning() : std::nullopt;
}

std::optional<ContainerEngineStatus> ForwardedRuntimeFacts::dockerEngine() const
{
    return m_sandbox ? factOf(m_sandbox->dockerEngine()) : std::nullopt;
}

std::optional<bool> ForwardedRuntimeFacts::dockerEngineRunning() const
{
    return m_sandbox ? m_sandbox->dockerEngineRunning() : std::nullopt;
}

QCoro::Task<void> SandboxStartupSteps::redetectContainerEngines()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->redetectContainerEngines();
}

} // namespace quillmar::runtime
