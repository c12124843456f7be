/*
 * Gives the fleet's views one object to read from and act through, backed by the runtime's
 * services. Reads go straight to the service that holds the data, and the services' change signals
 * are chained to the surface's own, so a view listens to the surface alone. Acts take another
 * path: each starts a service's coroutine and passes it to `act`, which launches it among the
 * runtime's tasks and reports a failure through `actionFailed`. A view gets its surface from
 * `FleetPort::open`, which either hands out one it was given or makes one over the runtime.
 */
#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Hub/ActionFailures.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// Every read and act goes to the hub's services; once the hub is gone the lists read empty
// and an act does nothing.
class RuntimeFleetSurface final : public FleetSurface {
public:
    RuntimeFleetSurface(CompanionRuntime& runtime, QObject* parent) : FleetSurface(parent), m_runtime(&runtime)
    {
        // Signal is chained to signal with this surface as the receiver, so Qt drops each
        // connection when either end is destroyed and no disconnecting is needed.
        connect(&runtime.directory(), &WorkerDirectory::workersChanged, this, &FleetSurface::workersChanged);
        FleetService& fleet = runtime.fleet();
        connect(&fleet, &FleetService::pendingApprovalsChanged, this, &FleetSurface::pendingApprovalsChanged);
        connect(&fleet, &FleetService::recentEventsChanged, this, &FleetSurface::recentEventsChanged);
        connect(&fleet, &FleetService::activeTasksChanged, this, &FleetSurface::activeTasksChanged);
        connect(&fleet, &FleetService::workerStatsChanged, this, &FleetSurface::workerStatsChanged);
        connect(&runtime.messaging(), &MessagingService::chatByWorkerChanged, this, &FleetSurface::chatChanged);
        connect(&runtime, &CompanionRuntime::connectedDeviceCountChanged, this,
                &FleetSurface::connectedDeviceCountChanged);
    }

    const QList<Worker>& workers() const override
    {
        // The list is returned by reference, so the empty answer has to outlive the call; a local
        // would leave the caller with a dangling reference. The other list reads below do the
        // same.
        static const QList<Worker> none;
        return m_runtime ? m_runtime->directory().workers() : none;
    }
    const QList<ApprovalRequest>& pendingApprovals() const override
    {
        static const QList<ApprovalRequest> none;
        return m_runtime ? m_runtime->fleet().pendingApprovals() : none;
    }
    int connectedDeviceCount() const override { return m_runtime ? m_runtime->connectedDeviceCount() : 0; }
    const ChatByWorker& chatByWorker() const override
    {
        static const ChatByWorker none;
        return m_runtime ? m_runtime->messaging().chatByWorker() : none;
    }
    const QList<WorkerEvent>& recentEvents() const override
    {
        static const QList<WorkerEvent> none;
        return m_runtime ? m_runtime->fleet().recentEvents() : none;
    }
    const QList<WorkerTask>& activeTasks() const override
    {
        static const QList<WorkerTask> none;
        return m_runtime ? m_runtime->fleet().activeTasks() : none;
    }
    const StatsByWorker& workerStats() const override
    {
        static const StatsByWorker none;
        return m_runtime ? m_runtime->fleet().workerStats() : none;
    }
    QString localEngineName() const override
    {
        // The checks run in this order because each one dereferences what the one before it found:
        // the runtime, then its engine, then whether that engine is available. If one fails the
        // name is empty, which a view can take as no local engine to show.
        if (!m_runtime || !m_runtime->dockerEngine() || !m_runtime->dockerEngine()->isAvailable())
            return {};
        return m_runtime->dockerEngine()->displayName();
    }

    void startWorkerInFolder(QString name, QString role, AgentProvider provider, QString folder) override
    {
        // The service's coroutine is created as an argument, so it begins running before `act` is
        // entered. That is why the runtime is checked here and not left to `act`.
        if (m_runtime)
            act(QStringLiteral("Starting the worker"),
                                            m_runtime->nativeStarts().startWorkerInFolder(
                                                std::move(name), std::move(role), provider, std::move(folder),
                                                std::nullopt, AgentEnvironment{}, std::nullopt, std::nullopt));
    }
    void removeWorker(WorkerID worker) override
    {
        if (m_runtime)
            act(QStringLiteral("Deleting the worker"),
                                            m_runtime->supervision().removeWorker(worker));
    }
    void renameWorker(WorkerID worker, QString name) override
    {
        if (!m_runtime)
            return;
        // `act` takes a task without a result, while renaming gives a bool, so a small coroutine
        // awaits the one and drops its answer. The lambda captures nothing and takes the task as a
        // parameter, which moves it into the coroutine's frame; a capture would die with the
        // temporary lambda while the rename was still suspended.
        act(QStringLiteral("Renaming the worker"),
                                        [](QCoro::Task<bool> renaming) -> QCoro::Task<void> {
                                            co_await renaming;
                                        }(m_runtime->fleet().renameWorker(worker, std::move(name))));
    }
    void decideApproval(QUuid requestID, bool allow) override
    {
        if (m_runtime)
            act(QStringLiteral("Deciding the approval"),
                                            m_runtime->approvals().decideApproval(requestID, allow));
    }
    void sendChat(QString text, WorkerID worker) override
    {
        if (m_runtime)
            act(QStringLiteral("Sending the message"),
                                            m_runtime->sendChatFromMac(std::move(text), worker.rawValue()));
    }

private:
    // Callers must have checked `m_runtime` first, as it is dereferenced here unguarded. The
    // action text names the launched task and is also given to `tellingFailure`.
    void act(const QString& action, QCoro::Task<void> task)
    {
        // The runtime's tasks hold the work, not this surface, so a view may close and destroy the
        // surface before the act ends. The guarded pointer then reads null and the failure line is
        // dropped instead of being emitted on a dead object.
        const QPointer<RuntimeFleetSurface> self(this);
        m_runtime->tasks().launchAction(action, tellingFailure(action, std::move(task), [self](const QString& line) {
                                            if (self)
                                                Q_EMIT self->actionFailed(line);
                                        }));
    }

    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

FleetSurface::~FleetSurface() = default;

QString FleetSurface::defaultWorkerName() { return NativeStarts::kDefaultWorkerName.toString(); }

QString FleetSurface::defaultRole() { return NativeStarts::kDefaultRole.toString(); }

FleetSurface* fleetSurface(CompanionRuntime& runtime, QObject* parent)
{
    // The parent owns the new surface, and with a null parent the caller has to delete it.
    return new RuntimeFleetSurface(runtime, parent);
}

FleetSurface& FleetPort::open(QObject* owner) const
{
    // A surface given to the port is returned as it is and `owner` is ignored. Otherwise each call
    // makes a new surface that lives as long as `owner`, so opening twice with the same owner
    // leaves two surfaces, each with its own connections.
    return m_surface ? *m_surface : *fleetSurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_FleetSurface.cpp"
