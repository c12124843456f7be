#pragma once
// The upkeep that follows each worker event after the registry and the phones have it, in
// the order the intake calls it. Each step decides for itself whether the event concerns it.

#include "models/Foundation/Date.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quillmar::runtime {

class IEventFollowUp {
public:
    virtual ~IEventFollowUp() = default;
    // The run and the work task of the worker's session: opened, marked and closed by the
    // worker's turns, toolchain installation turns apart.
    [[nodiscard]] virtual QCoro::Task<void> noteToolchainProgress(WorkerEvent event) = 0;
    // The event as a usage signal for the worker's run.
    [[nodiscard]] virtual QCoro::Task<void> recordUsage(WorkerEvent event) = 0;
    // Renews the session workspace lease the event's worker holds, if any.
    [[nodiscard]] virtual QCoro::Task<void> renewWorkspaceLease(WorkerEvent event) = 0;
    // A sign of life of the runtime host the event's worker runs on, if any.
    [[nodiscard]] virtual QCoro::Task<void> noteHostTraffic(WorkerEvent event, Date at) = 0;
    // Waits, at most `limit`, until the work task of the finished turn `event` has been
    // recorded (the run and task steps above have had that event); at once when nothing will
    // record it. The end-of-turn chain runs beside that recording and reads what it wrote.
    [[nodiscard]] virtual QCoro::Task<void> awaitTurnRecorded(WorkerEvent event, std::chrono::milliseconds limit)
    {
        Q_UNUSED(event);
        Q_UNUSED(limit);
        co_return;
    }
};

} // namespace quillmar::runtime
