#pragma once
// The sandbox janitors: the orphan reaper, the disk janitor and the offline marking.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ISandboxJanitors {
public:
    // `forced` skips the waits of the periodic runs: an orphan goes at once, and the reclaim
    // runs however recently the last one did.
    enum class Sweep { periodic, forced };

    virtual ~ISandboxJanitors() = default;
    virtual QCoro::Task<void> reapOrphanContainers(Sweep sweep) = 0;
    virtual QCoro::Task<void> reclaimStoppedContainers(Sweep sweep) = 0;
    virtual QCoro::Task<void> markContainerlessWorkersOffline() = 0;
};

} // namespace quillmar::runtime
