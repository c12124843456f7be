#include "QuillmarCompanion/Runtime/Hub/RegistrationOwners.h"

#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Framework/AgentAdapter.h"

namespace quillmar::runtime {

void RegistrationThroughRuntime::setCaseStarts(CaseTaskStarts* starts) { m_caseStarts = starts; }

QHash<QString, Date> RegistrationThroughRuntime::pruneRecentlyDeletedContainers(Date cutoff)
{
    if (!m_owners.supervision)
        return {};
    m_owners.supervision->pruneRecentlyDeletedContainers(cutoff);
    return m_owners.supervision->recentlyDeletedContainers();
}

QCoro::Task<void> RegistrationThroughRuntime::tearDownWorker(QString containerName, std::optional<QString> backend)
{
    const QPointer<SupervisionService> supervision = m_owners.supervision;
    if (!supervision)
        co_return;
    co_await supervision->tearDownWorker(std::move(containerName), std::move(backend), std::nullopt);
}

std::optional<sandbox::ContainerEngine> RegistrationThroughRuntime::pendingSandboxEngine(const QString& name) const
{
    const std::shared_ptr<SandboxService> sandbox = m_owners.sandbox.lock();
    if (!sandbox)
        return std::nullopt;
    const auto found = sandbox->pendingSandboxNames().constFind(name);
    if (found == sandbox->pendingSandboxNames().cend())
        return std::nullopt;
    return *found;
}

void RegistrationThroughRuntime::removePendingSandboxName(const QString& name)
{
    if (const std::shared_ptr<SandboxService> sandbox = m_owners.sandbox.lock())
        sandbox->pendingSandboxNames().remove(name);
}

bool RegistrationThroughRuntime::takePendingRemoteName(const QString& name)
{
    if (!m_owners.remoteBoots || !m_owners.remoteBoots->pendingRemoteNames().contains(name))
        return false;
    m_owners.remoteBoots->removePendingRemoteName(name);
    return true;
}

void RegistrationThroughRuntime::clearRemoteBoot(const QString& name)
{
    if (m_owners.remoteBoots)
        m_owners.remoteBoots->removeRemoteBoot(name);
}

std::optional<PendingCloudInstance> RegistrationThroughRuntime::takePendingCloudInstance(const QString& name)
{
    return m_owners.remoteBoots ? m_owners.remoteBoots->takePendingCloudInstance(name) : std::nullopt;
}

void RegistrationThroughRuntime::recordHostTraffic(const QString& hostID, Date at)
{
    if (m_owners.runtimeHosts)
        m_owners.runtimeHosts->record(hostID, RuntimeHostSignal::traffic(), at);
}

std::optional<QString> RegistrationThroughRuntime::appleContainerExecutable() const
{
    const std::shared_ptr<SandboxService> sandbox = m_owners.sandbox.lock();
    if (!sandbox || !sandbox->containerEngine())
        return std::nullopt;
    return sandbox->containerEngine()->executablePath;
}

std::optional<WorkSessionID> RegistrationThroughRuntime::takePendingSession(const QString& name)
{
    if (m_owners.messaging) {
        if (std::optional<WorkSessionID> session = m_owners.messaging->takePendingSession(name))
            return session;
    }
    // A case task's worker: its session stays with the case starts, which release it.
    if (m_caseStarts) {
        const auto found = m_caseStarts->pendingSessionByName().constFind(name);
        if (found != m_caseStarts->pendingSessionByName().cend())
            return *found;
    }
    return std::nullopt;
}

std::optional<QString> RegistrationThroughRuntime::takePendingPlanStep(const QString& name)
{
    if (!m_owners.messaging)
        return std::nullopt;
    return m_owners.messaging->takePendingPlanStep(name);
}

std::optional<QString> RegistrationThroughRuntime::takePendingPlanDigest(const QString& name)
{
    if (!m_owners.messaging)
        return std::nullopt;
    return m_owners.messaging->takePendingPlanDigest(name);
}

bool RegistrationThroughRuntime::holdsWorkspace(const QString& name) const
{
    return m_owners.launch && m_owners.launch->heldWorkspaceByName().contains(name);
}

void RegistrationThroughRuntime::recordLeaseHolder(const WorkerID& worker, const QString& name)
{
    if (m_owners.supervision)
        m_owners.supervision->leaseHolderByWorker().insert(worker, name);
}

void RegistrationThroughRuntime::setPreviewContainerName(const WorkerID& worker, const QString& containerName)
{
    if (m_owners.preview)
        m_owners.preview->setContainerName(worker, containerName);
}

void RegistrationThroughRuntime::addContainerTerminal(const WorkerID& worker, terminal::PTYWorkerHandle::Launch launch,
                                                      const QString& containerName)
{
    const std::shared_ptr<TerminalService> terminals = m_owners.terminals ? m_owners.terminals->lock() : nullptr;
    if (!terminals)
        return;
    (void)terminals->addTerminalSurface(worker, QStringLiteral("main"), std::move(launch), QStringLiteral("Terminal"),
                                        false, std::nullopt, containerName, std::nullopt);
}

QCoro::Task<std::optional<WorkerID>> RegistrationThroughRuntime::launchAdapter(
    std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request)
{
    const QPointer<WorkerAttach> attach = m_owners.attach;
    if (!attach)
        co_return std::nullopt;
    co_return co_await attach->launchAdapter(std::move(adapter), std::move(request));
}

} // namespace quillmar::runtime
