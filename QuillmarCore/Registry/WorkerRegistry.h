#pragma once
// The live picture of the fleet on this Mac: every known worker, the tasks they started, the
// approval requests waiting for a decision, and each worker's usage, cost and context
// figures. Folds worker events into that picture, writes workers and tasks through to the
// event store so the picture survives a restart, and builds the versioned snapshot sent to
// the paired phone.
//
// One serialised owner guarded by one mutex: every operation may be called from any thread
// and runs to its end under the mutex, so an event is folded whole before the next
// operation starts. No operation waits on the store. Writes are handed, in operation order,
// to the registry's own thread, which queues them on the store's thread and collects their
// results; a write or delete that fails is logged at error level with its id and kept in a
// set of unsaved changes. That set is written again before the registry's next store write
// and by `flushPending`, so a change is not lost when no later write of the same record
// comes, and a removed worker does not return at the next start.
//
// Snapshots carry relay tokens and approval texts: nothing here logs them.

#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Approvals/PolicySnapshot.h"
#include "models/Automation/Calendar.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkSession.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/Machine.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class QObject;
class QThread;

namespace quillmar::registry {

class WorkerRegistry {
public:
    // At most this many finished tasks stay per worker after each finish.
    static constexpr qsizetype kFinishedTaskLimit = 50;
    // How many decided requests the registry remembers against their late events.
    static constexpr std::size_t kReleasedApprovalLimit = 64;

    // An empty registry over `store`; `open` also loads the stored workers and tasks.
    WorkerRegistry(Machine machine, eventstore::EventStore store, const Clock& clock, Calendar calendar = Calendar::current());
    // Waits for the writes still under way, then stops the registry's thread.
    ~WorkerRegistry();
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    // Loads every stored worker, then every stored task, exactly as stored. A failed read
    // leaves that map empty and is logged; a row that does not decode is left out by the
    // store, the other rows load.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<WorkerRegistry>> open(Machine machine, eventstore::EventStore store,
                                                                          const Clock& clock,
                                                                          Calendar calendar = Calendar::current());

    // Inserts or replaces the worker by id; version + 1.
    void upsertWorker(const Worker& worker);
    // The "changed" operations: true exactly when the registry changed (then version + 1).
    bool renameWorker(const WorkerID& id, const QString& name);
    bool setPreviewPort(std::optional<qint64> port, const WorkerID& id);
    bool markFinished(const WorkerID& id);
    bool setSessionFacts(const StringMap& facts, const WorkerID& id);
    bool setRuntime(const QString& runtime, const WorkerID& id);
    bool markOffline(const WorkerID& id);
    // Raises the risk of the worker's current task to `risk` when it is lower; the task is
    // written through. False without a current task or when it already reads that high.
    bool raiseCurrentTaskRisk(const WorkerID& id, RiskLevel risk);
    bool noteReconnected(const WorkerID& id);
    // Forgets the worker with its tasks and statistics and deletes its rows.
    void removeWorker(const WorkerID& id);

    void addPendingApproval(const ApprovalRequest& request);
    // Version + 1 also when no request has that id.
    void removePendingApproval(const QUuid& requestID);
    // A worker whose request is held for the user's decision reads as waiting on it, whichever
    // road held the request; an adapter's own `needsApproval` event says the same. False for an
    // unknown worker or one that reads so already.
    bool holdForApproval(const WorkerID& id);
    // The listed request `requestID` was decided, before it is removed: once no other request
    // of its worker waits, the worker reads as working again until its next events say
    // otherwise. A `needsApproval` event of the request folded after this changes nothing.
    bool releaseApprovalHold(const QUuid& requestID);

    // Folds one event; an event of an unknown worker changes nothing.
    void apply(const WorkerEvent& event);
    // Keeps the newest `kFinishedTaskLimit` finished tasks of the worker.
    void pruneFinishedTasks(const WorkerID& id);
    // Creates or changes the worker's statistics; `mutation` runs under the registry's mutex
    // and must not call the registry. The version stays.
    void updateRuntimeStats(const WorkerID& id, Date at, const std::function<void(WorkerRuntimeStats&)>& mutation);

    [[nodiscard]] RegistrySnapshot snapshot(const QList<WorkerEvent>& recentEvents = {},
                                            const std::optional<PolicySnapshot>& policy = std::nullopt,
                                            const std::optional<QList<WorkSession>>& sessions = std::nullopt) const;
    [[nodiscard]] std::uint64_t snapshotVersion() const;
    // Empties the memory state (the store keeps its rows); version + 1.
    void reset();

    [[nodiscard]] std::optional<Worker> worker(const WorkerID& id) const;
    // Every task in memory, finished or not.
    [[nodiscard]] QList<WorkerTask> tasks() const;

    // Writes the unsaved changes again and waits until every write handed over so far has
    // settled; returns the number of changes still unsaved.
    [[nodiscard]] QCoro::Task<qsizetype> flushPending();
    // Changes whose last store write or delete failed and has not been redone yet.
    [[nodiscard]] qsizetype unsavedChangeCount() const;

private:
    struct Deleted {};
    using WorkerWrite = std::variant<Worker, Deleted>;
    using TaskWrite = std::variant<WorkerTask, Deleted>;
    // The store state of one record: the change that still has to reach the store, and the
    // number of its newest write, whose result alone counts.
    template <typename Write>
    struct Slot {
        std::optional<Write> unsaved;
        std::uint64_t generation = 0;
        bool inFlight = false;
    };
    struct WriteJob {
        std::variant<Worker, WorkerID, WorkerTask, QList<TaskID>> write;
        // One generation per record the job writes, in the order of its ids.
        std::vector<std::uint64_t> generations;
    };

    // The shared steps of the "changed" operations.
    template <typename Unchanged, typename Change>
    bool changeWorker(const WorkerID& id, Unchanged unchanged, Change change);
    void changeWorkerLocked(Worker worker);
    void storeWorkerLocked(const Worker& worker);
    void deleteWorkerLocked(const WorkerID& id, const QList<TaskID>& taskIDs);
    void storeTaskLocked(const WorkerTask& task);
    void deleteTasksLocked(const QList<TaskID>& ids);
    void pruneLocked(const WorkerID& id);
    void updateStatsLocked(const WorkerID& id, Date at, const std::function<void(WorkerRuntimeStats&)>& mutation);

    // Whether a listed request of the worker, other than `except`, waits for the user.
    [[nodiscard]] bool waitsOnApprovalLocked(const WorkerID& id, const std::optional<QUuid>& except = std::nullopt) const;
    // Queues the unsaved changes again, then the job.
    void queueLocked(WriteJob job);
    void retryLocked();
    void handOverLocked(WriteJob job);
    // Started detached on the registry's thread: it ends when the store answers.
    static QCoro::Task<> runJob(WorkerRegistry* registry, eventstore::EventStore store, WriteJob job);
    void settle(const WriteJob& job, const QString& error);
    [[nodiscard]] qsizetype unsavedLocked() const;

    mutable std::mutex m_mutex;
    std::map<QUuid, Worker> m_workers;
    std::map<QUuid, WorkerTask> m_tasks;
    std::map<QUuid, ApprovalRequest> m_pendingApprovals;
    // The requests decided last, so that an adapter's event behind its decision is not folded.
    std::vector<QUuid> m_releasedApprovals;
    std::uint64_t m_snapshotVersion = 0;
    std::map<QUuid, WorkerRuntimeStats> m_runtimeStats;
    Machine m_machine;
    eventstore::EventStore m_store;
    const Clock& m_clock;
    Calendar m_calendar;

    std::map<QUuid, Slot<WorkerWrite>> m_workerSlots;
    std::map<QUuid, Slot<TaskWrite>> m_taskSlots;
    std::uint64_t m_nextGeneration = 0;
    qsizetype m_inFlight = 0;
    std::vector<std::shared_ptr<QPromise<void>>> m_settledWaiters;
    std::condition_variable m_idle;

    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
};

} // namespace quillmar::registry
