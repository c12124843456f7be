#pragma once
// What a case's move asks of the case's own workspace: the origin URL of its work tree and the
// facts of its workspace folder on this computer. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkspaceFacts.h"
#include "models/Sessions/WorkspaceLease.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICaseWorkspaceFacts {
public:
    virtual ~ICaseWorkspaceFacts() = default;
    // The work tree's "remote.origin.url", read where the lease holds the work tree; none
    // when it has none or it cannot be read.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> caseOriginURL(WorkSessionID sessionID,
                                                                           WorkspaceLease lease) = 0;
    // The facts of the case's workspace folder on this computer.
    [[nodiscard]] virtual QCoro::Task<WorkspaceFacts> localWorkspaceFacts(WorkSessionID sessionID) = 0;
};

} // namespace quillmar::runtime
