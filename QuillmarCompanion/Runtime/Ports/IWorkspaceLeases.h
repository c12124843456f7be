#pragma once
// The write lease on a session's durable workspace, for a box or a terminal that is to write
// into it: granted when no live holder keeps it, taken back from a holder that is gone.

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IWorkspaceLeases {
public:
    virtual ~IWorkspaceLeases() = default;
    // The session's workspace with its folders made, leased to `holder` (a container name);
    // the grant is recorded for `holder`, and for `worker` when one is given. None when the
    // lease is held elsewhere, the session is unknown or there is no place for workspaces.
    [[nodiscard]] virtual QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseWorkspace(
        WorkSessionID sessionID, QString holder, std::optional<WorkerID> worker) = 0;
};

} // namespace quillmar::runtime
