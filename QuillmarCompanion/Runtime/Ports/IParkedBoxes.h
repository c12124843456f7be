#pragma once
// What a worker's messages need of its box before they reach it (`SandboxService` owns it):
// a parked container woken, whether the box still exists, and the engine boxed workers run
// on. Main thread only.

#include "adapters/Sandbox/ContainerEngineStatus.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar {
struct Worker;
} // namespace quillmar

namespace quillmar::runtime {

class IParkedBoxes {
public:
    virtual ~IParkedBoxes() = default;
    // Starts the worker's container again when it is parked; returns at once when it is not.
    // Never throws.
    [[nodiscard]] virtual QCoro::Task<void> wakeIfParked(WorkerID worker) = 0;
    // Whether the worker's box still exists. Never throws.
    [[nodiscard]] virtual QCoro::Task<bool> isBoxAlive(Worker worker) = 0;
    // The engine used for sandboxed workers; none until detected or when nothing is installed.
    [[nodiscard]] virtual const std::optional<sandbox::ContainerEngineStatus>& containerEngine() const = 0;
};

} // namespace quillmar::runtime
