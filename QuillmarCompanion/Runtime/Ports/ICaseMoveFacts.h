#pragma once
// What a case's move asks of the runtime hosts' side: whether this computer can run a
// sandboxed worker, whether a target host could publish the case's work tree, which of the
// case's runs wait for a person, the facts of its workspace wherever the lease holds it, how
// many of its messages stay on this computer, and whether a host already holds the case's
// worker image. None fails: what cannot be told is
// unknown or the local answer. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Runtime/RemoteImages.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Sessions/MoveRunFact.h"
#include "models/Sessions/WorkspaceFacts.h"
#include "models/Sessions/WorkspaceLease.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICaseMoveFacts {
public:
    virtual ~ICaseMoveFacts() = default;
    [[nodiscard]] virtual bool sandboxesAvailable() const = 0;
    // Whether the runtime remembers a setup it could start the case's worker again with.
    [[nodiscard]] virtual QCoro::Task<bool> remembersSetup(WorkSessionID sessionID) = 0;
    // None: unknown.
    [[nodiscard]] virtual QCoro::Task<std::optional<bool>> probeRemotePublish(WorkSessionID sessionID,
                                                                              WorkspaceLease lease,
                                                                              VerifiedRuntimeHost target) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<MoveRunFact>> runsAwaitingApproval(WorkSessionID sessionID) = 0;
    [[nodiscard]] virtual QCoro::Task<WorkspaceFacts> moveWorkspaceFacts(WorkSessionID sessionID,
                                                                         WorkspaceLease lease) = 0;
    // The text messages among the case's newest 120 stored ones that must stay on this computer.
    [[nodiscard]] virtual QCoro::Task<qint64> localOnlyMessageCount(WorkSessionID sessionID) = 0;
    [[nodiscard]] virtual QCoro::Task<RemoteImageReadiness> remoteImageReadiness(WorkSessionID sessionID,
                                                                                 VerifiedRuntimeHost host) = 0;
    // Why the case's worker could not be given its model servers on `host`; none: it can (or
    // nothing is known to stop it).
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> modelServerForwardingProblem(WorkSessionID sessionID,
                                                                                           VerifiedRuntimeHost host)
    {
        Q_UNUSED(sessionID);
        Q_UNUSED(host);
        co_return std::nullopt;
    }
};

} // namespace quillmar::runtime
