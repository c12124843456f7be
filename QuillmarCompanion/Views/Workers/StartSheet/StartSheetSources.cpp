/*
 * Answers the sheet's questions about this computer by passing each one to the runtime's sandbox,
 * startup or launch service, and joins the signals of the first two into one `changed`. No answer
 * is kept here, so each call reads what the services know at that moment.
 */
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetSources.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "adapters/Framework/HostEnvironment.h"

#include <QPointer>

namespace quillmar::workerviews {

RuntimeStartSheetSources::RuntimeStartSheetSources(Setup setup, QObject* parent)
    : StartSheetSources(parent), m_runtime(setup.runtime), m_host(std::move(setup.hostEnvironment)),
      m_adjust(std::move(setup.adjustFacts))
{
    connect(&m_runtime.sandbox(), &runtime::SandboxService::enginesChanged, this, &StartSheetSources::changed);
    connect(&m_runtime.startup(), &runtime::StartupService::discoveredAgentsChanged, this, &StartSheetSources::changed);
}

QCoro::Task<void> RuntimeStartSheetSources::redetectContainerEngines()
{
    return m_runtime.sandbox().redetectContainerEngines();
}

PlacementFacts RuntimeStartSheetSources::placementFacts() const
{
    const PlacementFacts facts = m_runtime.sandbox().placementFacts();
    // The adjusting function is optional; without one the facts pass through as read.
    return m_adjust ? m_adjust(facts) : facts;
}

bool RuntimeStartSheetSources::containerEngineDetected() const
{
    const auto& engine = m_runtime.sandbox().containerEngine();
    return engine && engine->isAvailable();
}

bool RuntimeStartSheetSources::agentDiscovered(runtime::StartupAgent agent) const
{
    return m_runtime.startup().discoveredAgent(agent).has_value();
}

QCoro::Task<QSet<QString>> RuntimeStartSheetSources::storedKeyNames()
{
    // The coroutine holds its own share of the vault, which keeps it alive while the call is
    // suspended.
    const std::shared_ptr<runtime::ICredentialVault> vault = m_runtime.launch().ports().vault.shared();
    co_return co_await vault->storedBYOKNames();
}

QCoro::Task<QSet<QString>> RuntimeStartSheetSources::shellVariableNames(QStringList candidates)
{
    // The environment holds every value; only the names of the non-empty ones leave here.
    const std::shared_ptr<adapters::HostEnvironment> host = m_host;
    // `host` lives in the coroutine's frame, so this reference stays good across the `co_await`.
    // No member is read after it.
    adapters::HostEnvironment& environment = host ? *host : adapters::HostEnvironment::shared();
    const adapters::Environment variables = co_await environment.current();
    QSet<QString> names;
    for (const QString& name : candidates) {
        // A variable that is set but empty counts as missing.
        if (!variables.value(name).isEmpty())
            names.insert(name);
    }
    co_return names;
}

} // namespace quillmar::workerviews
