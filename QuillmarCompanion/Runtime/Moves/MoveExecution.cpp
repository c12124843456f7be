// Running a move: the execution of an admitted plan with its summaries, status line, worker
// record and host health; the move a session command asks for; the box's publish over the
// worker channel with its acknowledgement checked against the origin; and the lease of a work
// tree from a host's pool.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCompanion/Runtime/Moves/MoveExecutor.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarCore/Moves/MoveTarget.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/MoveOriginHost.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <exception>

namespace quillmar::runtime {

namespace {

// Relies on the contract's list being non-empty and starting with the prepare step.
const moves::MoveStepSpec& prepareSpec()
{
    return moves::MoveContract::steps().first();
}

// Used for stops that don't come from a running step. The phase, the text on what is left behind
// and the restartable flag are taken from the contract, so they stay in line with what it states
// for prepare.
moves::MoveAbort prepareAbort(QString reason)
{
    const moves::MoveStepSpec& spec = prepareSpec();
    return moves::MoveAbort{moves::MoveStep::prepare, spec.phase, std::move(reason), spec.onAbortLeavesBehind,
                            spec.abortIsRestartableAtSource};
}

QString destinationName(const MoveDestination& destination)
{
    const VerifiedRuntimeHost* host = destination.targetHost();
    return host ? host->manifest.host : QStringLiteral("This computer");
}

// Ends the case's move in the set at every end, a thrown one included.
class InFlight {
public:
    // Create one only after beginMove has returned true. Built earlier, its destructor would end a
    // move that another caller had started for the same session.
    InFlight(MoveService* service, WorkSessionID sessionID) : m_service(service), m_sessionID(std::move(sessionID)) {}
    // A copy would end the same move a second time, perhaps after a new one had begun.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight()
    {
        if (m_service)
            m_service->endMove(m_sessionID);
    }

private:
    // The guard lives in a coroutine frame that can outlast the service; the pointer is null by
    // then and there is no set left to update.
    QPointer<MoveService> m_service;
    WorkSessionID m_sessionID;
};

// One publish's wait: the acknowledgements its filed wait took, and whether its time ran out.
struct PublishWait {
    explicit PublishWait(QObject* context) : wakeup(context) {}
    async::Wakeup wakeup;
    // A queue, because a further acknowledgement can arrive while an earlier one is being checked
    // against the origin.
    std::deque<workspaces::WorkspacePublishAck> acks;
    // Set by the timer and read together with the queue: an acknowledgement already queued is
    // still examined after the time has run out.
    bool expired = false;
};

// Adds the assurance that nothing was stopped, so the reason passed in must be a complete sentence
// with its own full stop.
QString publishFailed(const QString& why)
{
    return why + u" Nothing has been stopped.";
}

} // namespace

// --- Execution.

QCoro::Task<moves::MoveOutcome> MoveService::executeMove(moves::MovePlan plan, MoveDestination destination,
                                                         RemoteImageReadiness readiness,
                                                         moves::MoveRunner::Progress progress)
{
    // Every start of a move consults the one set of moves in flight.
    if (!beginMove(plan.sessionID)) {
        qCInfo(lcRuntime).noquote() << u"move: session " + plan.sessionID.description() + u" is already moving";
        co_return moves::MoveOutcome::aborted(prepareAbort(moves::MoveTargetRefusal::alreadyMoving().explanation()));
    }
    // Held in this coroutine's frame, so the session counts as moving until runMove has finished,
    // whichever way it ends.
    const InFlight inFlight(this, plan.sessionID);
    co_return co_await runMove(std::move(plan), std::move(destination), readiness, std::move(progress));
}

moves::MoveRunner::Progress MoveService::progressReport(const moves::MovePlan& plan,
                                                        const MoveDestination& destination,
                                                        RemoteImageReadiness readiness,
                                                        const moves::MoveRunner::Progress& progress)
{
    // The caller hears the step first; the summary follows in a task of its own.
    return [self = QPointer<MoveService>(this), plan, destination, readiness,
            progress](const moves::MoveProgress& step) {
        if (progress)
            progress(step);
        // The callback holds copies of the plan, destination and readiness, as it is called long
        // after the references it was made from may be gone. Once the service is destroyed, the
        // caller's callback still hears steps but no summary is recorded.
        if (self)
            self->recordProgress(plan, destination, readiness, step.step, step.index);
    };
}

void MoveService::scheduleStrandedCheck(const moves::MovePlan& plan, const MoveDestination& destination,
                                        RemoteImageReadiness readiness)
{
    // Zero delay puts the check on the event loop instead of inside the coroutine that asks for
    // it. The service is the timer's context object, so Qt drops the call if the service is
    // destroyed first; capturing this depends on that.
    QTimer::singleShot(0, this, [this, plan, destination, readiness] { closeStrandedMove(plan, destination, readiness); });
}

QCoro::Task<moves::MoveOutcome> MoveService::runMove(moves::MovePlan plan, MoveDestination destination,
                                                     RemoteImageReadiness readiness,
                                                     moves::MoveRunner::Progress progress)
{
    // Each await below can outlast the service. Test this pointer after a new co_await and before
    // the next use of a member.
    const QPointer<MoveService> self(this);
    const WorkSessionID sessionID = plan.sessionID;
    // Built before the first await so that the early exits below need nothing from a service that
    // is gone.
    const moves::MoveOutcome shutDown = moves::MoveOutcome::aborted(prepareAbort(kShutDown.toString()));
    try {
        const qint64 kept = co_await localOnlyTurnCount(sessionID);
        if (!self)
            co_return shutDown;
        setKeptLocalTurns(sessionID, kept);
        co_await setMoveSummary(moveSummary(plan, destination, readiness, MoveStage::prepare, 0, std::nullopt),
                                sessionID);
        if (!self)
            co_return shutDown;

        // The lease as it stood before the move. It is kept to the end, where it is compared with
        // the record to decide whether the old tree goes back.
        const WorkspaceLease lease = workspaceLease(sessionID);
        std::optional<VerifiedRuntimeHost> source;
        // Stays none for a local case, and also when the lending host is no longer registered.
        // Without a source no origin is minted and no publish effect is offered.
        if (lease.host != WorkspaceLease::kLocalHost && m_deps.runtimeHosts)
            source = m_deps.runtimeHosts->host(lease.host);

        std::optional<moves::MoveOrigin> origin;
        if (source) {
            // Awaited in a statement of its own: GCC 12 destroys a class-typed result awaited
            // inside a conditional expression once too often, freeing the token's text.
            std::optional<QString> token;
            if (m_deps.byokSecret)
                token = co_await m_deps.byokSecret(QStringLiteral("GITHUB_TOKEN"));
            if (!self)
                co_return shutDown;
            // The stored secret comes first, the environment second. An unset variable read by
            // qEnvironmentVariable is an empty string, which the check below treats as having no
            // token.
            if (!token || token->isEmpty()) {
                token = m_deps.environmentVariable ? m_deps.environmentVariable(QStringLiteral("GITHUB_TOKEN"))
                                                   : qEnvironmentVariable("GITHUB_TOKEN");
            }
            // Starts as a refusal, which stands when there is a token but no origin host to mint
            // with. A missing token is reported ahead of that.
            moves::MoveOriginMint::Outcome minted =
                moves::MoveOriginMint::Failure::hostRefused(QStringLiteral("no repository host is set up"));
            if (token->isEmpty()) {
                minted = moves::MoveOriginMint::Failure::noToken();
            } else if (m_deps.originHost) {
                // Owned here across the await, because mint works through a reference to it.
                const std::unique_ptr<workspaces::MoveOriginHost> host = m_deps.originHost(*token);
                minted = co_await moves::MoveOriginMint::mint(sessionID, token, *host);
            }
            if (!self)
                co_return shutDown;
            // A failed mint stops the move before an executor exists, so no step has run. The
            // summary written above still says prepare; the scheduled check is there to close it.
            if (const auto* failure = std::get_if<moves::MoveOriginMint::Failure>(&minted)) {
                const QString sentence = failure->explanation();
                co_await setMoveNote(sentence, sessionID, m_deps.basics.clock.now());
                if (!self)
                    co_return shutDown;
                if (m_deps.broadcastRegistry)
                    co_await m_deps.broadcastRegistry();
                if (!self)
                    co_return shutDown;
                scheduleStrandedCheck(plan, destination, readiness);
                co_return moves::MoveOutcome::aborted(prepareAbort(sentence));
            }
            origin = std::get<moves::MoveOrigin>(std::move(minted));
            qCInfo(lcRuntime).noquote() << u"move origin ready: " + origin->slug;
        }

        // One executor per move; it also works out where the case's workspace goes.
        const MoveEffects effects = moveEffects(plan, source, origin.has_value());
        const auto executor = std::make_unique<MoveExecutor>(effects, executorPrograms());
        const moves::MoveRunner::Progress report = progressReport(plan, destination, readiness, progress);
        std::optional<moves::MoveOutcome> outcome;
        // Without a step factory the executor runs the whole plan. With one, the executor works
        // out the run context and the supplied steps are driven by the runner, with the same
        // effects and the same progress report.
        if (!m_deps.steps) {
            outcome = co_await executor->run(plan, destination, source, lease, origin, report);
        } else {
            std::variant<MoveRunContext, QString> begun = co_await executor->begin(plan, destination, source, lease, origin);
            if (!self)
                co_return shutDown;
            // A string instead of a context is the reason the move can't begin; it becomes an
            // abort at prepare and no steps are made.
            if (const QString* stop = std::get_if<QString>(&begun)) {
                outcome = moves::MoveOutcome::aborted(prepareAbort(*stop));
            } else {
                const std::unique_ptr<moves::MoveSteps> steps = m_deps.steps(std::get<MoveRunContext>(begun), effects);
                outcome = co_await moves::MoveRunner::run(plan, *steps, report);
            }
        }
        // From here on the move has an outcome of its own, so a vanished service returns that
        // outcome and not the shutdown one.
        if (!self)
            co_return *outcome;

        if (outcome->kind() == moves::MoveOutcome::Kind::aborted) {
            const moves::MoveAbort& abort = *outcome->abort();
            // A stopped move is shown as refused with zero completed steps, however far it got;
            // the text joins the reason with what the abort leaves behind.
            co_await setMoveSummary(moveSummary(plan, destination, readiness, MoveStage::refused, 0,
                                                abort.reason + u' ' + abort.leavesBehind),
                                    sessionID);
            if (!self)
                co_return *outcome;
            showStatus(u"Move stopped at " + rawValue(abort.step) + u": " + abort.reason);
            qCCritical(lcRuntime).noquote() << u"move aborted at " + rawValue(abort.step) + u" ("
                                                   + rawValue(abort.phase) + u"): " + abort.reason;
        } else {
            const QString host = outcome->host();
            std::optional<QString> note;
            // The record is read again because the writeLease effect may have replaced it during
            // the move. With an old lease a1, a record that now says b2 or holds no lease id sends
            // a1 back to its pool; a record that still says a1 means the tree is in use, so it is
            // kept.
            if (lease.realization.leaseID()) {
                const WorkspaceLease now = workspaceLease(sessionID);
                if (now.realization.leaseID() != lease.realization.leaseID())
                    note = co_await returnLeaseAfterMove(lease);
                if (!self)
                    co_return *outcome;
            }
            co_await setMoveSummary(moveSummary(plan, destination, readiness, MoveStage::moved, plan.steps.size(),
                                                std::nullopt),
                                    sessionID);
            if (!self)
                co_return *outcome;
            // The health signal is for registered hosts, so a move to this computer records none.
            if (host != RuntimeHostManifest::thisMacHost && m_deps.runtimeHosts)
                m_deps.runtimeHosts->record(host, RuntimeHostSignal::moved(), m_deps.basics.clock.now());
            // Read after the move, not before, so the changed copy keeps edits made to the worker
            // meanwhile. A worker removed in that time is not put back.
            const QList<Worker> workers = m_deps.workers ? m_deps.workers() : QList<Worker>();
            const auto moved = std::find_if(workers.cbegin(), workers.cend(),
                                            [&](const Worker& worker) { return worker.id == plan.workerID; });
            if (moved != workers.cend() && m_deps.upsertWorker) {
                Worker changed = *moved;
                // An empty host id stands for this computer in the worker's record; the manifest's
                // own name for it is not stored there.
                changed.setRuntimeHostID(host == RuntimeHostManifest::thisMacHost ? QString() : host);
                co_await m_deps.upsertWorker(std::move(changed));
                if (!self)
                    co_return *outcome;
            }
            // A note from the lease return follows the host: "Moved this case to box1. " and then
            // the note. Without one, the sentence just gets its full stop.
            QString line = u"Moved this case to " + host + (note ? u". " + *note : QStringLiteral("."));
            // An origin was minted only if the case came from a registered box, so this also tells
            // whether there is a box left to mention.
            if (origin) {
                line += u" The box it came from is now empty and still running \u2014 tear it down in Machines if "
                        u"you're done with it.";
            }
            showStatus(line);
            qCInfo(lcRuntime).noquote() << u"move: session " + sessionID.description() + u' ' + plan.source
                                               + u" \u2192 " + host + u", worker " + plan.workerID.description()
                                               + u" unchanged";
        }
        // Reached after an abort as well as a success, because both have changed the summary.
        if (m_deps.broadcastRegistry)
            co_await m_deps.broadcastRegistry();
        if (self)
            scheduleStrandedCheck(plan, destination, readiness);
        co_return *outcome;
    } catch (const std::exception& error) {
        // Never thrown at the caller: the summary is closed by the check below.
        qCCritical(lcRuntime).noquote() << u"move: session " + sessionID.description() + u" failed: "
                                               + QString::fromUtf8(error.what());
        // C++ allows no co_await inside a handler, so the summary can't be closed right here; the
        // timer call needs none.
        if (self)
            scheduleStrandedCheck(plan, destination, readiness);
        co_return moves::MoveOutcome::aborted(prepareAbort(kStoppedUnexpectedly.toString()));
    }
}

// Put together anew for each move, so the commit identity is read from the defaults as they are
// when the move starts.
MoveExecutor::Programs MoveService::executorPrograms() const
{
    MoveExecutor::Programs programs;
    programs.runner = m_deps.runner;
    programs.git = m_deps.gitProgram;
    programs.ssh = m_deps.sshProgram;
    programs.scp = m_deps.scpProgram;
    programs.home = m_deps.home;
    programs.sshWords = m_deps.sshWords;
    programs.hostIdentity = m_deps.hostGitIdentity;
    programs.moveIdentity = GitIdentity::move(m_deps.basics.defaults);
    return programs;
}

// --- The session command.

QCoro::Task<void> MoveService::moveSession(WorkSessionID sessionID, QString targetHostID, Date now)
{
    // The result is told through the session's note and summary, as the caller gets no value back.
    // The notes carry the time passed in with the command, even the one written after a long move.
    const QPointer<MoveService> self(this);
    const QString target = targetHostID.trimmed();
    const bool sandboxes = m_deps.caseMoveFacts && m_deps.caseMoveFacts->sandboxesAvailable();
    const QList<RuntimeHostSummary> summaries =
        m_deps.runtimeHosts ? m_deps.runtimeHosts->hostSummaries(sandboxes) : QList<RuntimeHostSummary>();
    // Keep the stretch from this check to beginMove free of co_await on the path that goes on. A
    // suspension there would let another command start the same session's move after movesInFlight
    // was consulted.
    if (const std::optional<moves::MoveTargetRefusal> refusal =
            moves::MoveTargetResolution::refusal(target, summaries, movesInFlight().contains(sessionID))) {
        co_await setMoveNote(refusal->explanation(), sessionID, now);
        if (self && m_deps.broadcastRegistry)
            co_await m_deps.broadcastRegistry();
        co_return;
    }
    MoveDestination destination = MoveDestination::mac();
    if (target != RuntimeHostManifest::thisMacHost) {
        const std::optional<VerifiedRuntimeHost> host =
            m_deps.runtimeHosts ? m_deps.runtimeHosts->host(target) : std::nullopt;
        if (!host)
            co_return;
        destination = MoveDestination::host(*host);
    }
    // Checked just above on the same turn: nothing else can have started it since.
    if (!beginMove(sessionID))
        co_return;
    // Covers the preflight too, so a second command is refused while this one is still being
    // judged.
    const InFlight inFlight(this, sessionID);

    const MovePreflight preflight = co_await movePreflight(sessionID, destination, QStringLiteral("client"));
    if (!self)
        co_return;
    const std::optional<moves::MovePlan> plan = preflight.admittedPlan();
    if (!plan) {
        // A blocked move leaves both a note and a refused summary with the same reasons. Its step
        // counts are zero because no plan was admitted to count from.
        const QString reasons = preflight.blockingReasons().join(u' ');
        co_await setMoveNote(reasons, sessionID, now);
        if (!self)
            co_return;
        MoveSummary refused;
        nameTarget(refused, destination);
        refused.imageReadiness = MoveImageReadiness::unknown;
        refused.stage = MoveStage::refused;
        refused.completedSteps = 0;
        refused.totalSteps = 0;
        refused.refusal = reasons;
        refused.carriesConversation = false;
        co_await setMoveSummary(refused, sessionID);
        co_return;
    }
    // Calls runMove and not executeMove: this session is already in the set, so executeMove would
    // refuse it as already moving.
    const moves::MoveOutcome outcome = co_await runMove(*plan, destination, preflight.imageReadiness, nullptr);
    if (!self)
        co_return;
    // A successful move clears the note, so an earlier refusal doesn't stay on the session.
    if (const std::optional<moves::MoveAbort>& abort = outcome.abort())
        co_await setMoveNote(abort->reason + u' ' + abort->leavesBehind, sessionID, now);
    else
        co_await setMoveNote(std::nullopt, sessionID, now);
    if (self && m_deps.broadcastRegistry)
        co_await m_deps.broadcastRegistry();
}

// --- The effects.

MoveEffects MoveService::moveEffects(const moves::MovePlan& plan, std::optional<VerifiedRuntimeHost> caseHost,
                                     bool withPublish)
{
    // The effects hold a guarded pointer, since a running move can call them after the service is
    // gone. An effect that can report a reason then answers with a shutdown text; the others
    // return false or none, or do nothing.
    const QPointer<MoveService> self(this);
    MoveEffects effects;
    effects.ensureRemoteImage = [self](WorkSessionID sessionID, VerifiedRuntimeHost host,
                                       MoveEffects::Detail detail) -> QCoro::Task<std::optional<QString>> {
        // The shared pointer keeps the landing alive through the await below, even if the service
        // that owns it is destroyed meanwhile. The other landing effects do the same.
        const std::shared_ptr<IMoveLanding> landing = self ? self->m_deps.landing : nullptr;
        if (!landing)
            co_return kShutDown.toString();
        co_return co_await landing->ensureRemoteImage(std::move(sessionID), std::move(host), std::move(detail));
    };
    // The host is bound when the effects are made and is the one the case comes from, not its
    // destination; it is none for a case without a registered source host.
    effects.freezeInstance = [self, caseHost](WorkerID workerID) -> QCoro::Task<void> {
        const std::shared_ptr<IMoveLanding> landing = self ? self->m_deps.landing : nullptr;
        if (landing)
            co_await landing->freezeInstance(std::move(workerID), caseHost);
    };
    effects.rebindWorker = [self](WorkerID workerID, QString targetHost) -> QCoro::Task<bool> {
        const std::shared_ptr<IMoveLanding> landing = self ? self->m_deps.landing : nullptr;
        if (!landing)
            co_return false;
        co_return co_await landing->rebindWorker(std::move(workerID), std::move(targetHost));
    };
    effects.spawnOnTarget = [self](WorkerID workerID, MoveDestination destination, QList<MountSpec> mounts,
                                   std::optional<QString> prompt) -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<IMoveLanding> landing = self ? self->m_deps.landing : nullptr;
        if (!landing)
            co_return u"Quillmar shut down while starting the worker on " + destinationName(destination) + u'.';
        co_return co_await landing->spawnOnTarget(std::move(workerID), std::move(destination), std::move(mounts),
                                                  std::move(prompt));
    };
    effects.stageContinuity = [self](moves::MovePlan moving) -> QCoro::Task<std::optional<moves::ShipItem>> {
        if (!self)
            co_return std::nullopt;
        co_return co_await self->stageContinuity(std::move(moving));
    };
    // The plan parameter has no name because the choice of tree depends on the host and the folder
    // alone.
    effects.allocateWorkspace = [self](VerifiedRuntimeHost host, moves::MovePlan,
                                       QString folder) -> QCoro::Task<moves::WorkspaceAllocation> {
        if (!self)
            co_return moves::WorkspaceAllocation::refused(kShutDown.toString());
        co_return co_await self->allocateWorkspace(std::move(host), std::move(folder));
    };
    effects.releaseWorkspace = [self](VerifiedRuntimeHost host, WorkspaceClaim claim) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        co_return co_await self->returnLeasedWorkspace(std::move(host), std::move(claim));
    };
    // Captures its own copy of the plan, as the reference passed to moveEffects need not last as
    // long as the effects.
    effects.journal = [self, plan](WorkerID workerID, QString step, std::optional<QString> note) {
        if (self)
            self->journal(plan, workerID, step, note);
    };
    // Writes the same session record that workspaceLease reads, which is how runMove later sees
    // that the case has changed trees.
    effects.writeLease = [self](WorkspaceLease lease) -> std::optional<QString> {
        if (!self)
            return kShutDown.toString();
        return self->recordWorkspaceLease(lease);
    };
    effects.sourceWorkspace = [self](WorkSessionID sessionID) -> std::optional<workspaces::SessionWorkspace> {
        return self ? self->sessionWorkspace(sessionID) : std::nullopt;
    };
    // Without an origin this effect stays an empty function, which must not be called.
    if (withPublish) {
        effects.publishOverChannel = [self](WorkerID workerID, moves::MoveOrigin origin, QString branch,
                                            QString message) -> QCoro::Task<MovePublishResult> {
            if (!self)
                co_return moves::MovePublishFailure{kShutDown.toString()};
            co_return co_await self->publishWorkspaceOverChannel(std::move(workerID), origin.pushURL, std::move(branch),
                                                                 std::move(message));
        };
    }
    return effects;
}

// --- The box's publish.

QCoro::Task<MovePublishResult> MoveService::publishWorkspaceOverChannel(WorkerID workerID, QString remoteURL,
                                                                        QString branch, QString message)
{
    // Gives the commit the box acknowledged once the origin is seen to hold it, or a failure with
    // a sentence for the user. The order is to file the wait, start the clock, send the request,
    // then test acknowledgements one by one.
    const QPointer<MoveService> self(this);
    const QString notConnected =
        publishFailed(QStringLiteral("That box isn't connected any more, so its work couldn't be published."));
    const std::shared_ptr<IMoveLanding> landing = m_deps.landing;
    // Checked before anything is filed: a wait that could be filed but not dropped would stay
    // behind after this coroutine ends.
    if (!landing || !m_deps.filePublishWait || !m_deps.dropPublishWait)
        co_return moves::MovePublishFailure{notConnected};

    // Filed before the request goes out, so an answer that comes at once is not lost. The
    // acknowledgement is agent text: only this worker's, only for the branch asked for.
    const auto wait = std::make_shared<PublishWait>(this);
    // Called on each end that finds the service alive. Once the service is gone there is no way
    // left to drop the wait, so those exits skip it.
    const auto drop = [self, workerID] {
        if (self && self->m_deps.dropPublishWait)
            self->m_deps.dropPublishWait(workerID);
    };
    // The filed callback holds the wait weakly, so it doesn't keep it alive: after this coroutine
    // ends the callback finds nothing and returns false. True tells the caller that the
    // acknowledgement was taken.
    m_deps.filePublishWait(workerID, [weak = std::weak_ptr<PublishWait>(wait), branch,
                                      workerID](const workspaces::WorkspacePublishAck& ack) {
        const std::shared_ptr<PublishWait> open = weak.lock();
        if (!open)
            return false;
        if (const auto* published = std::get_if<workspaces::WorkspacePublishAck::Published>(&ack.value);
            published && published->branch != branch) {
            qCWarning(lcRuntime).noquote() << u"move: worker " + workerID.description()
                                                  + u" acknowledged a publish of another branch; ignored";
            return false;
        }
        // Queued before the wake, so the coroutine finds the acknowledgement when it resumes.
        open->acks.push_back(ack);
        open->wakeup.wake();
        return true;
    });
    // Started before the request is sent, so the limit covers the sending as well as the wait. An
    // acknowledgement that is ignored doesn't restart it.
    async::ClockTimer timer(m_deps.basics.clock);
    timer.start(kPublishLimit, [weak = std::weak_ptr<PublishWait>(wait)] {
        if (const std::shared_ptr<PublishWait> open = weak.lock()) {
            open->expired = true;
            open->wakeup.wake();
        }
    });

    try {
        const bool sent = co_await landing->sendPublishRequest(workerID, remoteURL, branch, message);
        if (!sent) {
            drop();
            co_return moves::MovePublishFailure{notConnected};
        }
    } catch (const std::exception& error) {
        // A request that failed will bring no answer worth waiting for, so the wait is dropped
        // before the failure is returned.
        drop();
        co_return moves::MovePublishFailure{
            publishFailed(u"Couldn't reach that box to publish its work: " + QString::fromUtf8(error.what()) + u'.')};
    }
    if (!self)
        co_return moves::MovePublishFailure{kShutDown.toString()};

    // Each pass handles one acknowledgement. One the origin doesn't bear out is skipped and the
    // loop waits on, until a commit is confirmed, the box reports a failure, the time runs out or
    // the service goes.
    for (;;) {
        // The state is tested before each wait, so an acknowledgement that came in during the
        // sending is taken without suspending. A wake just says that something changed, hence the
        // loop.
        while (wait->acks.empty() && !wait->expired)
            co_await wait->wakeup.changed();
        if (!self)
            co_return moves::MovePublishFailure{kShutDown.toString()};
        // An empty queue here means the time ran out. With expired set and one acknowledgement
        // queued, this branch is passed over and that one is still checked.
        if (wait->acks.empty()) {
            drop();
            co_return moves::MovePublishFailure{publishFailed(
                QStringLiteral("That box never confirmed it published this case's work \u2014 it may be running an older "
                               "Quillmar."))};
        }
        // Copied out and removed before the next await, during which the callback may add to the
        // queue.
        const workspaces::WorkspacePublishAck ack = wait->acks.front();
        wait->acks.pop_front();
        if (const std::optional<QString> reason = ack.failureReason()) {
            drop();
            co_return moves::MovePublishFailure{publishFailed(u"That box couldn't publish this case's work: " + *reason
                                                              + u'.')};
        }
        // A missing commit becomes an empty string, which originHoldsCommit turns down by its
        // length.
        const QString sha = ack.sha().value_or(QString());
        // The acknowledgement is just the agent's word, so the origin itself is asked before the
        // move relies on the publish.
        const bool held = co_await originHoldsCommit(remoteURL, branch, sha);
        if (!self)
            co_return moves::MovePublishFailure{kShutDown.toString()};
        if (held) {
            drop();
            co_return sha;
        }
        qCWarning(lcRuntime).noquote() << u"move: worker " + workerID.description() + u" acknowledged commit " + sha
                                              + u", which the origin's branch does not hold; ignored";
    }
}

// Moves a user name and password from a web address into the child's environment and returns the
// address without them. With user u and password p, git gets the header "Authorization: Basic
// dTpw", the Base64 form of u:p. An address of another scheme, or one without a password, is
// passed on unchanged.
MoveService::AuthorizedRemote MoveService::authorizedRemote(const QString& remoteURL)
{
    AuthorizedRemote remote{remoteURL, {}};
    // Makes git fail at once where it would otherwise wait for credentials at a terminal.
    remote.environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    QUrl url(remoteURL, QUrl::StrictMode);
    const bool web = url.scheme() == u"https" || url.scheme() == u"http";
    if (url.isValid() && web && !url.password().isEmpty()) {
        // Percent-encoding belongs to the address and not to the header, so both parts are decoded
        // first: a password written p%40q is sent as p@q.
        const QByteArray credentials =
            (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8().toBase64();
        url.setUserInfo(QString());
        remote.repository = url.toString(QUrl::FullyEncoded);
        // Git reads as many numbered key and value pairs as this count says, starting at 0. Raise
        // it when adding a second setting, or git won't see that one.
        remote.environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QStringLiteral("1"));
        remote.environment.insert(QStringLiteral("GIT_CONFIG_KEY_0"), QStringLiteral("http.extraHeader"));
        remote.environment.insert(QStringLiteral("GIT_CONFIG_VALUE_0"),
                                  u"Authorization: Basic " + QString::fromLatin1(credentials));
    }
    return remote;
}

// True needs the origin's listing to show the branch at this commit. A command that fails, an
// exception and a listing without a match all give false, so callers can't tell an unreachable
// origin from a missing commit.
QCoro::Task<bool> MoveService::originHoldsCommit(QString remoteURL, QString branch, QString sha)
{
    // The commit is matched as a prefix, so a very short one would fit by chance and an empty one
    // would fit any. A leading dash in the address would make git read it as an option.
    if (sha.size() < 7 || remoteURL.startsWith(u'-') || branch.isEmpty() || branch.startsWith(u'-'))
        co_return false;
    // The token rides in the child's environment, never in its arguments.
    const AuthorizedRemote remote = authorizedRemote(remoteURL);
    process::CommandOptions options;
    options.environment = remote.environment;
    const QString& repository = remote.repository;
    // The full name is needed for the comparison below. ls-remote matches its pattern against the
    // tail of ref names, so the listing can also hold longer names that end the same way.
    const QString ref = u"refs/heads/" + branch;
    try {
        QStringList arguments;
        arguments << QStringLiteral("ls-remote") << repository << ref;
        const process::CommandResult result =
            co_await m_deps.runner.run(m_deps.gitProgram, arguments, kOriginTimeout, options);
        if (result.exitCode != 0)
            co_return false;
        const QString wanted = sha.toLower();
        // Each line is a commit, a tab and a ref name. An acknowledged ABC1234 fits a line whose
        // commit starts with abc1234, as both are lowered. Just the branch's tip is listed, so a
        // commit further back on the branch gives false.
        for (const QString& line : result.stdout.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() == 2 && fields[1].trimmed() == ref && fields[0].trimmed().toLower().startsWith(wanted))
                co_return true;
        }
    } catch (const std::exception&) {
    }
    co_return false;
}

// --- The lease of a work tree from a host's pool.

QCoro::Task<moves::WorkspaceAllocation> MoveService::allocateWorkspace(VerifiedRuntimeHost host, QString folder)
{
    // The host has to advertise the pool and also yield an allocator; if either is lacking, the
    // case gets the same refusal and nothing is leased.
    const std::shared_ptr<const WorkspaceAllocator> allocator = host.manifest.hasBurrowkit() ? allocatorFor(host) : nullptr;
    if (!allocator) {
        co_return moves::WorkspaceAllocation::refused(
            host.manifest.host
            + u" advertises a workspace pool but Quillmar can't reach its allocator, so this case wasn't moved. "
              u"Re-verify the host and try again.");
    }
    try {
        // The holder name given here is the same one returnLeaseAfterMove puts into its claim, so
        // change both together. The claim's path and lease id are what a later release needs.
        WorkspaceClaim claim = co_await allocator->claim(folder, QStringLiteral("quillmar"));
        qCInfo(lcRuntime).noquote() << u"move: leased workspace " + claim.leaseID + u" at " + claim.path + u" on "
                                           + host.manifest.host;
        co_return moves::WorkspaceAllocation::leased(std::move(claim));
    } catch (const WorkspaceAllocatorError& error) {
        // An allocator error brings its own message for the user, while other exceptions are
        // wrapped in a sentence. Both become a refusal, so the executor gets a result instead of
        // an exception.
        co_return moves::WorkspaceAllocation::refused(error.message());
    } catch (const std::exception& error) {
        co_return moves::WorkspaceAllocation::refused(u"That host's workspace allocator didn't run: "
                                                      + QString::fromUtf8(error.what()));
    }
}

} // namespace quillmar::runtime
