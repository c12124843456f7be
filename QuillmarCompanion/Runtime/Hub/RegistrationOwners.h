#pragma once
// What the registration of a worker behind the ingest gateway reaches, over the runtime's own
// services: supervision's removed containers, tear-down and lease holders, the sandbox
// service's boxes being started and its engine, the remote boots, the runtime hosts' health,
// the plan steps' and case tasks' pending sessions, the preview centre, the terminals and the
// attach step. Each service is held weakly: once it is gone its part does nothing.

#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class CaseTaskStarts;
class IPreviewCentre;
class IRemoteBoots;
class IRuntimeHosts;
class LaunchService;
class MessagingService;
class SandboxService;
class SupervisionService;
class TerminalService;
class WorkerAttach;

class RegistrationThroughRuntime final : public IRegistrationOwners {
public:
    struct Owners {
        QPointer<SupervisionService> supervision;
        std::weak_ptr<SandboxService> sandbox;
        std::shared_ptr<IRemoteBoots> remoteBoots;
        std::shared_ptr<IRuntimeHosts> runtimeHosts;
        QPointer<MessagingService> messaging;
        QPointer<LaunchService> launch;
        std::shared_ptr<IPreviewCentre> preview;
        // Filled once the terminals' owner exists.
        std::shared_ptr<std::weak_ptr<TerminalService>> terminals;
        QPointer<WorkerAttach> attach;
    };

    explicit RegistrationThroughRuntime(Owners owners) : m_owners(std::move(owners)) {}
    // The case task starts, made after this.
    void setCaseStarts(CaseTaskStarts* starts);

    QHash<QString, Date> pruneRecentlyDeletedContainers(Date cutoff) override;
    QCoro::Task<void> tearDownWorker(QString containerName, std::optional<QString> backend) override;
    std::optional<sandbox::ContainerEngine> pendingSandboxEngine(const QString& name) const override;
    void removePendingSandboxName(const QString& name) override;
    bool takePendingRemoteName(const QString& name) override;
    std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& name) override;
    void clearRemoteBoot(const QString& name) override;
    void recordHostTraffic(const QString& hostID, Date at) override;
    std::optional<QString> appleContainerExecutable() const override;
    std::optional<WorkSessionID> takePendingSession(const QString& name) override;
    std::optional<QString> takePendingPlanStep(const QString& name) override;
    std::optional<QString> takePendingPlanDigest(const QString& name) override;
    bool holdsWorkspace(const QString& name) const override;
    void recordLeaseHolder(const WorkerID& worker, const QString& name) override;
    void setPreviewContainerName(const WorkerID& worker, const QString& containerName) override;
    void addContainerTerminal(const WorkerID& worker, terminal::PTYWorkerHandle::Launch launch,
                              const QString& containerName) override;
    QCoro::Task<std::optional<WorkerID>> launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                       AttachRequest request) override;

private:
    Owners m_owners;
    QPointer<CaseTaskStarts> m_caseStarts;
};

} // namespace quillmar::runtime
