#include "QuillmarCompanion/Runtime/Hub/RuntimesPanelSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

RuntimeRuntimesPanelSources::RuntimeRuntimesPanelSources(CompanionRuntime& runtime, UserDefaults& defaults,
                                                         QObject* parent)
    : RuntimesPanelSources(parent), m_runtime(&runtime), m_defaults(defaults)
{
    connect(&runtime.startup(), &StartupService::discoveredAgentsChanged, this,
            &RuntimesPanelSources::discoveryChanged);
    connect(&runtime.startup(), &StartupService::computerUseReachableChanged, this,
            &RuntimesPanelSources::computerUseReachableChanged);
    connect(&runtime.sandbox(), &SandboxService::enginesChanged, this, &RuntimesPanelSources::enginesChanged);
}

std::optional<adapters::DiscoveredAgent> RuntimeRuntimesPanelSources::discoveredAgent(StartupAgent agent) const
{
    return m_runtime ? m_runtime->startup().discoveredAgent(agent) : std::nullopt;
}

std::optional<sandbox::ContainerEngineStatus> RuntimeRuntimesPanelSources::containerEngine() const
{
    return m_runtime ? m_runtime->sandbox().containerEngine() : std::nullopt;
}

std::optional<bool> RuntimeRuntimesPanelSources::containerEngineRunning() const
{
    return m_runtime ? m_runtime->sandbox().containerEngineRunning() : std::nullopt;
}

std::optional<sandbox::ContainerEngineStatus> RuntimeRuntimesPanelSources::dockerEngine() const
{
    return m_runtime ? m_runtime->sandbox().dockerEngine() : std::nullopt;
}

std::optional<bool> RuntimeRuntimesPanelSources::dockerEngineRunning() const
{
    return m_runtime ? m_runtime->sandbox().dockerEngineRunning() : std::nullopt;
}

bool RuntimeRuntimesPanelSources::hasDockerBesideAppleContainer() const
{
    return m_runtime && m_runtime->sandbox().hasDockerBesideAppleContainer();
}

bool RuntimeRuntimesPanelSources::sandboxRuntimesEnabled() const
{
    return m_defaults.boolValue(SandboxService::kSandboxRuntimesEnabledKey.toString(), false);
}

// The sandbox service is held, not the runtime: an operation that outlives the panel still ends.
QCoro::Task<void> RuntimeRuntimesPanelSources::refreshContainerEngines()
{
    if (!m_runtime)
        co_return;
    const QPointer<SandboxService> sandbox(&m_runtime->sandbox());
    co_await sandbox->refreshContainerEngines();
}

QCoro::Task<void> RuntimeRuntimesPanelSources::startContainerEngine()
{
    if (!m_runtime)
        co_return;
    const QPointer<SandboxService> sandbox(&m_runtime->sandbox());
    co_await sandbox->startContainerEngine();
}

QCoro::Task<void> RuntimeRuntimesPanelSources::stopContainerEngine()
{
    if (!m_runtime)
        co_return;
    const QPointer<SandboxService> sandbox(&m_runtime->sandbox());
    co_await sandbox->stopContainerEngine();
}

QCoro::Task<void> RuntimeRuntimesPanelSources::setSandboxRuntimesEnabled(bool enabled)
{
    if (!m_runtime)
        co_return;
    const QPointer<RuntimeRuntimesPanelSources> self(this);
    const QPointer<SandboxService> sandbox(&m_runtime->sandbox());
    co_await sandbox->setSandboxRuntimesEnabled(enabled);
    // The switch is a stored setting, not an observed field: say it changed.
    if (self)
        Q_EMIT self->enginesChanged();
}

bool RuntimeRuntimesPanelSources::computerUseReachable() const
{
    return m_runtime && m_runtime->startup().computerUseReachable();
}

bool RuntimeRuntimesPanelSources::localCorrandelServerRunning() const
{
    return extraterminals::localCorrandelPanes(true).has_value();
}

} // namespace quillmar::runtime

#include "moc_RuntimesPanelSurface.cpp"
