#pragma once
// The workspace allocator of a host: leases a work tree of a repository folder on the host
// for a holder, and returns it to the pool. Both fail with a `WorkspaceAllocatorError`, the
// host check's error, or a command runner's failure, passed on unchanged. Header only; its
// users link QCoro.

#include "models/Sessions/WorkspaceClaim.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar {

class WorkspaceAllocator {
public:
    virtual ~WorkspaceAllocator() = default;
    [[nodiscard]] virtual QCoro::Task<WorkspaceClaim> claim(QString repo, QString holder) const = 0;
    [[nodiscard]] virtual QCoro::Task<void> release(WorkspaceClaim claim) const = 0;
};

} // namespace quillmar
