#pragma once
// The fleet as the runtime keeps it: the worker directory, the mirror of the last registry
// snapshot (approvals, events, tasks, sessions, statistics), the conversations per worker,
// the attached workers and the two name indexes the gateways read. Main thread only, except
// the name indexes, which guard themselves; every property announces its changes, an
// in-place edit of a map or list once around the whole edit.

#include "QuillmarCompanion/Runtime/Fleet/AttachedRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class FleetService final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
    };

    using ChatByWorker = QHash<WorkerID, QList<ChatMessage>>;
    using StatsByWorker = QHash<WorkerID, WorkerRuntimeStats>;
    using Adapters = QHash<WorkerID, AttachedRuntime>;

    explicit FleetService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const { return {}; }

    // The workers list with their folders; kept for the life of the runtime.
    [[nodiscard]] WorkerDirectory& directory() { return *m_directory; }
    [[nodiscard]] const WorkerDirectory& directory() const { return *m_directory; }
    // Worker names the MCP bridge reports, replaced whole with each snapshot.
    [[nodiscard]] const std::shared_ptr<BridgeWorkerIndex>& bridgeWorkerIndex() const { return m_bridgeWorkerIndex; }
    // Names under which workers can come back (container and session names).
    [[nodiscard]] const std::shared_ptr<BridgeWorkerIndex>& reattachIndex() const { return m_reattachIndex; }

    [[nodiscard]] const QList<ApprovalRequest>& pendingApprovals() const { return m_pendingApprovals.get(); }
    void setPendingApprovals(QList<ApprovalRequest> value) { m_pendingApprovals.set(std::move(value)); }
    [[nodiscard]] const QList<WorkerEvent>& recentEvents() const { return m_recentEvents.get(); }
    void setRecentEvents(QList<WorkerEvent> value) { m_recentEvents.set(std::move(value)); }
    [[nodiscard]] const QList<WorkerTask>& activeTasks() const { return m_activeTasks.get(); }
    void setActiveTasks(QList<WorkerTask> value) { m_activeTasks.set(std::move(value)); }
    [[nodiscard]] const QList<WorkSession>& workSessions() const { return m_workSessions.get(); }
    void setWorkSessions(QList<WorkSession> value) { m_workSessions.set(std::move(value)); }
    [[nodiscard]] const QList<WorkTask>& workTasks() const { return m_workTasks.get(); }
    void setWorkTasks(QList<WorkTask> value) { m_workTasks.set(std::move(value)); }

    [[nodiscard]] const ChatByWorker& chatByWorker() const { return m_chatByWorker.get(); }
    void setChatByWorker(ChatByWorker value) { m_chatByWorker.set(std::move(value)); }
    template <typename Edit>
    void editChatByWorker(Edit&& edit) { m_chatByWorker.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const StatsByWorker& workerStats() const { return m_workerStats.get(); }
    void setWorkerStats(StatsByWorker value) { m_workerStats.set(std::move(value)); }
    template <typename Edit>
    void editWorkerStats(Edit&& edit) { m_workerStats.edit(std::forward<Edit>(edit)); }

    // Time of the last snapshot sent to a device or worker event taken in.
    [[nodiscard]] const std::optional<Date>& lastSyncAt() const { return m_lastSyncAt.get(); }
    void setLastSyncAt(std::optional<Date> value) { m_lastSyncAt.set(value); }

    [[nodiscard]] const Adapters& adapters() const { return m_adapters.get(); }
    void setAdapters(Adapters value) { m_adapters.set(std::move(value)); }
    template <typename Edit>
    void editAdapters(Edit&& edit) { m_adapters.edit(std::forward<Edit>(edit)); }

Q_SIGNALS:
    void pendingApprovalsChanged();
    void recentEventsChanged();
    void activeTasksChanged();
    void workSessionsChanged();
    void workTasksChanged();
    void chatByWorkerChanged();
    void workerStatsChanged();
    void lastSyncAtChanged();
    void adaptersChanged();

private:
    Deps m_deps;
    WorkerDirectory* m_directory;
    std::shared_ptr<BridgeWorkerIndex> m_bridgeWorkerIndex = std::make_shared<BridgeWorkerIndex>();
    std::shared_ptr<BridgeWorkerIndex> m_reattachIndex = std::make_shared<BridgeWorkerIndex>();
    Tracked<QList<ApprovalRequest>> m_pendingApprovals{[this] { Q_EMIT pendingApprovalsChanged(); }};
    Tracked<QList<WorkerEvent>> m_recentEvents{[this] { Q_EMIT recentEventsChanged(); }};
    Tracked<QList<WorkerTask>> m_activeTasks{[this] { Q_EMIT activeTasksChanged(); }};
    Tracked<QList<WorkSession>> m_workSessions{[this] { Q_EMIT workSessionsChanged(); }};
    Tracked<QList<WorkTask>> m_workTasks{[this] { Q_EMIT workTasksChanged(); }};
    Tracked<ChatByWorker> m_chatByWorker{[this] { Q_EMIT chatByWorkerChanged(); }};
    Tracked<StatsByWorker> m_workerStats{[this] { Q_EMIT workerStatsChanged(); }};
    Tracked<std::optional<Date>> m_lastSyncAt{[this] { Q_EMIT lastSyncAtChanged(); }};
    Tracked<Adapters> m_adapters{[this] { Q_EMIT adaptersChanged(); }};
};

} // namespace quillmar::runtime
