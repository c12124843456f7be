#pragma once
// What a running move is given: its context (plan, destination, the host the case leaves, its
// lease and the workspace root at the destination), the effects its steps act through on the
// runtime, the factory that builds the steps from both, and the landing effects the hub
// supplies (the worker's image, its freeze, rebind and start at the destination).

#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"

#include "QuillmarCore/Moves/MoveOrigin.h"
#include "QuillmarCore/Moves/MoveRunner.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "models/Runtime/MountSpec.h"
#include "models/Sessions/WorkspaceClaim.h"
#include "models/Sessions/WorkspaceLease.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quillmar::runtime {

struct MoveRunContext {
    moves::MovePlan plan;
    MoveDestination destination;
    // The registered host the case's workspace is on; none on this computer.
    std::optional<VerifiedRuntimeHost> source;
    WorkspaceLease lease;
    // The case's workspace root at the destination.
    QString targetRoot;
    // The lease's work tree when there is a source host.
    std::optional<QString> sourceWorkTree;
    // The origin minted for a case leaving a box; none otherwise. Its push URL is a secret.
    std::optional<moves::MoveOrigin> channelOrigin;
};

// The published commit, or why the box could not publish.
using MovePublishResult = std::variant<QString, moves::MovePublishFailure>;

// The operations a move's steps act through. Each is bound to the runtime weakly: once it is
// gone they answer their shutdown sentences.
struct MoveEffects {
    using Detail = std::function<void(const QString&)>;
    // Nothing: the image is ready on the host; else why not.
    std::function<QCoro::Task<std::optional<QString>>(WorkSessionID, VerifiedRuntimeHost, Detail)> ensureRemoteImage;
    std::function<QCoro::Task<void>(WorkerID)> freezeInstance;
    // False when the worker is unknown.
    std::function<QCoro::Task<bool>(WorkerID, QString targetHost)> rebindWorker;
    // Nothing: started; else why not.
    std::function<QCoro::Task<std::optional<QString>>(WorkerID, MoveDestination, QList<MountSpec>,
                                                      std::optional<QString> prompt)>
        spawnOnTarget;
    std::function<QCoro::Task<std::optional<moves::ShipItem>>(moves::MovePlan)> stageContinuity;
    std::function<QCoro::Task<moves::WorkspaceAllocation>(VerifiedRuntimeHost, moves::MovePlan, QString folder)>
        allocateWorkspace;
    std::function<QCoro::Task<std::optional<QString>>(VerifiedRuntimeHost, WorkspaceClaim)> releaseWorkspace;
    // The move's step in the moving worker's run.
    std::function<void(WorkerID, QString step, std::optional<QString> note)> journal;
    // Nothing: the session's lease record is stored; else why not (a sentence's end).
    std::function<std::optional<QString>(WorkspaceLease)> writeLease;
    std::function<std::optional<workspaces::SessionWorkspace>(WorkSessionID)> sourceWorkspace;
    // Present only when an origin was minted for the move.
    std::function<QCoro::Task<MovePublishResult>(WorkerID, moves::MoveOrigin, QString branch, QString message)>
        publishOverChannel;
};

using MoveStepsFactory = std::function<std::unique_ptr<moves::MoveSteps>(const MoveRunContext&, MoveEffects)>;

// The landing effects the hub supplies: they act on workers, images, containers and hosts.
class IMoveLanding {
public:
    virtual ~IMoveLanding() = default;
    virtual QCoro::Task<std::optional<QString>> ensureRemoteImage(WorkSessionID sessionID, VerifiedRuntimeHost host,
                                                                  MoveEffects::Detail detail) = 0;
    // `caseHost`: the registered host the case is on; none on this computer.
    virtual QCoro::Task<void> freezeInstance(WorkerID workerID, std::optional<VerifiedRuntimeHost> caseHost) = 0;
    virtual QCoro::Task<bool> rebindWorker(WorkerID workerID, QString targetHost) = 0;
    virtual QCoro::Task<std::optional<QString>> spawnOnTarget(WorkerID workerID, MoveDestination destination,
                                                              QList<MountSpec> mounts,
                                                              std::optional<QString> prompt) = 0;
    // Sends the publish request to the worker's box over its channel; throws when it cannot
    // be sent. False: the worker is not attached over the worker channel (nothing sent).
    virtual QCoro::Task<bool> sendPublishRequest(WorkerID workerID, QString remoteURL, QString branch,
                                                 QString message) = 0;
    // Starts a worker moved to `host` there again after the stop of the program cut it off:
    // its old box there removed, a new one started on the folders its move mounted, through a
    // new reverse tunnel, with `prompt` as its first. The reason it could not, none once it is
    // starting.
    virtual QCoro::Task<std::optional<QString>> restartOnHost(WorkerID workerID, VerifiedRuntimeHost host,
                                                              std::optional<QString> prompt)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(prompt);
        co_return u"Couldn't start the worker on " + host.manifest.host + u" again.";
    }
};

} // namespace quillmar::runtime
