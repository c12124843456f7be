#pragma once
// What the Sessions panel and its parts (the roster, a case's header, plan drawer, streams,
// history and memory panes) read and ask for, and nothing else: the cases, the work tasks and
// sessions, whether the tracker is syncing, the hosts a worker can start on, each announced when
// it changes; a case's history, its files restored, its memory choice stored, its tracker
// synced, its notes read and forgotten; a session command; a case's move preflight and the
// move itself, for the move sheet. An action returns nothing: the forwarder hands it to the
// hub's one owner of unawaited tasks, which logs a failure and puts it on the status line, and
// the failure is announced here too (`actionFailed`) for the panel the action came from. A
// read whose answer the pane shows returns its task, which the pane hands to the same owner
// (`tasks()`). The chat and activity streams read the Fleet's port
// (`fleet()`). `sessionsSurface` is the hub's forwarder over its services. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include "QuillmarCore/Moves/MoveRunner.h"
#include "QuillmarCore/SessionStore/SessionHistory.h"
#include "QuillmarCore/SessionStore/SessionHistoryReader.h"

#include "models/Foundation/Date.h"
#include "models/Knowledge/MemoryScope.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class CompanionRuntime;
class FleetSurface;

class SessionsSurface : public QObject {
    Q_OBJECT
public:
    // A notebook's scope and its facts, as the memory pane lists them.
    using NoteSection = std::pair<MemoryScope, QStringList>;

    using QObject::QObject;
    ~SessionsSurface() override;

    [[nodiscard]] virtual QList<SessionGroup> sessionGroups() const = 0;
    [[nodiscard]] virtual const QList<WorkTask>& workTasks() const = 0;
    [[nodiscard]] virtual const QList<WorkSession>& workSessions() const = 0;
    [[nodiscard]] virtual bool isSyncingTracker() const = 0;
    // The hosts a case's worker can be moved to; none while the hub has no host list.
    [[nodiscard]] virtual QList<VerifiedRuntimeHost> workerReadyHosts() const = 0;

    [[nodiscard]] virtual QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID session) = 0;
    [[nodiscard]] virtual bool canRestoreWorkspace(const WorkSessionID& session) const = 0;
    [[nodiscard]] virtual std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID& session) const = 0;
    // The branch the files were restored onto; none when they could not be.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID session, QString commit) = 0;
    [[nodiscard]] virtual QCoro::Task<void> setMemoryPreference(MemoryPreference preference, WorkSessionID session) = 0;
    // What went wrong, or none.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID session) = 0;
    // The notebooks' entries; none when no curation can be had (logged).
    [[nodiscard]] virtual QCoro::Task<QList<NoteSection>> notebookEntries(QList<MemoryScope> scopes) = 0;
    [[nodiscard]] virtual QCoro::Task<void> forgetNote(QString fact, MemoryScope scope) = 0;

    // Whether the case may move there now, and by which plan; without the hub, a refusal
    // with no reason.
    [[nodiscard]] virtual QCoro::Task<MovePreflight> movePreflight(WorkSessionID session, MoveDestination destination,
                                                                   QString invokedBy) = 0;
    // Runs an admitted plan, telling `progress` of each step as it starts; never throws (every
    // failure is an abort).
    [[nodiscard]] virtual QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan plan, MoveDestination destination,
                                                                      RemoteImageReadiness readiness,
                                                                      moves::MoveRunner::Progress progress) = 0;

    virtual void performSessionCommand(SessionCommand command) = 0;
    // Whether the case's box is being started now, so that its launch can still be cancelled
    // (announced with `startingBoxesChanged`).
    [[nodiscard]] virtual bool isStartingBox(const WorkSessionID& session) const
    {
        Q_UNUSED(session);
        return false;
    }
    // Stops the start of the case's box, as closing the start sheet does; nothing when none is
    // being started. The status line says how it ended.
    virtual void cancelBoxLaunch(WorkSessionID session) { Q_UNUSED(session); }
    // The quiet sync: none within a minute of the case's last attempt; a failure is logged only.
    virtual void syncTrackerIfDue(WorkSessionID session, Date now) = 0;

    // The owner the panes hand their reads' tasks to.
    [[nodiscard]] virtual async::LaunchedTasks& tasks() = 0;
    // What the chat and activity streams read.
    [[nodiscard]] virtual FleetSurface& fleet() = 0;

Q_SIGNALS:
    void sessionGroupsChanged();
    void workTasksChanged();
    void workSessionsChanged();
    void isSyncingTrackerChanged();
    void startingBoxesChanged();
    // "<action> failed: <reason>" for an action asked of this surface.
    void actionFailed(const QString& line);
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] SessionsSurface* sessionsSurface(CompanionRuntime& runtime, QObject* parent);

// What a Sessions view is handed: a surface (the panel's own, handed on to its parts, or a
// test's recording one), or the hub itself, over which the view makes its own forwarder.
class SessionsPort {
public:
    SessionsPort(SessionsSurface& surface) : m_surface(&surface) {}
    SessionsPort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] SessionsSurface& open(QObject* owner) const;

private:
    SessionsSurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
