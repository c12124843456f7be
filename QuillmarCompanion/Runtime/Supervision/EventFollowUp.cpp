// The books kept for every worker event after the registry and the phones have it: the
// worker's session run and work task, its usage run, its workspace lease and its host's
// traffic. Main thread only; the session manager's calls run under its own lock and return at
// once, only the snapshot, the ledger and the lease renewal are awaited.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Supervision/EventFollowUpRules.h"

#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/ModelCallTrouble.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkSession.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quillmar::runtime {

namespace {

// Besides log text, this forms the id that `recordSessionRun` hands to `startRun`, so a change of
// case here would change run ids too.
QString upperID(const QUuid& id)
{
    return uuidText(id).toUpper();
}

// A session-manager call that found nothing to act on, with the ids it was asked about.
void logNothing(const QString& what, const WorkerID& worker, const QString& more = {})
{
    qCDebug(lcRuntime).noquote() << QStringLiteral("bookkeeping: %1 for worker %2%3")
                                        .arg(what, upperID(worker.rawValue()), more);
}

QString ofSession(const WorkSessionID& session)
{
    return u" in session " + upperID(session.rawValue());
}

} // namespace

// Covers the late-bound ports that the usage, host traffic and lease steps rely on.
QStringList SupervisionService::followUpUnboundPorts() const
{
    return unboundNames(m_deps.usageLedger, m_deps.runtimeHosts, m_deps.launch);
}

// Answers with a copy, so a caller can go on using the worker across an await even if the
// directory's list changes. An unlisted worker gives an empty answer, on which the callers here
// stop without an error.
std::optional<Worker> SupervisionService::listedWorker(const WorkerID& worker) const
{
    const QList<Worker>& workers = m_deps.fleet->directory().workers();
    const auto found =
        std::find_if(workers.begin(), workers.end(), [&](const Worker& listed) { return listed.id == worker; });
    if (found == workers.end())
        return std::nullopt;
    return *found;
}

// This is the running total of the worker's session usage, not the cost of one turn:
// `recordWorkTask` keeps a reading when a turn starts and `closeWorkerTask` subtracts it from a
// later one.
std::optional<double> SupervisionService::cumulativeCost(const WorkerID& worker) const
{
    const IFleet::StatsByWorker& stats = m_deps.fleet->workerStats();
    const auto found = stats.constFind(worker);
    if (found == stats.cend())
        return std::nullopt;
    const std::optional<double> cost = found->sessionUsage.costUSD;
    // A reading that is no number cannot be subtracted from: it counts as no reading.
    if (!cost || !std::isfinite(*cost))
        return std::nullopt;
    return cost;
}

// --- Session runs and work tasks

QCoro::Task<void> SupervisionService::noteToolchainProgress(WorkerEvent event)
{
    // The kind and the id are read before the event is moved into the run record, and `self` tells
    // after the await whether the service still exists.
    const QPointer<SupervisionService> self(this);
    const bool finishedTurn = event.kind.is<WorkerEventKind::FinishedTask>();
    const QUuid eventID = event.id;
    co_await recordSessionRun(std::move(event));
    // Only a finished turn is noted, and an id already on the list is neither added nor announced
    // a second time.
    if (!self || !finishedTurn || m_recordedTurns.contains(eventID))
        co_return;
    // The oldest id makes room when the list is full, so that turns nobody waits for cannot pile
    // up.
    if (m_recordedTurns.size() >= kRecordedTurnLimit)
        m_recordedTurns.removeFirst();
    // Entered before the signal goes out, because `awaitTurnRecorded` looks for the id in this
    // list when it wakes and does not read the signal's argument.
    m_recordedTurns.append(eventID);
    Q_EMIT turnRecorded(eventID);
}

QCoro::Task<void> SupervisionService::awaitTurnRecorded(WorkerEvent event, std::chrono::milliseconds limit)
{
    const QPointer<SupervisionService> self(this);
    // Without a bus nothing goes to the fleet, whose follow-up records the turn.
    if (!event.kind.is<WorkerEventKind::FinishedTask>() || !m_deps.stores->bus())
        co_return;
    const QUuid eventID = event.id;
    // One timer spans the whole wait, since signals for other turns wake the loop as well. With a
    // limit of 1000 ms and a wake-up after 300 ms, the next wait gets at most about 700 ms.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limit);
    // The list is tested before the first wait, so a turn recorded before this call returns at
    // once instead of waiting for a signal that has already passed.
    while (self && !self->m_recordedTurns.contains(eventID)) {
        // `remainingTime` gives -1 once the timer has fired and 0 when it is overdue; both end the
        // wait.
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (!deadline.isActive() || remaining <= std::chrono::milliseconds(0)) {
            qCInfo(lcRuntime).noquote() << QStringLiteral("supervision: the finished turn of worker ") + event.workerID.description()
                                               + QStringLiteral(" was not recorded in time; its turn end goes on without it");
            co_return;
        }
        co_await async::nextSignal(self.data(), &SupervisionService::turnRecorded, remaining);
    }
    // Takes the record off the list: a second wait for the same event would run to its limit
    // unless the turn were noted again.
    if (self)
        self->m_recordedTurns.removeOne(eventID);
}

QCoro::Task<void> SupervisionService::recordSessionRun(WorkerEvent event)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<Worker> worker = listedWorker(event.workerID);
    if (!worker)
        co_return;
    // A worker outside a session has neither a run nor a work task to keep, so `recordWorkTask`
    // below is not reached either.
    const std::optional<WorkSessionID> session = worker->sessionID();
    if (!session)
        co_return;

    const Date at = event.timestamp;
    const WorkerEventKind& kind = event.kind;
    if (kind.is<WorkerEventKind::StartedTask>()) {
        // A toolchain start opens a run too: its finish leaves the run open for the first
        // real turn, which closes it.
        if (!manager->openRun(worker->id))
            manager->startRun(*session, worker->id, worker->executorKind(), worker->runtime,
                              upperID(randomUuid()), at);
    } else if (const auto* progress = kind.as<WorkerEventKind::Progress>()) {
        // A checkpoint needs a run that is already open; progress does not open one, and without
        // one the label is only missed with a debug line.
        if (!manager->appendWorkerCheckpoint(worker->id, QStringLiteral("progress"), progress->label, at))
            logNothing(QStringLiteral("no open run took the progress checkpoint"), worker->id, ofSession(*session));
    } else if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>()) {
        if (!ToolchainTurns::isToolchainFinish(finished->summary)) {
            const RunVerdict verdict = finished->success ? RunVerdict::succeeded() : RunVerdict::failed();
            // The summary is handed on as the error text of a failed turn; a successful turn
            // passes no error.
            const std::optional<QString> error = finished->success ? std::nullopt : finished->summary;
            if (!manager->finishWorkerRun(worker->id, verdict, std::nullopt, error, at))
                logNothing(QStringLiteral("no open run to finish"), worker->id, ofSession(*session));
        }
    } else if (const auto* failure = kind.as<WorkerEventKind::Error>(); failure && !ModelCallTrouble::isRetry(failure->message)) {
        // Reached only for an error that is not a retry of a model call. A retry leaves the run
        // open, because the turn is still going on.
        if (!manager->finishWorkerRun(worker->id, RunVerdict::failed(), std::nullopt, failure->message, at))
            logNothing(QStringLiteral("no open run to fail"), worker->id, ofSession(*session));
    }

    // Only a task taken up or closed calls for a registry sync. Progress, refusals, toolchain
    // turns and a task released to the queue answer false and stop here.
    if (!recordWorkTask(event, *session))
        co_return;
    IFleet& fleet = *m_deps.fleet;
    co_await fleet.syncRegistry(true);
}

// Keeps the worker's refusal mark and its work task in step with the event, and returns true only
// when a task was taken up or closed. A refused call sets the mark, a later successful call or a
// new turn clears it, and the finish reads and clears it. So a refused call followed by a finish
// that reports success closes the task as failed, while a refused call, a successful call and then
// that same finish close it as succeeded.
bool SupervisionService::recordWorkTask(const WorkerEvent& event, const WorkSessionID& session)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        return false;
    const WorkerEventKind& kind = event.kind;
    // A call refused (by the policy, by the user, or for want of an answer: "Approval reject: …",
    // "Approval rejected (expired): …") stays the turn's last until a later call runs.
    if (const auto* notice = kind.as<WorkerEventKind::Unknown>();
        notice && (notice->label.startsWith(u"auto-rejected") || notice->label.startsWith(u"Approval reject"))) {
        m_refusedLastCall.insert(event.workerID);
        return false;
    }
    // A tool that finished without success leaves the mark standing and falls through to the false
    // at the end.
    if (const auto* tool = kind.as<WorkerEventKind::ToolFinished>(); tool && tool->success) {
        m_refusedLastCall.remove(event.workerID);
        return false;
    }
    if (const auto* started = kind.as<WorkerEventKind::StartedTask>()) {
        // Cleared before the toolchain test, so an installation turn also wipes a mark left over
        // from the turn before.
        m_refusedLastCall.remove(event.workerID);
        if (ToolchainTurns::isToolchainStart(started->title))
            return false;
        const std::optional<WorkTask> task =
            manager->attributeWorkerReply(session, event.workerID, started->title, event.timestamp);
        if (!task) {
            logNothing(QStringLiteral("no task took the turn"), event.workerID, ofSession(session));
            return false;
        }
        // The total at the start is what the turn's cost is measured from. When there is no
        // reading now, an older one for the same task has to go, or the close would charge this
        // turn with cost run up before it began.
        if (const std::optional<double> cost = cumulativeCost(event.workerID))
            m_taskCostBaseline.insert(task->id, *cost);
        else
            m_taskCostBaseline.remove(task->id);
        return true;
    }
    if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>()) {
        if (ToolchainTurns::isToolchainFinish(finished->summary))
            return false;
        // `remove` answers whether the mark was set, so reading and clearing it are one step and
        // it cannot spill into the next turn.
        const bool refused = m_refusedLastCall.remove(event.workerID);
        return closeWorkerTask(event.workerID, finished->success && !refused, finished->summary, event.timestamp);
    }
    // A call the agent tries again is no end of the turn.
    if (const auto* failure = kind.as<WorkerEventKind::Error>(); failure && !ModelCallTrouble::isRetry(failure->message))
        return closeWorkerTask(event.workerID, false, failure->message, event.timestamp);
    return false;
}

// Ends the task running under the worker, whether for its own finish, its failure or a finding of
// the hygiene sweep, and works out the cost of the turn. True only when the session manager closed
// the task: no running task, a refused close and a task released to the queue all give false.
bool SupervisionService::closeWorkerTask(const WorkerID& worker, bool success, const std::optional<QString>& summary,
                                         Date at)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        return false;
    // Looked up first because the cost baseline is kept by task id, while `finishRunningTask`
    // below is told only the worker.
    const std::optional<WorkTask> running = manager->runningTaskOfWorker(worker);
    if (!running) {
        logNothing(QStringLiteral("no running task to close"), worker);
        return false;
    }
    const QString taskText = upperID(running->id.rawValue());

    // The user removed the worker while the task ran: it goes back to the queue, uncosted.
    if (m_deps.fleet->userTerminatedWorkers().remove(worker)) {
        m_taskCostBaseline.remove(running->id);
        if (!manager->setTaskStatus(running->id, WorkTaskStatus::queued, std::nullopt, at))
            logNothing(u"task " + taskText + u" was not found to release", worker);
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("task %1 released, not completed \u2014 its worker was torn down by the user").arg(taskText);
        // False although the task has changed: it was not closed, so `recordSessionRun` asks for
        // no registry sync.
        return false;
    }

    // The cost is the total now less the total at the start: 1.25 less 0.80 gives 0.45. If the
    // total began afresh, 0.10 against 0.80 would be negative and counts as 0. When either reading
    // is missing the cost stays absent, which is not the same as zero.
    std::optional<double> cost;
    const std::optional<double> current = cumulativeCost(worker);
    const auto baseline = m_taskCostBaseline.constFind(running->id);
    if (current && baseline != m_taskCostBaseline.cend()) {
        const double turn = *current - *baseline;
        // Both readings are finite, yet the difference of two huge ones can still overflow to
        // infinity; such a turn is left without a cost.
        if (std::isfinite(turn))
            cost = std::max(turn, 0.0);
    }
    // Dropped whether or not the close below succeeds, so that no later turn is measured from this
    // reading. `baseline` points into this map and must not be read from here on.
    m_taskCostBaseline.remove(running->id);

    if (!manager->finishRunningTask(worker, success, summary, cost, at)) {
        logNothing(u"task " + taskText + u" was not closed", worker);
        return false;
    }
    return true;
}

// --- Usage

QCoro::Task<void> SupervisionService::recordUsage(WorkerEvent event)
{
    const std::shared_ptr<IUsageLedger> ledger = m_deps.usageLedger.shared();
    if (!ledger->hasLedger())
        co_return;
    // An event that means nothing for a usage run gives no signal and ends here, before the worker
    // is looked up.
    std::optional<UsageRunSignal> signal = UsageLedgerRules::signal(event.kind);
    if (!signal)
        co_return;
    const std::optional<Worker> worker = listedWorker(event.workerID);
    if (!worker)
        co_return;
    std::optional<QString> modelID;
    // `usage` is read for an `observe` signal only, and relies on the rules having filled it for
    // that kind. Other signals are booked without a model.
    if (signal->kind == UsageRunSignal::Kind::observe)
        modelID = signal->usage->model;
    // Worked out before the await, so it names the task running now and not the one running when
    // the ledger has answered.
    UsageAttribution attribution = usageAttribution(*worker, modelID);
    UsageRunSignal booked = std::move(*signal);
    const WorkerID workerID = event.workerID;
    const Date at = event.timestamp;
    co_await ledger->apply(std::move(booked), workerID, std::move(attribution), at);
}

// Task and job come from whatever runs under the worker at this moment: once that task is closed,
// both are left empty, so the order of the usage step and the close matters.
UsageAttribution SupervisionService::usageAttribution(const Worker& worker,
                                                      const std::optional<QString>& modelID) const
{
    UsageAttribution attribution;
    attribution.sessionID = worker.sessionID();
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
        if (const std::optional<WorkTask> task = manager->runningTaskOfWorker(worker.id)) {
            attribution.taskID = task->id;
            attribution.jobID = task->jobID();
        }
    }
    attribution.solutionID = worker.solutionID();
    // The worker's own solution comes first; the session's is looked up only when the worker names
    // none.
    if (!attribution.solutionID && attribution.sessionID)
        attribution.solutionID = sessionSolutionID(*attribution.sessionID);
    attribution.provider = worker.provider;
    attribution.runtime = worker.runtime;
    attribution.modelID = modelID;
    return attribution;
}

std::optional<QString> SupervisionService::sessionSolutionID(const WorkSessionID& session) const
{
    const QList<WorkSession>& sessions = m_deps.fleet->workSessions();
    const auto found =
        std::find_if(sessions.begin(), sessions.end(), [&](const WorkSession& listed) { return listed.id == session; });
    if (found == sessions.end())
        return std::nullopt;
    return found->solutionID;
}

// --- Workspace leases

QCoro::Task<void> SupervisionService::renewWorkspaceLease(WorkerEvent event)
{
    // Only the worker is read from the event, so an event of any kind can renew the lease.
    co_await renewWorkspaceLease(event.workerID);
}

// Goes from the worker to its holder name, from that name to the session it holds, and then asks
// for a renewal at most once per `kLeaseRenewalInterval`. An answer without a lease means the
// workspace is no longer held: the entries of the worker and of the holder are dropped, and later
// events end at the first lookup.
QCoro::Task<void> SupervisionService::renewWorkspaceLease(WorkerID worker)
{
    const QPointer<SupervisionService> self(this);
    const auto holder = m_leaseHolderByWorker.constFind(worker);
    if (holder == m_leaseHolderByWorker.cend())
        co_return;
    // Copied out of the map, because the iterator may not be used after the await, when the map
    // may have changed.
    const QString holderName = *holder;
    // The launch notes are needed again after the await, so they are held through a guard that is
    // tested there before the edit.
    const GuardedPort<ILaunchNotes> launch(&*m_deps.launch);
    const auto held = launch->heldWorkspaceByName().constFind(holderName);
    if (held == launch->heldWorkspaceByName().cend())
        co_return;
    const WorkSessionID session = *held;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;

    // The interval runs on the continuous clock: a wall clock set back must not hold renewals
    // off until it catches up, or the lease would lapse meanwhile.
    const std::chrono::nanoseconds now = m_deps.basics.clock.continuousNow();
    const auto last = m_lastWorkspaceRenewal.constFind(worker);
    // A worker with no recorded renewal asks at once.
    if (last != m_lastWorkspaceRenewal.cend() && now - *last < kLeaseRenewalInterval)
        co_return;
    // Recorded before asking, so that events arriving meanwhile do not ask again.
    m_lastWorkspaceRenewal.insert(worker, now);
    // The lease itself is renewed with wall clock time; only the spacing of the requests uses the
    // continuous clock.
    const Date wallNow = m_deps.basics.clock.now();
    const std::optional<SessionLease> lease = co_await manager->renewLease(session, holderName, wallNow);
    // With a lease in the answer the worker is still the holder and the maps stay as they are.
    // `self` is tested as well because the lines below use members of the service.
    if (!self || lease)
        co_return;

    qCDebug(lcRuntime).noquote() << QStringLiteral("lease: %1 no longer holds the workspace of session %2 \u2014 "
                                                   "worker %3 is no lease holder now")
                                        .arg(loggable(holderName), upperID(session.rawValue()),
                                             upperID(worker.rawValue()));
    // Both entries go together: a renewal time left behind could hold off the first renewal if the
    // worker became a holder again.
    m_leaseHolderByWorker.remove(worker);
    m_lastWorkspaceRenewal.remove(worker);
    if (launch)
        launch->editHeldWorkspaceByName(
            [&](ILaunchNotes::HeldWorkspacesByName& byName) { byName.remove(holderName); });
}

// --- Host traffic

QCoro::Task<void> SupervisionService::noteHostTraffic(WorkerEvent event, Date at)
{
    // Stamps the traffic with the caller's `at`, not with the event's own timestamp, and finishes
    // without waiting for anything.
    noteHostTraffic(event.workerID, at);
    co_return;
}

// Word from a worker counts as a sign of life for the host it runs on. Nothing is recorded for a
// worker that is not listed or that names no runtime host.
void SupervisionService::noteHostTraffic(const WorkerID& worker, Date at)
{
    const std::optional<Worker> listed = listedWorker(worker);
    if (!listed)
        return;
    const std::optional<QString> host = listed->runtimeHostID();
    if (!host)
        return;
    m_deps.runtimeHosts->record(*host, RuntimeHostSignal::traffic(), at);
}

} // namespace quillmar::runtime
