#pragma once
// What the move service is given from the rest of the hub: the remote side's case-move facts
// (the remote service and the worker images), the session actions with the lease release
// going to the move service, the ssh words of a runtime host, the writes into a worker's
// workspace folder through `BoxFolder`, and the wiring of the move service over all of these.

#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/ICaseMoveFacts.h"

#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class AuthorityHandovers;
class FleetService;
class IRuntimeHosts;
class LaunchService;
class MessagingService;
class MoveService;
class RemoteCloudService;
class RemoteWorkerImages;
class RuntimeStores;
class SandboxService;
class StatusService;
class SupervisionService;

class ForwardedCaseMoveFacts final : public ICaseMoveFacts {
public:
    struct Owners {
        QPointer<RemoteCloudService> remote;
        std::weak_ptr<RemoteWorkerImages> images;
        // The home a key path's "~" means (empty: the user's).
        QString home = {};
    };
    explicit ForwardedCaseMoveFacts(Owners owners) : m_owners(std::move(owners)) {}

    bool sandboxesAvailable() const override;
    QCoro::Task<bool> remembersSetup(WorkSessionID sessionID) override;
    QCoro::Task<std::optional<bool>> probeRemotePublish(WorkSessionID sessionID, WorkspaceLease lease,
                                                        VerifiedRuntimeHost target) override;
    QCoro::Task<QList<MoveRunFact>> runsAwaitingApproval(WorkSessionID sessionID) override;
    QCoro::Task<WorkspaceFacts> moveWorkspaceFacts(WorkSessionID sessionID, WorkspaceLease lease) override;
    QCoro::Task<qint64> localOnlyMessageCount(WorkSessionID sessionID) override;
    QCoro::Task<RemoteImageReadiness> remoteImageReadiness(WorkSessionID sessionID, VerifiedRuntimeHost host) override;
    QCoro::Task<std::optional<QString>> modelServerForwardingProblem(WorkSessionID sessionID,
                                                                     VerifiedRuntimeHost host) override;

private:
    Owners m_owners;
};

// The session actions: a case's moves and lease release go to the move service while it
// exists, the authority hand-overs to `handovers`.
class MoveActionsThroughService final : public IMoveActions {
public:
    explicit MoveActionsThroughService(QPointer<MoveService> moves, std::shared_ptr<AuthorityHandovers> handovers = {});
    ~MoveActionsThroughService() override;
    QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now) override;
    QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now) override;
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID sessionID, QString reason) override;

private:
    QPointer<MoveService> m_moves;
    std::shared_ptr<AuthorityHandovers> m_handovers;
};

// What the case moves reach of the rest of the hub: the session manager, the registered
// hosts, the remote side's facts and the worker images, the workers, their prompt queues and
// conversations, the status line, the launch side's git identity and vault, the supervision's
// publish acknowledgements and removal ports, and the sandboxes' engine.
struct MovesNeeds {
    RuntimeStores& stores;
    std::shared_ptr<IRuntimeHosts> runtimeHosts;
    RemoteCloudService& remoteCloud;
    std::weak_ptr<RemoteWorkerImages> moveImages;
    FleetService& fleet;
    MessagingService& messaging;
    StatusService& status;
    LaunchService& launch;
    const UserDefaults& defaults;
    SupervisionService& supervision;
    std::shared_ptr<SandboxService> sandbox;
};

// Gives the move service what it reaches, and the remote service the case's own workspace
// facts from the move service.
void wireMoves(MoveService& moves, MovesNeeds needs);

namespace MoveWiring {
// `bytes` as the file `name` in the folder `folder` (made when missing) below `root`,
// replaced atomically, no link followed; false when nothing was written.
bool writeWorkspaceFile(const QString& root, const QString& folder, const QString& name, const QByteArray& bytes);
} // namespace MoveWiring

} // namespace quillmar::runtime
