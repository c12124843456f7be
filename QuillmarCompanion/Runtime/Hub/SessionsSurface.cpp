/*
 * Passes the Sessions panel's reads and requests on to the runtime's services and keeps no copy of
 * their lists. Data is pulled: a service signal is chained to the surface's signal of the same
 * meaning, and the view then reads the list again. Questions come back as the service's own task,
 * while requests without an answer go to the runtime's task owner; a session command that fails
 * also returns to the panel through `actionFailed`. The runtime is held weakly, since a panel can
 * outlive it. `SessionsPort::open` chooses between a surface handed in and a new forwarder.
 */
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarCompanion/Runtime/Hub/ActionFailures.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Foundation/Error.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// The case's box start cancelled, unless the box service is gone.
QCoro::Task<void> cancelLaunch(QPointer<SandboxService> sandbox, WorkSessionID session)
{
    // The task can be started with the box service still there and the service is not kept alive
    // by it, hence the weak pointer. What the cancel answers is dropped; the caller gets no result
    // from here.
    if (sandbox)
        (void)co_await sandbox->cancelBoxLaunch(session);
}

// Every read and act goes to the hub's services; once the hub is gone the lists read empty,
// a read answers nothing and an act does nothing.
class RuntimeSessionsSurface final : public SessionsSurface {
public:
    RuntimeSessionsSurface(CompanionRuntime& runtime, QObject* parent)
        : SessionsSurface(parent), m_runtime(&runtime)
    {
        // Signal is connected to signal, with no slot between that could hold stale data. The
        // fleet, session and sandbox services must exist when the forwarder is made, because they
        // are taken from the runtime here and not looked up again for these connections.
        connect(&runtime, &CompanionRuntime::sessionGroupsChanged, this, &SessionsSurface::sessionGroupsChanged);
        FleetService& fleet = runtime.fleet();
        connect(&fleet, &FleetService::workTasksChanged, this, &SessionsSurface::workTasksChanged);
        connect(&fleet, &FleetService::workSessionsChanged, this, &SessionsSurface::workSessionsChanged);
        connect(&runtime.sessionService(), &SessionService::isSyncingTrackerChanged, this,
                &SessionsSurface::isSyncingTrackerChanged);
        connect(&runtime.sandbox(), &SandboxService::startingBoxesChanged, this, &SessionsSurface::startingBoxesChanged);
    }

    bool isStartingBox(const WorkSessionID& session) const override
    {
        return m_runtime && m_runtime->sandbox().startingBoxOf(session).has_value();
    }
    void cancelBoxLaunch(WorkSessionID session) override
    {
        // The sandbox is handed over as its own weak pointer, not through this surface: the
        // launched task belongs to the runtime's owner and may go on after the panel that asked
        // has closed.
        if (m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("Cancelling the box's launch"),
                                            cancelLaunch(QPointer<SandboxService>(&m_runtime->sandbox()), session));
    }

    QList<SessionGroup> sessionGroups() const override { return m_runtime ? m_runtime->sessionGroups() : QList<SessionGroup>{}; }
    const QList<WorkTask>& workTasks() const override
    {
        // The method returns a reference, so the case without a runtime needs a list that outlives
        // the call. A temporary empty list would be destroyed before the caller could read it.
        static const QList<WorkTask> none;
        return m_runtime ? m_runtime->fleet().workTasks() : none;
    }
    const QList<WorkSession>& workSessions() const override
    {
        static const QList<WorkSession> none;
        return m_runtime ? m_runtime->fleet().workSessions() : none;
    }
    bool isSyncingTracker() const override { return m_runtime && m_runtime->sessionService().isSyncingTracker(); }
    QList<VerifiedRuntimeHost> workerReadyHosts() const override
    {
        if (!m_runtime)
            return {};
        // The host list is a port that may not be bound yet. It is tested before the arrow is
        // used, and an unbound port reads like a gone runtime: an empty list.
        auto& ports = m_runtime->supervision().ports();
        if (!ports.runtimeHosts.isBound())
            return {};
        return ports.runtimeHosts->workerReadyHosts();
    }

    QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID session) override
    {
        // This is a plain function, not a coroutine: the service's task is handed to the caller as
        // it is. With no service to ask, `nothing` supplies a task of the same type, so the caller
        // can await either one alike.
        if (!m_runtime)
            return nothing<QList<sessionstore::SessionHistory::Entry>>();
        return m_runtime->sessionService().sessionHistory(std::move(session));
    }
    bool canRestoreWorkspace(const WorkSessionID& session) const override
    {
        return m_runtime && m_runtime->sessionService().canRestoreWorkspace(session);
    }
    std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID& session) const override
    {
        if (!m_runtime)
            return std::nullopt;
        return m_runtime->sessionService().historyReader(session);
    }
    QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID session, QString commit) override
    {
        if (!m_runtime)
            return nothing<std::optional<QString>>();
        return m_runtime->sessionService().restoreWorkspace(std::move(session), std::move(commit));
    }
    QCoro::Task<void> setMemoryPreference(MemoryPreference preference, WorkSessionID session) override
    {
        // The lambda captures nothing, so its coroutine does not depend on the closure object,
        // which is destroyed at the end of this statement while the returned task lives on.
        if (!m_runtime)
            return []() -> QCoro::Task<void> { co_return; }();
        return m_runtime->sessionService().setMemoryPreference(preference, std::move(session));
    }
    QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID session) override
    {
        if (!m_runtime)
            return nothing<std::optional<QString>>();
        return m_runtime->sessionService().syncTracker(std::move(session));
    }
    QCoro::Task<QList<NoteSection>> notebookEntries(QList<MemoryScope> scopes) override
    {
        // The shared pointer lies in the coroutine's frame, so the curation service stays alive
        // through the await even when the runtime goes away meanwhile.
        const std::shared_ptr<IKnowledgeCuration> curation = curationOf();
        if (!curation)
            co_return QList<NoteSection>{};
        co_return co_await curation->notebookEntries(std::move(scopes));
    }
    QCoro::Task<void> forgetNote(QString fact, MemoryScope scope) override
    {
        if (const std::shared_ptr<IKnowledgeCuration> curation = curationOf())
            (void)co_await curation->forget(std::move(fact), std::move(scope));
    }

    QCoro::Task<MovePreflight> movePreflight(WorkSessionID session, MoveDestination destination,
                                             QString invokedBy) override
    {
        if (!m_runtime)
            return nothing<MovePreflight>();
        return m_runtime->movePreflight(std::move(session), std::move(destination), std::move(invokedBy));
    }
    QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan plan, MoveDestination destination,
                                                RemoteImageReadiness readiness,
                                                moves::MoveRunner::Progress progress) override
    {
        if (!m_runtime)
            return shutDown();
        return m_runtime->executeMove(std::move(plan), std::move(destination), readiness, std::move(progress));
    }

    void performSessionCommand(SessionCommand command) override
    {
        if (m_runtime)
        {
            // The runtime owns the task, so the failure callback can run after this surface is
            // deleted. The weak pointer turns that case into no signal. The command's name is used
            // twice, for the task owner and for the line built by `tellingFailure`, so both tell
            // of the same action.
            const QPointer<QObject> self(this);
            const QString action = QStringLiteral("The case's command");
            m_runtime->tasks().launchAction(
                action, tellingFailure(action, m_runtime->sessionService().performSessionCommand(std::move(command)),
                                       [self](const QString& line) {
                                           if (auto* surface = qobject_cast<SessionsSurface*>(self.data()))
                                               Q_EMIT surface->actionFailed(line);
                                       }));
        }
    }
    void syncTrackerIfDue(WorkSessionID session, Date now) override
    {
        // Handed to `launch`, not `launchAction`, and without `tellingFailure`: a sync nobody
        // asked for must not raise `actionFailed` in the panel.
        if (m_runtime)
            m_runtime->tasks().launch(QStringLiteral("sessions: quiet tracker sync"),
                                      m_runtime->sessionService().syncTrackerIfDue(std::move(session), now));
    }

    async::LaunchedTasks& tasks() override { return m_runtime ? m_runtime->tasks() : m_orphanTasks; }
    FleetSurface& fleet() override
    {
        if (!m_fleet)
            m_fleet = fleetSurface(*m_runtime, this);
        return *m_fleet;
    }

private:
    template <typename T>
    static QCoro::Task<T> nothing()
    {
        // The default value is the answer for a gone runtime: an empty list for the history, no
        // value for a restore or a sync, and a default `MovePreflight` for a move.
        co_return T{};
    }

    // A move asked of a hub that is gone stops before its first step, as at a shut-down.
    static QCoro::Task<moves::MoveOutcome> shutDown()
    {
        // The contract's first step supplies what it leaves behind and whether it can be restarted
        // at the source, so the caller gets a complete abort and needs no special case. The list
        // must not be empty, since `first()` requires an element.
        const moves::MoveStepSpec& spec = moves::MoveContract::steps().first();
        co_return moves::MoveOutcome::aborted(moves::MoveAbort{spec.step, spec.phase, MoveService::kShutDown.toString(),
                                                               spec.onAbortLeavesBehind,
                                                               spec.abortIsRestartableAtSource});
    }

    // The curation service, made on first use; none when no folder can hold its stores.
    std::shared_ptr<IKnowledgeCuration> curationOf() const
    {
        if (!m_runtime)
            return nullptr;
        // Making the stores may throw an `Error`. It is turned into a null pointer here, so
        // `notebookEntries` answers with an empty list and `forgetNote` does nothing, instead of
        // failing their tasks. Exceptions of other types pass through.
        try {
            return m_runtime->stores().knowledgeCuration();
        } catch (const Error& error) {
            qCWarning(lcRuntime).noquote() << u"memory: no curation service: " + error.message();
        }
        return nullptr;
    }

    QPointer<CompanionRuntime> m_runtime;
    // Takes the tasks handed in once the hub is gone.
    async::LaunchedTasks m_orphanTasks;
    FleetSurface* m_fleet = nullptr;
};

} // namespace

SessionsSurface::~SessionsSurface() = default;

SessionsSurface* sessionsSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeSessionsSurface(runtime, parent);
}

SessionsSurface& SessionsPort::open(QObject* owner) const
{
    // Without a surface handed in, another call makes another forwarder under `owner`. A view
    // should therefore open the port once and keep the reference, which stays valid as long as
    // `owner` does.
    return m_surface ? *m_surface : *sessionsSurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_SessionsSurface.cpp"
