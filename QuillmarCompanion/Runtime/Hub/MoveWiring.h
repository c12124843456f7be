#pragma once
// What the move service is given from the rest of the hub: the remote side's case-move facts
// (the remote service and the worker images), the session actions with the lease release
// going to the move service, the ssh words of a runtime host, and the writes into a worker's
// workspace folder through `BoxFolder`.

#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/ICaseMoveFacts.h"

#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class MoveService;
class RemoteCloudService;
class RemoteWorkerImages;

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

private:
    Owners m_owners;
};

// The session actions: a case's moves and lease release go to the move service while it
// exists; the hand-overs, not built yet, to the stand-in.
class MoveActionsThroughService final : public IMoveActions {
public:
    explicit MoveActionsThroughService(QPointer<MoveService> moves);
    ~MoveActionsThroughService() override;
    QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now) override;
    QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now) override;
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID sessionID, QString reason) override;

private:
    QPointer<MoveService> m_moves;
    std::unique_ptr<IMoveActions> m_rest;
};

namespace MoveWiring {
// `bytes` as the file `name` in the folder `folder` (made when missing) below `root`,
// replaced atomically, no link followed; false when nothing was written.
bool writeWorkspaceFile(const QString& root, const QString& folder, const QString& name, const QByteArray& bytes);
} // namespace MoveWiring

} // namespace quillmar::runtime
