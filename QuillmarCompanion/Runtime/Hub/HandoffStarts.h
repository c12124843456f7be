#pragma once
// The launch side of the agent switch, over the launch service (readiness, install checks,
// the credential base), the native starts, the worker-folder preparation of the attach step,
// and the MCP servers the user connected on this computer. Main thread.

#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class ApprovalService;
class FleetService;
class ICredentialVault;
class IConnectors;
class LaunchService;
class NativeStarts;

// The attach step's folder preparation, noting the folder each worker's agent was started in
// on this computer, so a native switch finds the folder when no knowledge journal knows it.
class StartedFolders final : public IWorkerFolderPrep {
public:
    explicit StartedFolders(std::shared_ptr<IWorkerFolderPrep> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;
    [[nodiscard]] std::optional<QString> folder(const WorkerID& worker) const;
    void forget(const WorkerID& worker) { m_folders.remove(worker); }

private:
    std::shared_ptr<IWorkerFolderPrep> m_inner;
    QHash<WorkerID, QString> m_folders;
};

class HandoffStarts final : public IHandoffStarts {
public:
    struct Deps {
        LaunchService* launch = nullptr;
        NativeStarts* nativeStarts = nullptr;
        std::shared_ptr<IWorkerFolderPrep> folders;
        // Empty: no started folder is known.
        std::shared_ptr<StartedFolders> startedFolders;
        std::shared_ptr<ICredentialVault> vault;
        // Empty: no connected servers.
        std::shared_ptr<IConnectors> connectors;
    };

    explicit HandoffStarts(Deps deps);

    QCoro::Task<HandoffReadiness> readiness() override;
    QCoro::Task<bool> agentInstalled(AgentOption option) override;
    QCoro::Task<AgentEnvironment> credentialBase() override;
    QCoro::Task<std::optional<WorkerID>> startNativeAdapter(AgentOption option, QString name, QString role,
                                                           QString folder, AgentEnvironment environment,
                                                           WorkerID workerID) override;
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;
    QCoro::Task<SwapExtras> swapExtras(QString runtime, QMap<QString, QString> environment) override;
    std::optional<QString> startedFolder(const WorkerID& worker) const override;
    void forgetStartedFolder(const WorkerID& worker) override;

private:
    QPointer<LaunchService> m_launch;
    QPointer<NativeStarts> m_nativeStarts;
    std::shared_ptr<IWorkerFolderPrep> m_folders;
    std::shared_ptr<StartedFolders> m_startedFolders;
    std::shared_ptr<ICredentialVault> m_vault;
    std::shared_ptr<IConnectors> m_connectors;
};

// Hand-off cards through the approvals service: pending with origin authority, listed and
// sent to the phones; withdrawn the same way. A listed card holds its worker as waiting for an
// approval, and a decided one lets it read as working again, as a tool call's would; a card
// is raised between turns, so its withdrawal gives the worker back the status it had before,
// which no event of an agent waiting for its next message would.
class HandoffCards final : public IHandoffCards {
public:
    // `fleet`: none in tests that only list cards.
    explicit HandoffCards(ApprovalService& approvals, FleetService* fleet = nullptr)
        : m_approvals(&approvals), m_fleet(fleet)
    {
    }
    QCoro::Task<void> raise(ApprovalRequest card, WorkSessionID sessionID) override;
    QCoro::Task<void> retract(QUuid cardID) override;

private:
    QPointer<ApprovalService> m_approvals;
    QPointer<FleetService> m_fleet;
    // Card id → its worker and the status the worker had when the card went up.
    QHash<QUuid, std::pair<WorkerID, WorkerStatus>> m_heldFrom;
};

} // namespace quillmar::runtime
