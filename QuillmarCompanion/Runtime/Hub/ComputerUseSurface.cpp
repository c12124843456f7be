/*
 * Answers the Computer Use panel's questions from the runtime's start-up service. Nothing is
 * cached here: each read goes through a guarded pointer at the moment of the call, and the
 * service's change signals are passed on as the hub's own.
 */
#include "QuillmarCompanion/Runtime/Hub/ComputerUseSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

namespace quillmar::runtime {

RuntimeComputerUseHub::RuntimeComputerUseHub(CompanionRuntime& runtime, QObject* parent)
    : ComputerUseHub(parent), m_runtime(&runtime)
{
    connect(&runtime.startup(), &StartupService::computerUseReachableChanged, this,
            &ComputerUseHub::computerUseReachableChanged);
    connect(&runtime.startup(), &StartupService::peekabooReadinessChanged, this,
            &ComputerUseHub::peekabooReadinessChanged);
}

bool RuntimeComputerUseHub::computerUseReachable() const
{
    return m_runtime && m_runtime->startup().computerUseReachable();
}

std::optional<computeruse::PeekabooHost::Readiness> RuntimeComputerUseHub::peekabooReadiness() const
{
    return m_runtime ? m_runtime->startup().peekabooReadiness() : std::nullopt;
}

QCoro::Task<void> RuntimeComputerUseHub::refreshPeekabooReadiness()
{
    // The start-up service is held, not the port: a probe that outlives the panel still stores.
    if (!m_runtime)
        co_return;
    // Taken before the first suspension, since neither the runtime pointer nor any other member is
    // read once the probe is under way.
    const QPointer<StartupService> startup(&m_runtime->startup());
    co_await startup->probeScreenToolAgain();
}

QUrl RuntimeComputerUseHub::virtualMachineService() const
{
    // With the runtime gone this is an empty `QUrl`, so a caller has to check it before building a
    // request on it.
    return m_runtime ? m_runtime->startup().virtualMachineService() : QUrl();
}

} // namespace quillmar::runtime

#include "moc_ComputerUseSurface.cpp"
