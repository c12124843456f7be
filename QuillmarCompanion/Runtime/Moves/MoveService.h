#pragma once
// The runtime's case moves: the preflight that says whether a case may move to a destination
// now and by which plan, the facts of a case's workspace folder and its origin, the continuity
// notes a moved worker reads, the move summaries the phone and the window show (with the turns
// kept on this computer and the set of moves in flight), the move note on the case's first
// root task, the case's workspace lease record with the return of leased work trees, and the
// run of an admitted move (MoveExecution.cpp).
//
// Where it is stricter than the plain recipe:
// - a lease record is one metadata change of the session, all six keys at once, so another
//   writer of the same keys never lands between them;
// - the origin read on a runtime host runs ssh directly (never a local shell) with the remote
//   command as one argument, the work-tree path a single-quoted word; an origin URL's
//   password (and over http(s) its user name, often a token) is cut before it is handed on,
//   and a reply of several lines is no origin;
// - the continuity notes are written through `BoxFolder` (the brief folder is one a worker can
//   write into): no link followed, the file replaced atomically; a link planted at "brief" or
//   at the file leaves its target untouched and the move goes on without notes;
// - one set of moves in flight for the whole service: every move start consults it, and a
//   case leaves it at every end of its move, a thrown one included;
// - a box's publish acknowledgement is agent text: the wait is filed before the request goes
//   out, takes only an answer for the branch asked for, and accepts a commit only once the
//   origin's branch holds it; the push URL (it carries the token) goes only to the box, and
//   the origin is asked with its credentials in git's environment, never its arguments.
//
// Main thread only; every observed map announces its changes. Coroutines touch nothing of
// this service after a wait once it is gone.

#include "QuillmarCompanion/Runtime/Moves/MoveExecution.h"
#include "QuillmarCompanion/Runtime/Moves/MoveExecutor.h"
#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"
#include "QuillmarCompanion/Runtime/Ports/ICaseMoveFacts.h"
#include "QuillmarCompanion/Runtime/Ports/ICaseWorkspaceFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Moves/MoveVerdict.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Sessions/SessionContextSource.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "QuillmarCore/Workspaces/WorkspacePublishAck.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/MoveSummary.h"
#include "models/Runtime/RemoteImages.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Sessions/WorkspaceAllocator.h"
#include "models/Sessions/WorkspaceClaim.h"
#include "models/Sessions/WorkspaceLease.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::workspaces {
class MoveOriginHost;
}

namespace quillmar::runtime {

class MoveService final : public QObject, public ICaseWorkspaceFacts {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // The session manager (none: not up yet).
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions = nullptr;
        // The registered hosts with their pings (none: no host registered).
        std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
        // The remote side's case-move facts (none: no sandboxes, unknown probes, local facts).
        std::shared_ptr<ICaseMoveFacts> caseMoveFacts = nullptr;
        // The worker directory in its order (none: no workers).
        std::function<QList<Worker>()> workers = nullptr;
        // The texts waiting in a worker's prompt queue, oldest first, and its conversation in
        // memory (none: nothing).
        std::function<QStringList(const WorkerID&)> queuedPrompts = nullptr;
        std::function<QList<ChatMessage>(const WorkerID&)> chat = nullptr;
        // The window's status line (none: not shown).
        std::function<void(const QString&)> statusLine = nullptr;
        // Syncs the registry and broadcasts it to the paired devices (none: nothing sent).
        std::function<QCoro::Task<void>()> broadcastRegistry = nullptr;
        // The user's Application Support folder (empty: none, so no workspace on this computer).
        QString applicationSupport = {};
        // git and ssh runs (30 s each), their programs and the home a key path's "~" means
        // (empty: the user's).
        process::CommandRunner runner = process::CommandRunner::live();
        QString gitProgram = QStringLiteral("/usr/bin/git");
        QString sshProgram = QStringLiteral("/usr/bin/ssh");
        QString scpProgram = QStringLiteral("/usr/bin/scp");
        QString home = {};
        // The ssh words (options, destination, then the remote command as one word) for a
        // host; none when a field of the host must not reach ssh (empty: no host is asked).
        std::function<std::optional<QStringList>(const VerifiedRuntimeHost&, const QString& remoteCommand)> sshWords =
            nullptr;
        // Writes a file into a folder (made when missing) of a workspace a worker can write
        // into, without following a link anywhere below the root; false when nothing was
        // written (empty: nothing is written).
        std::function<bool(const QString& root, const QString& folder, const QString& name, const QByteArray& bytes)>
            writeWorkspaceFile = nullptr;
        // A host's workspace allocator; none for a host that offers no Burrowkit tool (empty:
        // the Burrowkit tool over ssh).
        std::function<std::shared_ptr<const WorkspaceAllocator>(const VerifiedRuntimeHost&)> allocator = nullptr;
        // --- Running a move.
        // Builds a move's steps (empty: the move executor).
        MoveStepsFactory steps = nullptr;
        // This computer's git identity, read once per process (empty: none, so a commit on a
        // source host is made as the move identity of the settings).
        std::function<QCoro::Task<std::optional<GitIdentity>>()> hostGitIdentity = nullptr;
        // The worker's image, freeze, rebind, start and publish request (none: every landing
        // effect refuses, and no publish is sent).
        std::shared_ptr<IMoveLanding> landing = nullptr;
        // A stored bring-your-own secret by name, and a variable of the process environment
        // (empty: none stored; the process's own).
        std::function<QCoro::Task<std::optional<QString>>(QString)> byokSecret = nullptr;
        std::function<QString(const QString&)> environmentVariable = nullptr;
        // The repository host a case leaving a box publishes to, acting with the token (empty:
        // none, so no such case moves).
        std::function<std::unique_ptr<workspaces::MoveOriginHost>(const QString& token)> originHost = nullptr;
        // Puts a changed worker into the registry without broadcasting it (empty: not recorded).
        std::function<QCoro::Task<void>(Worker)> upsertWorker = nullptr;
        // Files and drops a worker's wait for its box's publish acknowledgement: the pump offers
        // every acknowledgement of the worker to the filed wait, which answers whether it took
        // it (empty: nothing is ever answered).
        std::function<void(const WorkerID&, std::function<bool(const workspaces::WorkspacePublishAck&)>)>
            filePublishWait = nullptr;
        std::function<void(const WorkerID&)> dropPublishWait = nullptr;
    };

    static constexpr double kOriginTimeout = 30;
    static constexpr qint64 kTranscriptWindow = 120;
    static constexpr std::chrono::seconds kSummaryLifetime{90};
    static constexpr QStringView kMoveNotePrefix = u"Move \u2014 ";
    static constexpr QStringView kContinuityFile = u"brief/CONTINUITY.md";
    static constexpr QStringView kStoppedUnexpectedly = u"The move stopped unexpectedly.";
    static constexpr std::chrono::seconds kPublishLimit{300};
    static constexpr double kRemoteHomeTimeout = 30;
    static constexpr QStringView kShutDown = u"Quillmar shut down mid-move.";

    explicit MoveService(Deps deps, QObject* parent = nullptr);
    ~MoveService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }

    // --- Observed state.
    [[nodiscard]] const QHash<WorkSessionID, MoveSummary>& moveSummaries() const { return m_moveSummaries.get(); }
    [[nodiscard]] const QHash<WorkSessionID, qint64>& keptLocalTurns() const { return m_keptLocalTurns.get(); }
    [[nodiscard]] const QSet<WorkSessionID>& movesInFlight() const { return m_movesInFlight.get(); }
    void setKeptLocalTurns(const WorkSessionID& sessionID, qint64 count);
    // Marks the case's move as started; false (and nothing changed) when one is in flight.
    [[nodiscard]] bool beginMove(const WorkSessionID& sessionID);
    void endMove(const WorkSessionID& sessionID);

    // --- Preflight.
    [[nodiscard]] QCoro::Task<MovePreflight> movePreflight(WorkSessionID sessionID, MoveDestination destination,
                                                           QString invokedBy);
    // This computer's own manifest: the machine's architecture, no Burrowkit.
    [[nodiscard]] static RuntimeHostManifest thisComputerManifest();

    // --- Workspace facts and the continuity source.
    [[nodiscard]] std::optional<workspaces::SessionWorkspace> sessionWorkspace(const WorkSessionID& sessionID) const;
    [[nodiscard]] WorkspaceFacts localFacts(const WorkSessionID& sessionID) const;
    // The facts of a workspace folder at `root`.
    [[nodiscard]] static WorkspaceFacts workspaceFactsAt(const QString& root);
    [[nodiscard]] QCoro::Task<std::optional<QString>> workspaceOriginURL(WorkSessionID sessionID, WorkspaceLease lease);
    // Whether the git work tree at `folder` here has a commit at HEAD or changes to commit; true
    // when git cannot be asked.
    [[nodiscard]] QCoro::Task<bool> workTreeCarriesWork(QString folder);
    [[nodiscard]] QCoro::Task<std::optional<sessions::SessionContextSource>>
    continuitySource(WorkSessionID sessionID, WorkerID workerID, QString movedFrom, QString movedTo,
                     std::optional<QString> branch);
    [[nodiscard]] static std::optional<sessions::SessionContextSource::Turn> continuityTurn(const ChatMessage& message);
    // The origin URL as it may be logged or compared: a user and password before the host cut.
    [[nodiscard]] static QString withoutCredentials(const QString& url);
    // An http(s) remote's user and password moved out of the URL into git's environment (an
    // Authorization header in GIT_CONFIG_* variables), so that they never reach a child's
    // arguments; any other remote as it is.
    struct AuthorizedRemote {
        QString repository;
        QMap<QString, QString> environment;
    };
    [[nodiscard]] static AuthorizedRemote authorizedRemote(const QString& remoteURL);

    // --- ICaseWorkspaceFacts
    QCoro::Task<std::optional<QString>> caseOriginURL(WorkSessionID sessionID, WorkspaceLease lease) override;
    QCoro::Task<WorkspaceFacts> localWorkspaceFacts(WorkSessionID sessionID) override;

    // --- Move records.
    [[nodiscard]] MoveSummary moveSummary(const moves::MovePlan& plan, const MoveDestination& destination,
                                          RemoteImageReadiness readiness, MoveStage stage, qint64 completedSteps,
                                          std::optional<QString> refusal) const;
    QCoro::Task<void> setMoveSummary(std::optional<MoveSummary> summary, WorkSessionID sessionID);
    // The summary at the step the runner reports, recorded in a task of its own.
    void recordProgress(const moves::MovePlan& plan, const MoveDestination& destination,
                        RemoteImageReadiness readiness, moves::MoveStep step, qint64 index);
    // After every end of a move: an unfinished summary becomes refused, "The move stopped
    // unexpectedly."; a finished one, or none, is left alone.
    void closeStrandedMove(const moves::MovePlan& plan, const MoveDestination& destination,
                           RemoteImageReadiness readiness);
    QCoro::Task<bool> setMoveNote(std::optional<QString> note, WorkSessionID sessionID, Date date);
    QCoro::Task<qint64> localOnlyTurnCount(WorkSessionID sessionID);
    // The move's effects kept here: the continuity notes in the brief folder, the move's step
    // in the worker's run, the case's workspace on this computer.
    QCoro::Task<std::optional<moves::ShipItem>> stageContinuity(moves::MovePlan plan);
    void journal(const moves::MovePlan& plan, const WorkerID& workerID, const QString& step,
                 const std::optional<QString>& note);

    // --- Running a move (MoveExecution.cpp).
    // Runs an admitted plan and reports it through the summaries, the status line, the
    // worker record and the host's health. Never throws; a case already moving is refused.
    QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan plan, MoveDestination destination,
                                                RemoteImageReadiness readiness, moves::MoveRunner::Progress progress);
    // The move a session command asks for: everything it has to say goes into the move note,
    // the summary and a registry broadcast.
    QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now);
    // Has the worker's box commit and push its work to `remoteURL` (a secret: it carries the
    // token) and answers the commit, accepted only once the origin's branch holds it.
    QCoro::Task<MovePublishResult> publishWorkspaceOverChannel(WorkerID workerID, QString remoteURL, QString branch,
                                                               QString message);
    // A work tree from the host's pool, run from `folder` on the host.
    QCoro::Task<moves::WorkspaceAllocation> allocateWorkspace(VerifiedRuntimeHost host, QString folder);
    // The effects a move's steps act through; `caseHost` is the host the case leaves.
    [[nodiscard]] MoveEffects moveEffects(const moves::MovePlan& plan, std::optional<VerifiedRuntimeHost> caseHost,
                                          bool withPublish);
    // What the move executor runs git, ssh and scp with.
    [[nodiscard]] MoveExecutor::Programs executorPrograms() const;
    // Whether the origin's `branch` points at `sha` (a prefix of at least 7 digits).
    QCoro::Task<bool> originHoldsCommit(QString remoteURL, QString branch, QString sha);

    // --- Lease record and lease return.
    [[nodiscard]] WorkspaceLease workspaceLease(const WorkSessionID& sessionID) const;
    // Nothing when stored; else why not.
    std::optional<QString> recordWorkspaceLease(const WorkspaceLease& lease);
    // The six keys in one change of the session's metadata; false when the session is unknown.
    static bool writeLeaseRecord(sessions::SessionManager& manager, const WorkspaceLease& lease, Date now);
    QCoro::Task<std::optional<QString>> returnLeaseAfterMove(WorkspaceLease lease);
    QCoro::Task<std::optional<QString>> returnLeasedWorkspace(VerifiedRuntimeHost host, WorkspaceClaim claim);
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID sessionID, QString reason);

Q_SIGNALS:
    void moveSummariesChanged();
    void keptLocalTurnsChanged();
    void movesInFlightChanged();

private:
    [[nodiscard]] std::shared_ptr<sessions::SessionManager> sessionManager() const;
    void showStatus(const QString& line) const;
    QCoro::Task<void> expireMoveSummary(WorkSessionID sessionID);
    [[nodiscard]] std::shared_ptr<const WorkspaceAllocator> allocatorFor(const VerifiedRuntimeHost& host) const;
    QCoro::Task<moves::MoveOutcome> runMove(moves::MovePlan plan, MoveDestination destination,
                                            RemoteImageReadiness readiness, moves::MoveRunner::Progress progress);
    [[nodiscard]] moves::MoveRunner::Progress progressReport(const moves::MovePlan& plan,
                                                             const MoveDestination& destination,
                                                             RemoteImageReadiness readiness,
                                                             const moves::MoveRunner::Progress& progress);
    // The destination's id, name and capabilities in a summary.
    static void nameTarget(MoveSummary& summary, const MoveDestination& destination);
    void scheduleStrandedCheck(const moves::MovePlan& plan, const MoveDestination& destination,
                               RemoteImageReadiness readiness);

    Deps m_deps;
    Tracked<QHash<WorkSessionID, MoveSummary>> m_moveSummaries{[this] { Q_EMIT moveSummariesChanged(); }};
    Tracked<QHash<WorkSessionID, qint64>> m_keptLocalTurns{[this] { Q_EMIT keptLocalTurnsChanged(); }};
    Tracked<QSet<WorkSessionID>> m_movesInFlight{[this] { Q_EMIT movesInFlightChanged(); }};
    async::LaunchedTasks m_tasks;
    // The cases whose unknown lease realization was logged (once each).
    mutable QSet<WorkSessionID> m_unknownRealizationLogged;
};

} // namespace quillmar::runtime
