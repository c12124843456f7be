#pragma once
// The launch side of the agent switch, over the launch service (readiness, install checks,
// the credential base), the native starts, the worker-folder preparation of the attach step,
// and the MCP servers the user connected on this computer. Main thread.

#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffPorts.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class ApprovalService;
class ICredentialVault;
class IConnectors;
class IWorkerFolderPrep;
class LaunchService;
class NativeStarts;

class HandoffStarts final : public IHandoffStarts {
public:
    struct Deps {
        LaunchService* launch = nullptr;
        NativeStarts* nativeStarts = nullptr;
        std::shared_ptr<IWorkerFolderPrep> folders;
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

private:
    QPointer<LaunchService> m_launch;
    QPointer<NativeStarts> m_nativeStarts;
    std::shared_ptr<IWorkerFolderPrep> m_folders;
    std::shared_ptr<ICredentialVault> m_vault;
    std::shared_ptr<IConnectors> m_connectors;
};

// Hand-off cards through the approvals service: pending with origin authority, listed and
// sent to the phones; withdrawn the same way.
class HandoffCards final : public IHandoffCards {
public:
    explicit HandoffCards(ApprovalService& approvals) : m_approvals(&approvals) {}
    QCoro::Task<void> raise(ApprovalRequest card, WorkSessionID sessionID) override;
    QCoro::Task<void> retract(QUuid cardID) override;

private:
    QPointer<ApprovalService> m_approvals;
};

} // namespace quillmar::runtime
