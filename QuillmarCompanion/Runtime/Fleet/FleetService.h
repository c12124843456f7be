#pragma once
// The fleet as the runtime keeps it: the worker directory, the mirror of the last registry
// snapshot (approvals, events, tasks, sessions, statistics), the attached workers and the two name indexes the gateways read. Main thread only, except
// the name indexes, which guard themselves; every property announces its changes, an
// in-place edit of a map or list once around the whole edit.
//
// Every change to the worker registry goes through `updateRegistry`, which rebuilds the
// snapshot, applies it to this mirror and, when asked, sends it to the phones. Worker events
// come in through `handleBusEvent`. Snapshots carry relay tokens and approval texts: they
// are never logged.
//
// The fold of a bus event applies what the registry gives at once (workers, approvals, events,
// tasks, statistics) and builds nothing the mirror does not keep; the work sessions and work
// tasks, which the fold does not change, are read again from the session manager once for all
// the folds of a short stretch (`kFoldSessionsDelay`), unless a whole snapshot is applied first.
//
// The fold of a bus event does not read the store's newest events again: it keeps the ones
// it read last with every stored event folded since (the bus delivers each stored event once,
// in chain order), which is what the read would give. That window is read afresh from the
// store after `forgetRecentEvents`, which a prune calls and every new store or bus does. A
// snapshot takes its events from the window too, once a fold keeps one: the events the
// registry it is built from has folded.

#include "QuillmarCompanion/Runtime/Ports/AttachedRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICaptureCases.h"
#include "QuillmarCompanion/Runtime/Ports/IEventFollowUp.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/ISnapshotSources.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::sessions {
class SessionStoreWatch;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class RuntimeStores;

class FleetService final : public IFleet {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("FleetService.stores")};
        LateBound<IApprovalPolicy> approvals{QStringLiteral("FleetService.approvals")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("FleetService.broadcaster")};
        LateBound<ICaptureCases> captureCases{QStringLiteral("FleetService.captureCases")};
        LateBound<ISnapshotSources> snapshotSources{QStringLiteral("FleetService.snapshotSources")};
        LateBound<IIdentity> identity{QStringLiteral("FleetService.identity")};
        LateBound<IEventFollowUp> followUp{QStringLiteral("FleetService.followUp")};
    };

    // The path the policy is said to come from, written exactly so (not expanded).
    static constexpr QStringView kPolicySourcePath = u"~/.quillmar/policy.md";
    static constexpr qint64 kSnapshotRecentEvents = 100;
    static constexpr qsizetype kSnapshotRunsPerRecurringTask = 10;
    // How long after a fold the work sessions and tasks are read again at the latest.
    static constexpr std::chrono::milliseconds kFoldSessionsDelay{20};

    explicit FleetService(Deps deps, QObject* parent = nullptr);

    // From now on watches the store of the session manager the stores hold (again at each
    // new manager) for what other processes write to it, and reads the sessions and tasks
    // again once the manager has taken that in.
    void watchSessionStore();

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The workers list with their folders; kept for the life of the runtime.
    [[nodiscard]] WorkerDirectory& directory() override { return *m_directory; }
    [[nodiscard]] const WorkerDirectory& directory() const override { return *m_directory; }
    // Worker names the MCP bridge reports, replaced whole with each snapshot.
    [[nodiscard]] const std::shared_ptr<BridgeWorkerIndex>& bridgeWorkerIndex() const override { return m_bridgeWorkerIndex; }
    // Names under which workers can come back (container and session names).
    [[nodiscard]] const std::shared_ptr<BridgeWorkerIndex>& reattachIndex() const override { return m_reattachIndex; }

    // The setters compare the whole old and new lists; they are defined in FleetService.cpp so
    // that comparison is built once there, not in every source that includes this header.
    [[nodiscard]] const QList<ApprovalRequest>& pendingApprovals() const { return m_pendingApprovals.get(); }
    void setPendingApprovals(QList<ApprovalRequest> value);
    [[nodiscard]] const QList<WorkerEvent>& recentEvents() const { return m_recentEvents.get(); }
    void setRecentEvents(QList<WorkerEvent> value);
    [[nodiscard]] const QList<WorkerTask>& activeTasks() const { return m_activeTasks.get(); }
    void setActiveTasks(QList<WorkerTask> value);
    [[nodiscard]] const QList<WorkSession>& workSessions() const override { return m_workSessions.get(); }
    void setWorkSessions(QList<WorkSession> value);
    [[nodiscard]] const QList<WorkTask>& workTasks() const { return m_workTasks.get(); }
    void setWorkTasks(QList<WorkTask> value);

    [[nodiscard]] const StatsByWorker& workerStats() const override { return m_workerStats.get(); }
    void setWorkerStats(StatsByWorker value);
    template <typename Edit>
    void editWorkerStats(Edit&& edit) { m_workerStats.edit(std::forward<Edit>(edit)); }

    // Time of the last snapshot sent to a device or worker event taken in.
    [[nodiscard]] const std::optional<Date>& lastSyncAt() const { return m_lastSyncAt.get(); }
    void setLastSyncAt(std::optional<Date> value) override { m_lastSyncAt.set(value); }

    [[nodiscard]] const Adapters& adapters() const override { return m_adapters.get(); }
    void setAdapters(Adapters value) { m_adapters.set(std::move(value)); }
    void editAdapters(const AdaptersEdit& edit) override { m_adapters.edit(edit); }

    // Names handed out to workers being started and not listed in the directory yet; names
    // compare exactly.
    [[nodiscard]] const QSet<QString>& reservedWorkerNames() const { return m_reservedWorkerNames.get(); }
    // The base name when neither a listed worker nor a reservation has it, else the first
    // free of "base 2", "base 3", …; the result is reserved.
    QString reserveWorkerName(const QString& base) override;

    // Workers the user removed while they ran; the task bookkeeping reads and empties it.
    [[nodiscard]] QSet<WorkerID>& userTerminatedWorkers() override { return m_userTerminatedWorkers; }
    void releaseWorkerName(const QString& name) override;

    // The full state for the phone and the views; none while there is no registry.
    [[nodiscard]] QCoro::Task<std::optional<RegistrySnapshot>> currentSnapshot() override;
    // Replaces the mirror with the snapshot; equal fields announce nothing.
    void applySnapshot(const RegistrySnapshot& snapshot);
    // Rebuilds and applies the snapshot, and sends it when `broadcast`; true when applied.
    QCoro::Task<bool> syncRegistry(bool broadcast) override;
    // Runs the change; when it changed something, continues as `syncRegistry`. Without a
    // registry the change is not run. True when a snapshot was applied.
    QCoro::Task<bool> updateRegistry(bool broadcast, RegistryChange change) override;
    QCoro::Task<bool> updateRegistry(bool broadcast, AsyncRegistryChange change) override;
    // Empties the registry's memory; always a change.
    static bool resetRegistry(registry::WorkerRegistry& registry);
    // Changes nothing but counts as a change, which forces a rebuilt and sent snapshot.
    static bool touchRegistry(registry::WorkerRegistry& registry);
    // The user's new name for a worker: trimmed of white space and line breaks at both ends;
    // an empty result, an unknown worker or the unchanged name change nothing. Otherwise the
    // registry renames it and the snapshot is applied and sent. True when one was applied.
    QCoro::Task<bool> renameWorker(WorkerID worker, QString name);
    // A worker's development server was found on a port.
    QCoro::Task<bool> onPortSniffed(std::optional<qint64> port, WorkerID worker) override;

    // The chain for one event from the bus: registry fold (applied, not sent), the event to
    // the phones, the upkeep steps in order, then `lastSyncAt`.
    QCoro::Task<void> handleBusEvent(WorkerEvent event);
    // The next fold reads the store's newest events again: events left the store other than
    // by being appended (a prune), or the store or the bus is another.
    void forgetRecentEvents() override;

    // The recent events and active tasks of one worker, in mirror order.
    [[nodiscard]] QList<WorkerEvent> eventsOfWorker(const WorkerID& worker) const;
    [[nodiscard]] QList<WorkerTask> tasksOfWorker(const WorkerID& worker) const;

Q_SIGNALS:
    void pendingApprovalsChanged();
    void recentEventsChanged();
    void activeTasksChanged();
    void workSessionsChanged();
    void workTasksChanged();
    void workerStatsChanged();
    void lastSyncAtChanged();
    void reservedWorkerNamesChanged();

private:
    // The snapshot over the given newest stored events; none when the fleet went meanwhile.
    QCoro::Task<std::optional<RegistrySnapshot>> snapshotOver(std::shared_ptr<registry::WorkerRegistry> registry,
                                                             QList<WorkerEvent> recent);
    // Applies the snapshot and, when `broadcast`, sends it; true when applied.
    QCoro::Task<bool> applySynced(std::optional<RegistrySnapshot> snapshot, bool broadcast);
    // The newest stored events as a fold sees them: the kept window, or the store's read,
    // which becomes the window.
    QCoro::Task<QList<WorkerEvent>> foldedRecentEvents();
    // The folded event joins the window when it was stored.
    void keepStoredEvent(const WorkerEvent& event);
    // The policy as snapshots carry it.
    [[nodiscard]] PolicySnapshot policySnapshot() const;
    // The registry's share of a snapshot into the mirror: all but the sessions and tasks.
    void applyRegistryPart(const RegistrySnapshot& snapshot);
    // The session manager's sessions and tasks of this device into the mirror, now.
    void refreshSessionsAndTasks();


    Deps m_deps;
    WorkerDirectory* m_directory;
    std::shared_ptr<BridgeWorkerIndex> m_bridgeWorkerIndex;
    std::shared_ptr<BridgeWorkerIndex> m_reattachIndex;
    Tracked<QList<ApprovalRequest>> m_pendingApprovals;
    Tracked<QList<WorkerEvent>> m_recentEvents;
    Tracked<QList<WorkerTask>> m_activeTasks;
    Tracked<QList<WorkSession>> m_workSessions;
    Tracked<QList<WorkTask>> m_workTasks;
    Tracked<StatsByWorker> m_workerStats;
    Tracked<std::optional<Date>> m_lastSyncAt;
    Tracked<Adapters> m_adapters;
    Tracked<QSet<QString>> m_reservedWorkerNames;
    QSet<WorkerID> m_userTerminatedWorkers;
    // The newest stored events, oldest first; each forgetting counts a generation, so that a
    // read under way meanwhile is not kept.
    std::optional<QList<WorkerEvent>> m_recentWindow;
    std::uint64_t m_windowGeneration = 0;
    bool m_watchingStores = false;
    // Runs once after a stretch of folds: the sessions and tasks read again.
    QTimer* m_foldSessions;
    bool m_watchingSessions = false;
    // A child of the fleet; none while the manager has no store file.
    sessions::SessionStoreWatch* m_sessionStoreWatch = nullptr;
};

} // namespace quillmar::runtime
