#pragma once
// The fleet as the other services reach it: the worker directory, the attached workers, the
// registry's changes with the snapshot they rebuild, the name indexes and reservations, and
// the parts of the registry mirror they read. `FleetService` is the owner; a service holds
// this port (guarded with a `QPointer<IFleet>` where a task may outlive the fleet). Main
// thread only, except the name indexes, which guard themselves.

#include "QuillmarCompanion/Runtime/Ports/AttachedRuntime.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/WorkerRuntimeStats.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
struct RegistrySnapshot;
struct WorkSession;
} // namespace quillmar

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

class BridgeWorkerIndex;
class WorkerDirectory;

class IFleet : public QObject {
    Q_OBJECT
public:
    // A change to the registry: true when it changed something. The first form runs on the
    // main thread, the second may await.
    using RegistryChange = std::function<bool(registry::WorkerRegistry&)>;
    using AsyncRegistryChange = std::function<QCoro::Task<bool>(registry::WorkerRegistry&)>;
    using StatsByWorker = QHash<WorkerID, WorkerRuntimeStats>;
    using Adapters = QHash<WorkerID, AttachedRuntime>;
    // An in-place edit of the attached workers, announced once around the whole edit.
    using AdaptersEdit = std::function<void(Adapters&)>;

    using QObject::QObject;

    // The workers list with their folders; kept for the life of the runtime.
    [[nodiscard]] virtual WorkerDirectory& directory() = 0;
    [[nodiscard]] virtual const WorkerDirectory& directory() const = 0;
    // Worker names the MCP bridge reports, and the names under which workers can come back.
    [[nodiscard]] virtual const std::shared_ptr<BridgeWorkerIndex>& bridgeWorkerIndex() const = 0;
    [[nodiscard]] virtual const std::shared_ptr<BridgeWorkerIndex>& reattachIndex() const = 0;

    [[nodiscard]] virtual const Adapters& adapters() const = 0;
    virtual void editAdapters(const AdaptersEdit& edit) = 0;
    [[nodiscard]] virtual const QList<WorkSession>& workSessions() const = 0;
    [[nodiscard]] virtual const StatsByWorker& workerStats() const = 0;
    virtual void setLastSyncAt(std::optional<Date> value) = 0;

    // The base name when neither a listed worker nor a reservation has it, else the first
    // free of "base 2", "base 3", …; the result is reserved.
    virtual QString reserveWorkerName(const QString& base) = 0;
    virtual void releaseWorkerName(const QString& name) = 0;
    // Workers the user removed while they ran; the task bookkeeping reads and empties it.
    [[nodiscard]] virtual QSet<WorkerID>& userTerminatedWorkers() = 0;

    // The full state for the phone and the views; none while there is no registry.
    [[nodiscard]] virtual QCoro::Task<std::optional<RegistrySnapshot>> currentSnapshot() = 0;
    // Rebuilds and applies the snapshot, and sends it when `broadcast`; true when applied.
    virtual QCoro::Task<bool> syncRegistry(bool broadcast) = 0;
    // Runs the change; when it changed something, continues as `syncRegistry`. Without a
    // registry the change is not run. True when a snapshot was applied.
    virtual QCoro::Task<bool> updateRegistry(bool broadcast, RegistryChange change) = 0;
    virtual QCoro::Task<bool> updateRegistry(bool broadcast, AsyncRegistryChange change) = 0;
    // A worker's development server was found on a port.
    virtual QCoro::Task<bool> onPortSniffed(std::optional<qint64> port, WorkerID worker) = 0;
    // The next fold reads the store's newest events again.
    virtual void forgetRecentEvents() = 0;

Q_SIGNALS:
    // The attached workers changed: an agent came, went or was replaced.
    void adaptersChanged();
};

} // namespace quillmar::runtime
