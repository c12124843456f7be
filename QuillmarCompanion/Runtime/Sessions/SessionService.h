#pragma once
// The runtime's side of the user's sessions after a restart: brings the session manager's
// reloaded sessions, runs and chat together with the workers the directory still lists; and
// the daily reclamation of deleted sessions' workspace folders; what the session panes ask of a
// case (its history of runs and commits, restoring its files, its memory preference, its
// tracker sync), and the memory policy of the conversations. Main thread only; its one thread
// of its own (the workspace reclaimer) walks and removes workspace folders.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IHeldSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IMacJobs.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IRecoveryHelpers.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/ITrackerSync.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/SessionStore/SessionHistoryReader.h"
#include "QuillmarCore/Sessions/WorkspaceReclamation.h"

#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::workflow {
class WorkflowTaskProjector;
} // namespace quillmar::workflow

namespace quillmar::runtime {

class ISessionCommandHost;
class IFleet;
class IRestoredChats;
class RuntimeStores;
class IStatusLine;

// The two settings of workspace reclamation as one pass reads them; `ttl` in seconds.
struct WorkspaceReclamationSettings {
    bool enabled = true;
    double ttl = 0;
    friend bool operator==(const WorkspaceReclamationSettings&, const WorkspaceReclamationSettings&) = default;
};

class SessionService final : public QObject, public ISessionSearch, public IMemoryPolicy, public ISessionCommands {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("SessionService.stores")};
        LateBound<IFleet> fleet{QStringLiteral("SessionService.fleet")};
        LateBound<IRestoredChats> messaging{QStringLiteral("SessionService.messaging")};
        LateBound<IIdentity> identity{QStringLiteral("SessionService.identity")};
        LateBound<IRecoveryHelpers> recovery{QStringLiteral("SessionService.recovery")};
        LateBound<IHeldSessions> heldSessions{QStringLiteral("SessionService.heldSessions")};
        LateBound<ISquads> squads{QStringLiteral("SessionService.squads")};
        // Workspace reclamation: its summary goes to the status line; the Workspaces folder
        // lies under Application Support (none: the system lists no such folder).
        LateBound<IStatusLine> status{QStringLiteral("SessionService.status")};
        QString applicationSupport = {};
        // Removes one folder of the Workspaces folder; the description of the failure, none
        // when it went. The reclaimer's own removal when none.
        std::function<std::optional<QString>(const QString& root, const QString& name)> removeWorkspace = {};
        // The history reader's git: the runner, the program and the limit of each run.
        process::CommandRunner git = process::CommandRunner::live();
        QString gitPath = sessionstore::SessionHistoryReader::kGitPath;
        double gitTimeout = sessionstore::SessionHistoryReader::kTimeoutSeconds;
        LateBound<ITrackerSync> tracker{QStringLiteral("SessionService.tracker")};
        // Session commands: the executor's host and providers, and the jobs running on this
        // Mac that a cancelled task stops.
        LateBound<ISessionCommandHost> capabilities{QStringLiteral("SessionService.capabilities")};
        LateBound<IMacJobs> macJobs{QStringLiteral("SessionService.macJobs")};
    };

    // Chat messages restored per worker: the newest ones, oldest first.
    static constexpr qint64 kRestoredMessagesPerWorker = 200;

    explicit SessionService(Deps deps, QObject* parent = nullptr);
    // Stops a walk of the workspaces under way and waits for the reclaimer's thread.
    ~SessionService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Once per start: files the listed workers into sessions, refills the container index and
    // the chat, then settles every open run this Mac is the writer of (reattach, replay, ask
    // the user or close). Without a session manager or a registry nothing happens. Every step
    // it cannot take is skipped; it never throws. Sends nothing to paired devices.
    [[nodiscard]] QCoro::Task<void> recoverSessions();

    // --- Session commands (SessionCommands.cpp). One edit of a case or its tasks, from the
    // phone, the window's panels or a tagged session's chat command, applied by an executor
    // with this Mac's device id as the owner. A task set to cancelled first stops its job on
    // this Mac, whatever the executor then makes of the command. Nothing at all happens
    // before the session manager exists; the executor's outcome is its own to record.
    QCoro::Task<void> performSessionCommand(SessionCommand command) override;

    // --- The workflow task projector (SessionCommands.cpp). Made once, at start-up step 8,
    // over the session manager with `owner` as the owner of the sessions it files runs into,
    // the built-in machines and the service's clock; it refreshes the sessions after every
    // change. It answers the executor's workflow machine commands; the automation centre gives
    // it its runner and makes it the engine's machine observer when it is configured, so every
    // machine run of a built-in machine is mirrored as tasks of its case. Without a session
    // manager none is made (logged).
    void createWorkflowProjector(DeviceID owner);
    // None before `createWorkflowProjector` made one.
    [[nodiscard]] std::shared_ptr<workflow::WorkflowTaskProjector> workflowProjector() const { return m_projector; }

    // The most hits one search answers; a limit outside 1...50 is clamped.
    static constexpr qint64 kSearchLimit = 50;

    // Full-text search of the stored conversations, each hit labelled with its session's name
    // as the session list has it (the later entry of a name listed twice), else the session's
    // UUID text. No hits without a session manager or when the store fails.
    QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) override;

    // The registry change of adopted workers: stores each in order. Always a change.
    static bool upsertRecoveredWorkers(const QList<Worker>& workers, registry::WorkerRegistry& registry);

    // --- Workspace reclamation (WorkspaceReclamationSweep.cpp).
    static constexpr QStringView kWorkspaceReclamationKey = u"companion.workspaceReclamation";
    static constexpr QStringView kWorkspaceReclamationTTLDaysKey = u"companion.workspaceReclamationTTLDays";
    // On unless the setting is stored off.
    [[nodiscard]] bool workspaceReclamationEnabled() const;
    // Days: 30 for a setting of 0 or less (or none), 7 for 1 to 7, the setting from 8 on.
    [[nodiscard]] WorkspaceReclamationSettings workspaceReclamationSettings() const;
    // One pass: the folders of deleted sessions that nothing holds and that the rules let go
    // are removed, the summary shown; every live session's crew work trees are swept. Without
    // a session manager or an Application Support folder it does nothing. Never throws.
    QCoro::Task<void> reclaimWorkspaces();
    // Whether the folder may go to the planner: not when a worker, run or lease holds its session.
    [[nodiscard]] static bool admitForReclamation(const sessions::WorkspaceReclamation::DirectoryFacts& facts,
                                                  const QSet<WorkSessionID>& busy);

    // --- The start-up sweep of the Workspaces folder (WorkspaceStartupSweep.cpp). Once per
    // start: orphaned folders holding deliverables or a git work tree get their session back
    // (owned by this Mac), empty ones are removed (a failed removal is logged and kept), the
    // deleted sessions' folders are tallied in the log. Without a session manager, an
    // Application Support folder or a Workspaces folder it does nothing. Never throws.
    QCoro::Task<void> sweepWorkspaces();
    // What a restored session takes from its "_contract.json": the name + " (recovered)" or
    // "Recovered work", and the solution id when it is a string.
    struct RecoveredContract {
        QString name;
        std::optional<QString> solutionID;
    };
    [[nodiscard]] static RecoveredContract recoveredContract(const QString& inboxFolder);
    // The log line of the deleted sessions' folders.
    [[nodiscard]] static QString tombstoneTally(qint64 tombstoned, qint64 holding, qint64 deliverables);

    // --- What the session panes ask of a case (SessionHistoryOps.cpp). None of these throws.
    static constexpr qint64 kHistoryLimit = 100;
    static constexpr double kTrackerQuietSeconds = 60;
    // The reader of the case's workspace on this Mac; none without a session manager or an
    // Application Support folder.
    [[nodiscard]] std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID& session) const;
    // The newest 100 runs and the newest 100 commits, newest first; the runs alone without a
    // reader; empty without a session manager.
    QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID session);
    // True when the session manager knows the case and none of its workers is attached.
    [[nodiscard]] bool canRestoreWorkspace(const WorkSessionID& session) const;
    // The case's files onto a new branch at the commit, when it may be restored now; the
    // branch's name (also on the status line), or none.
    QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID session, QString commit);
    // Stores the preference in the case's metadata and sends the registry; an unknown case, or
    // no session manager, changes nothing.
    QCoro::Task<void> setMemoryPreference(MemoryPreference preference, WorkSessionID session);
    // The user's sync: nothing at once while another of theirs runs; else the sync's sentence.
    QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID session);
    // The quiet sync: none within 60 s of the case's last attempt that reached the tracker.
    QCoro::Task<void> syncTrackerIfDue(WorkSessionID session, Date now);
    [[nodiscard]] bool isSyncingTracker() const { return m_isSyncingTracker.get(); }
    [[nodiscard]] const QHash<WorkSessionID, Date>& lastTrackerAttempt() const { return m_lastTrackerAttempt.get(); }
    // Called by the tracker sync as it asks the tracker for the case.
    void recordTrackerAttempt(const WorkSessionID& session, Date at);

    // The memory policy: the preference in the metadata of the worker's session (both without
    // one), and the notebook new notes go to.
    QCoro::Task<MemoryPreference> memoryPreference(Worker worker) override;
    [[nodiscard]] std::optional<MemoryScope> writeScope(const std::optional<QString>& solutionID,
                                                        const std::optional<QString>& sessionID,
                                                        MemoryPreference preference) const override;

Q_SIGNALS:
    void isSyncingTrackerChanged();
    void lastTrackerAttemptChanged();

private:
    // Runs `work` on the reclaimer's thread and awaits its answer.
    template <typename Result>
    QCoro::Task<Result> onReclaimer(std::function<Result(const std::atomic_bool&)> work);

    Deps m_deps;
    std::shared_ptr<workflow::WorkflowTaskProjector> m_projector;
    // Set as the service goes: a walk under way ends early and its facts are dropped.
    std::shared_ptr<std::atomic_bool> m_reclaimerStop = std::make_shared<std::atomic_bool>(false);
    QThreadPool m_reclaimer;
    Tracked<bool> m_isSyncingTracker{[this] { Q_EMIT isSyncingTrackerChanged(); }};
    Tracked<QHash<WorkSessionID, Date>> m_lastTrackerAttempt{[this] { Q_EMIT lastTrackerAttemptChanged(); }};
};

} // namespace quillmar::runtime
