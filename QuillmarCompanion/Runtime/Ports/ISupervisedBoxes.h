#pragma once
// What worker removal, finishing and the execution hygiene sweep reach of the boxes
// (`SandboxService` owns the engine picture and the parked containers): the engine a box runs
// on, a parked container woken or forgotten, and the census of the containers that run now.
// Main thread only.

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace quillmar::runtime {

// Which containers run now, which workers could be checked against that, and which names
// must never be judged gone. Built fresh on every call.
struct ContainerCensus {
    // Every container, of any image, running on an engine that answered its listing; none
    // when no engine answered.
    std::optional<QSet<QString>> runningNames;
    // The container names of unfinished workers whose own engine answered.
    QSet<QString> checkedNames;
    // The container names of every other unfinished worker (no local container, engine
    // unknown or silent).
    QSet<QString> uncheckedNames;
    // Parked containers and boxes still being created, sampled before and after the listing.
    QSet<QString> protectedNames;
};

class ISupervisedBoxes {
public:
    // How long each engine is given to list its containers for the census.
    static constexpr std::chrono::seconds kCensusProbeLimit{60};

    virtual ~ISupervisedBoxes() = default;
    // The engine used for sandboxed workers; none until detected or when nothing is installed.
    [[nodiscard]] virtual const std::optional<sandbox::ContainerEngineStatus>& containerEngine() const = 0;
    // For Docker or Colima the Docker-family engine when one is known, else (and for Apple
    // Container) the container engine; none when neither.
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngineStatus> engineProvider(sandbox::ContainerEngine kind) const = 0;
    // The engine status for a worker's placement, usable (engine and program known), or none
    // when the worker runs in no local container or no usable status is known.
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngineStatus> engineForPlacement(
        const std::optional<QString>& backend) const = 0;
    // Starts the worker's container again when it is parked; returns at once when it is not.
    // Never throws.
    [[nodiscard]] virtual QCoro::Task<void> wakeIfParked(WorkerID worker) = 0;
    // Removing a name not parked changes nothing and announces nothing.
    virtual void removeParkedContainer(const QString& name) = 0;
    // One listing per known engine; an engine that fails or does not answer in `probeLimit`
    // leaves its workers unchecked. Never throws.
    [[nodiscard]] virtual QCoro::Task<ContainerCensus> containerCensus(
        std::chrono::milliseconds probeLimit = kCensusProbeLimit) = 0;
};

} // namespace quillmar::runtime
