#pragma once
// What the Fleet panel and its panes (the roster, a worker's header, details and conversation)
// read and ask for, and nothing else: the workers, the approvals waiting on the user, the
// connected devices' count, the chat, the recent events, the active tasks and the usage
// statistics, each announced when it changes; a start of a worker in a folder, a worker's
// removal and rename, a decision on an approval, a message typed to a worker. The views hold no
// task: every action goes to the hub's one owner of unawaited tasks, which logs a failure and
// puts it on the status line; the failure is also announced here (`actionFailed`), so the
// panel the action came from shows it. `fleetSurface` is the hub's forwarder over its
// services. Main thread only.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace quillmar::runtime {

class CompanionRuntime;

class FleetSurface : public QObject {
    Q_OBJECT
public:
    using ChatByWorker = QHash<WorkerID, QList<ChatMessage>>;
    using StatsByWorker = QHash<WorkerID, WorkerRuntimeStats>;

    using QObject::QObject;
    ~FleetSurface() override;

    // The worker a folder start names, and its role.
    [[nodiscard]] static QString defaultWorkerName();
    [[nodiscard]] static QString defaultRole();

    // In the directory's order.
    [[nodiscard]] virtual const QList<Worker>& workers() const = 0;
    [[nodiscard]] virtual const QList<ApprovalRequest>& pendingApprovals() const = 0;
    [[nodiscard]] virtual int connectedDeviceCount() const = 0;
    [[nodiscard]] virtual const ChatByWorker& chatByWorker() const = 0;
    // The newest events, oldest first.
    [[nodiscard]] virtual const QList<WorkerEvent>& recentEvents() const = 0;
    [[nodiscard]] virtual const QList<WorkerTask>& activeTasks() const = 0;
    [[nodiscard]] virtual const StatsByWorker& workerStats() const = 0;
    // The engine as the user knows it ("Docker", "Podman") that runs this computer's
    // Docker-family boxes; empty while none is known.
    [[nodiscard]] virtual QString localEngineName() const { return {}; }

    virtual void startWorkerInFolder(QString name, QString role, AgentProvider provider, QString folder) = 0;
    // Stops the worker's agent and removes it from the fleet; its audit history stays.
    virtual void removeWorker(WorkerID worker) = 0;
    virtual void renameWorker(WorkerID worker, QString name) = 0;
    // A decision taken on this computer, without biometrics.
    virtual void decideApproval(QUuid requestID, bool allow) = 0;
    // To every paired device, then to the worker.
    virtual void sendChat(QString text, WorkerID worker) = 0;

Q_SIGNALS:
    void workersChanged();
    void pendingApprovalsChanged();
    void connectedDeviceCountChanged();
    void chatChanged();
    void recentEventsChanged();
    void activeTasksChanged();
    void workerStatsChanged();
    // "<action> failed: <reason>" for an action asked of this surface.
    void actionFailed(const QString& line);
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] FleetSurface* fleetSurface(CompanionRuntime& runtime, QObject* parent);

// What a Fleet view is handed to read and act through: a surface (the panel's own, which it
// hands on to its panes, or a test's recording one), or the hub itself, over which the view
// makes its own forwarder. Either converts to it, so an embedder hands in what it holds.
class FleetPort {
public:
    FleetPort(FleetSurface& surface) : m_surface(&surface) {}
    FleetPort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] FleetSurface& open(QObject* owner) const;

private:
    FleetSurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
