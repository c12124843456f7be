// Whether a case may move to a destination now: the case's worker and lease, the runtime's
// own blockers, the target's reachability, the publish and image probes of a reachable host,
// and the rules' verdict over it all.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include <QPointer>

#include <utility>

namespace quillmar::runtime {

namespace {

// Answers whether a case may move, as a list of blockers in words plus a contract verdict. A
// missing record or worker ends the check at once; every later finding is appended, so the user
// sees all the obstacles together. The checks run in sequence because each narrows the next: lease
// and destination first, then the ping, then the probes that need a host that answered. Nearly
// every step is a wait, so the service is held through a weak pointer and looked at again after
// each one. A partly filled answer comes back if it is gone.
const QString kNoRecord = QStringLiteral("This case has no record on this computer yet.");
const QString kNoWorker = QStringLiteral("This case has no worker to move. Start one here first.");
const QString kNoSetup = QStringLiteral(
    "This case doesn't remember a setup Quillmar could start on another host. Run it once from a job or a recipe "
    "card, then move it.");
const QString kNoSandbox = QStringLiteral(
    "This computer can't run a sandboxed worker right now, so there's nowhere for the case to land. Turn on "
    "sandboxed runtimes in Settings and make sure a container engine is running.");

QString unregisteredHostBlocker(const QString& host)
{
    return u"This case's workspace is on " + host
           + u", which isn't a registered runtime host on this computer any more \u2014 so its work can't be "
             u"published before moving. Add and verify that host in Runtimes, then move it.";
}

QString noOriginBlocker(const QString& folder)
{
    return u"This case's repository in " + folder
           + u" has no `origin` to push to. Quillmar moves work as git commits, so add a remote the target host can "
             u"also reach (git remote add origin <url>), then move it.";
}

QString noCommitBlocker(const QString& folder)
{
    return u"This case's repository in " + folder
           + u" has no commit yet and nothing to commit, so there is no work to carry. Commit its work there, then "
             u"move it.";
}

QString unreadyHostBlocker(const VerifiedRuntimeHost& host)
{
    // Takes the first failure without a check, so the caller must make sure the list isn't empty.
    return host.manifest.host + u" can't take a worker now: " + host.failures.first()
           + u". Mend that on the host and verify it again in Runtimes.";
}

QString unansweredHostBlocker(const QString& host, const QString& reason)
{
    return host + u" didn't answer as a worker's host needs: " + reason + u'.';
}

// For refusals found before a worker is known: the worker stays unset and the verdict keeps its
// default, so the blocker alone carries the answer.
MovePreflight refusedAtOnce(const QString& blocker)
{
    MovePreflight preflight;
    preflight.blockers = {blocker};
    return preflight;
}

} // namespace

RuntimeHostManifest MoveService::thisComputerManifest()
{
    return RuntimeHostManifest::thisMac(MoveDestination::thisMacArchitecture(), false);
}

QCoro::Task<MovePreflight> MoveService::movePreflight(WorkSessionID sessionID, MoveDestination destination,
                                                      QString invokedBy)
{
    // Goes null when the service is destroyed, which can happen during any wait below; members may
    // be touched after a wait only once this has been checked.
    const QPointer<MoveService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    const std::optional<WorkSession> session = manager ? manager->session(sessionID) : std::nullopt;
    if (!session)
        co_return refusedAtOnce(kNoRecord);

    // The case's workers in directory order; the one with the latest event moves, the first
    // listed winning a tie, one without any event counting as the distant past.
    std::optional<Worker> chosen;
    for (const Worker& worker : m_deps.workers ? m_deps.workers() : QList<Worker>()) {
        const std::optional<WorkSessionID> own = worker.sessionID();
        if (!own || *own != sessionID)
            continue;
        // The strict comparison keeps the earlier worker on a tie. With last events 10:00, none,
        // 12:00 and 12:00 in directory order, the first is taken, the second skipped, the third
        // replaces the first and the fourth doesn't replace the third.
        if (!chosen || (worker.lastEventAt && (!chosen->lastEventAt || *worker.lastEventAt > *chosen->lastEventAt)))
            chosen = worker;
    }
    if (!chosen)
        co_return refusedAtOnce(kNoWorker);

    const WorkspaceLease lease = WorkspaceLease::fromVariables(sessionID, session->metadata);
    // Shared copies, so the facts and the hosts outlive the waits even if the service and its
    // ports go away.
    const std::shared_ptr<ICaseMoveFacts> facts = m_deps.caseMoveFacts;
    const std::shared_ptr<IRuntimeHosts> hosts = m_deps.runtimeHosts;
    const VerifiedRuntimeHost* target = destination.targetHost();

    MovePreflight preflight;
    preflight.worker = chosen;
    // A resume the manager holds is the answer when no facts port is set; with one, the port's
    // answer replaces it altogether.
    bool remembered = manager->resume(sessionID).has_value();
    if (facts)
        remembered = co_await facts->remembersSetup(sessionID);
    if (!self)
        co_return preflight;
    if (!remembered)
        preflight.blockers.append(kNoSetup);
    // Without a facts port nothing can vouch for a sandbox here, so a move to this computer is
    // blocked.
    if (destination.isMac() && !(facts && facts->sandboxesAvailable()))
        preflight.blockers.append(kNoSandbox);
    // A case whose work sits on another host needs that host's registration; a local lease skips
    // the lookup.
    if (lease.host != WorkspaceLease::kLocalHost && !(hosts && hosts->host(lease.host)))
        preflight.blockers.append(unregisteredHostBlocker(lease.host));

    // This computer counts as reachable without a ping. A remote target starts as unreachable and
    // has to earn it below, and the later probes depend on this flag.
    bool reachable = destination.isMac();
    if (target && !target->failures.isEmpty())
        preflight.blockers.append(unreadyHostBlocker(*target));
    // A host already known to be unfit isn't pinged. It stays unreachable, so no publish, model
    // server or image probe is sent to it either.
    if (target && target->ok && target->failures.isEmpty() && target->manifest.isWorkerReady() && hosts) {
        reachable = co_await hosts->pingReachable(*target);
        if (!self)
            co_return preflight;
        // Why it did not answer, when the host's health says (its engine, say).
        if (!reachable) {
            const std::optional<RuntimeHostHealth> health = hosts->health(target->manifest.host);
            if (health && health->lastFailureReason && !health->lastFailureReason->isEmpty())
                preflight.blockers.append(unansweredHostBlocker(target->manifest.host, *health->lastFailureReason));
        }
    }

    // Three states: yes, no, and unset when nobody could ask, as with a move to this computer or
    // an unreachable host. The contract receives the unset state as it is, not as a no.
    std::optional<bool> canPublish;
    if (reachable && target && facts) {
        canPublish = co_await facts->probeRemotePublish(sessionID, lease, *target);
        if (!self)
            co_return preflight;
    }
    // A model server of this computer's the worker could not be given there is said now,
    // before anything is stopped.
    if (reachable && target && facts) {
        const std::optional<QString> models = co_await facts->modelServerForwardingProblem(sessionID, *target);
        if (!self)
            co_return preflight;
        if (models)
            preflight.blockers.append(*models);
    }

    moves::MoveFacts moveFacts;
    // Read again because the case may have been closed during the waits above; if its record is
    // gone by now, the copy from the start decides.
    const std::optional<WorkSession> now = manager->session(sessionID);
    moveFacts.sessionIsOpen = now ? now->isOpen() : session->isOpen();
    moveFacts.targetReachable = reachable;
    if (facts) {
        moveFacts.runs = co_await facts->runsAwaitingApproval(sessionID);
        if (!self)
            co_return preflight;
        moveFacts.workspace = co_await facts->moveWorkspaceFacts(sessionID, lease);
        if (!self)
            co_return preflight;
    } else {
        moveFacts.workspace = localFacts(sessionID);
    }
    moveFacts.lease = lease;
    // A work tree that leaves this computer goes as git commits pushed to its `origin`: what it
    // lacks for that is said now, all of it, before anything is stopped.
    if (lease.host == WorkspaceLease::kLocalHost) {
        // A folder that isn't a git repository passes through without a blocker here; its path is
        // still reported to the caller.
        if (const std::optional<workspaces::SessionWorkspace> here = sessionWorkspace(sessionID)) {
            const QString folder = here->workFolder();
            preflight.workspaceFolder = folder;
            if (moveFacts.workspace.workTreeIsGitRepo) {
                const std::optional<QString> origin = co_await workspaceOriginURL(sessionID, lease);
                if (!self)
                    co_return preflight;
                // Asked even when the origin is already known to be absent, so that a repository
                // lacking both gets both blockers in one answer.
                const bool carries = co_await workTreeCarriesWork(folder);
                if (!self)
                    co_return preflight;
                if (!carries)
                    preflight.blockers.append(noCommitBlocker(folder));
                if (!origin || origin->isEmpty())
                    preflight.blockers.append(noOriginBlocker(folder));
            }
        }
    }
    moveFacts.queuedPromptCount = m_deps.queuedPrompts ? int(m_deps.queuedPrompts(chosen->id).size()) : 0;
    moveFacts.targetCanPublish = canPublish;

    moves::MoveRequest request;
    request.sessionID = sessionID;
    request.workerID = chosen->id;
    request.source = lease.host;
    // No target host means the destination is this computer, whose manifest is then made on the
    // spot.
    request.target = target ? target->manifest : thisComputerManifest();
    request.invokedBy = invokedBy;

    if (reachable && target && facts) {
        preflight.imageReadiness = co_await facts->remoteImageReadiness(sessionID, *target);
        if (!self)
            co_return preflight;
    }
    // The contract sees the request and the facts but not the blockers gathered above, so a
    // favourable verdict alone doesn't clear the move: callers must look at both.
    preflight.verdict = moves::MoveContract::verdict(request, moveFacts);
    co_return preflight;
}

QCoro::Task<bool> MoveService::workTreeCarriesWork(QString folder)
{
    // A commit at HEAD, or changes the move's own commit would take.
    const process::CommandRunner runner = m_deps.runner;
    // Runner and program are copied up front, so nothing of the service is touched after the first
    // wait and no check for its survival is needed.
    const QString git = m_deps.gitProgram;
    // Exits with zero if HEAD resolves to a commit. A freshly initialised repository has a HEAD
    // naming a branch without commits, so this fails there and the second question decides.
    const QStringList head{QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                           QStringLiteral("--quiet"), QStringLiteral("HEAD^{commit}")};
    const QStringList status{QStringLiteral("-C"), folder, QStringLiteral("status"), QStringLiteral("--porcelain")};
    try {
        const process::CommandResult headed = co_await runner.run(git, head, kOriginTimeout);
        if (headed.exitCode == 0)
            co_return true;
        const process::CommandResult changed = co_await runner.run(git, status, kOriginTimeout);
        co_return changed.exitCode == 0 && !changed.stdout.trimmed().isEmpty();
    } catch (...) {
        // git could not be asked: the move itself will say what it finds.
        co_return true;
    }
}

} // namespace quillmar::runtime
