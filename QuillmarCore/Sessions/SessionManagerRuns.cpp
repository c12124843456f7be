// Runs and their step checkpoints: starting, advancing and finishing the open runs the
// manager holds, each change written through (the run row, then the checkpoint row), and
// recovery decisions recorded on their runs after a restart.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Coding/Uuid.h"

#include <algorithm>

namespace quillmar::sessions {

namespace {

// Step names as they are stored in checkpoints. finishRunLocked adds the finished step as a run's
// last one; the recovery steps are appended by applyRecovery to runs that stay open. Renaming one
// would leave rows already stored under the old name.
constexpr QStringView kFinishedStep = u"finished";
constexpr QStringView kReattachedStep = u"recovery:reattached";
constexpr QStringView kReplayStep = u"recovery:replay";
constexpr QStringView kNeedsYouStep = u"recovery:needsYou";

// The pointer must hold an exception, since rethrowing a null one is undefined behaviour. Throwing
// it again is how the type of a captured exception can be told.
bool isCodingFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EncodingError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// -- Write-through

void SessionManager::queueRun(const SessionRun& run)
{
    // The write carries its own copy of the run, so steps added later do not alter a state already
    // queued.
    PendingWrite write;
    write.kind = PendingWrite::Kind::run;
    write.run = run;
    queueWrite(std::move(write));
}

void SessionManager::queueCheckpoint(const SessionRun& run, const StepCheckpoint& checkpoint)
{
    PendingWrite write;
    write.kind = PendingWrite::Kind::checkpoint;
    write.run = run;
    // The row needs the run's session and id only.
    write.run.steps.clear();
    write.checkpoint = checkpoint;
    // One counter serves all runs, so the numbers give the overall order in which checkpoints were
    // queued. recordRunOutcome sorts failed ones by it.
    write.checkpointOrder = ++m_checkpointsQueued;
    queueWrite(std::move(write));
}

// Puts failed writes back into the outbox for another try, runs ahead of checkpoints so that a
// run's row precedes its steps. It takes no lock although it reads m_runs, which the run
// operations guard with m_mutex, so the caller has to hold it.
void SessionManager::requeueDirtyRuns()
{
    for (auto it = m_dirtyRuns.cbegin(); it != m_dirtyRuns.cend(); ++it) {
        PendingWrite write;
        write.kind = PendingWrite::Kind::run;
        // An open run is written as it is now; a finished one as it was finished.
        const auto open = m_runs.constFind(it.key());
        // A run whose write failed at two steps and which has gained a third since goes out with
        // three.
        write.run = open != m_runs.cend() ? *open : it.value();
        m_outbox.push_back(std::move(write));
    }
    // Emptied once everything is requeued; a write that fails again comes back through
    // recordRunOutcome.
    m_dirtyRuns.clear();
    for (PendingWrite& write : m_dirtyCheckpoints)
        m_outbox.push_back(std::move(write));
    m_dirtyCheckpoints.clear();
}

// Decides what becomes of a run or checkpoint write that failed: it is set aside for
// requeueDirtyRuns or given up with a log line. It reads m_runs without locking, so it too depends
// on the caller holding m_mutex.
void SessionManager::recordRunOutcome(const PendingWrite& what, const QString& reason, const std::exception_ptr& error)
{
    if (what.kind == PendingWrite::Kind::checkpoint) {
        qCCritical(lcSessionManager).noquote()
            << "store: checkpoint" << what.checkpoint.step << "of run" << what.run.id << "not saved:" << reason;
        // A retry of an earlier checkpoint can fail after a later one that was queued while it
        // was still being written: each waits in the order it was made, so that the steps are
        // stored in their order once the store takes them again.
        const auto later = std::upper_bound(
            m_dirtyCheckpoints.begin(), m_dirtyCheckpoints.end(), what.checkpointOrder,
            [](quint64 order, const PendingWrite& waiting) { return order < waiting.checkpointOrder; });
        // With 4 and 9 waiting, a failed 7 goes in between them. The binary search needs the list
        // sorted by checkpointOrder, and inserting at this place keeps it so.
        m_dirtyCheckpoints.insert(later, what);
        return;
    }
    if (isCodingFailure(error)) {
        // Writing it again would fail the same way.
        qCCritical(lcSessionManager).noquote()
            << "store: run" << what.run.id << "cannot be coded, not saved:" << reason;
        return;
    }
    qCCritical(lcSessionManager).noquote() << "store: run" << what.run.id << "not saved:" << reason;
    // The map holds one entry per run id, so repeated failures of a run do not pile up. An open
    // run is kept as it stands now, which may be further on than the write that failed.
    const auto open = m_runs.constFind(what.run.id);
    if (open != m_runs.cend())
        m_dirtyRuns.insert(what.run.id, *open);
    else if (!what.run.isOpen())
        m_dirtyRuns.insert(what.run.id, what.run);
    // An open state of a run finished since is covered by the write that finished it.
}

// Sets the session's updatedAt, so that starting or finishing a run counts as a change of its
// session. A session that is not held is skipped, and the run change goes on without it.
void SessionManager::touchSessionLocked(const WorkSessionID& id, Date now)
{
    const auto found = m_sessions.constFind(id);
    if (found == m_sessions.cend())
        return;
    WorkSession session = *found;
    session.updatedAt = now;
    keepSession(session);
    PendingWrite write;
    write.sessions = {session};
    queueWrite(std::move(write));
}

// Returns the id as a copy, which stays usable after finishRunLocked has removed the binding.
// Whether m_runs still holds the run is not checked here; the Locked methods that take the id look
// it up themselves.
std::optional<QString> SessionManager::boundRunLocked(const WorkerID& workerID) const
{
    const auto bound = m_openRunByWorker.constFind(workerID);
    if (bound == m_openRunByWorker.cend())
        return std::nullopt;
    return *bound;
}

// -- Under the lock

SessionRun SessionManager::startRunLocked(const WorkSessionID& sessionID, const std::optional<WorkerID>& workerID,
                                          ExecutorKind executorKind, const QString& runtime, const QString& runID,
                                          Date now)
{
    SessionRun run;
    run.id = runID;
    run.sessionID = sessionID;
    run.workerID = workerID;
    run.executorKind = executorKind;
    run.runtime = runtime;
    run.startedAt = now;
    // Each run begins with the trigger step, stamped with the start time and without a note, so
    // steps.last() below has an element to refer to.
    run.steps = {StepCheckpoint{SessionRecovery::kTriggerStep.toString(), now, std::nullopt}};
    // A run already held under this id would be replaced, so the caller has to pass a new one.
    m_runs.insert(runID, run);
    // A run the worker was bound to before stays open, unbound.
    if (workerID)
        m_openRunByWorker.insert(*workerID, runID);
    // The run row is queued ahead of the checkpoint that refers to it; appending and finishing
    // keep the same order.
    queueRun(run);
    queueCheckpoint(run, run.steps.last());
    touchSessionLocked(sessionID, now);
    return run;
}

std::optional<SessionRun> SessionManager::appendCheckpointLocked(const QString& runID, const QString& step,
                                                                 const std::optional<QString>& note, Date now)
{
    // Changes the held run in place and queues a copy. A run that is finished or unknown gives no
    // answer and no write. The session's updatedAt stays as it is, unlike at the start and finish
    // of a run.
    const auto found = m_runs.find(runID);
    if (found == m_runs.end())
        return std::nullopt;
    found->steps.append(StepCheckpoint{step, now, note});
    const SessionRun run = *found;
    queueRun(run);
    queueCheckpoint(run, run.steps.last());
    return run;
}

std::optional<SessionRun> SessionManager::finishRunLocked(const QString& runID, const RunVerdict& verdict,
                                                          const std::optional<double>& costUSD,
                                                          const std::optional<QString>& error, Date now)
{
    const auto found = m_runs.constFind(runID);
    if (found == m_runs.cend())
        return std::nullopt;
    // Completes a copy and then drops the run from memory, so a second finish of the same id finds
    // nothing and answers empty. The cost is set, not added up, and the error is stored twice: on
    // the run and as the note of its last checkpoint.
    SessionRun run = *found;
    run.finishedAt = now;
    run.verdict = verdict;
    run.costUSD = costUSD;
    run.error = error;
    run.steps.append(StepCheckpoint{kFinishedStep.toString(), now, error});
    queueRun(run);
    queueCheckpoint(run, run.steps.last());
    // From here on the run no longer counts as open. If its queued write fails, recordRunOutcome
    // finds no open run and keeps the finished state carried by the write itself.
    m_runs.remove(runID);
    if (run.workerID) {
        // A binding to a later run of the worker stays.
        const auto bound = m_openRunByWorker.constFind(*run.workerID);
        // A worker that started r1 and then r2 is bound to r2, and finishing r1 must not cut that
        // tie.
        if (bound != m_openRunByWorker.cend() && *bound == runID)
            m_openRunByWorker.remove(*run.workerID);
    }
    touchSessionLocked(run.sessionID, now);
    return run;
}

// -- Operations

std::optional<SessionRun> SessionManager::changeRuns(const std::function<std::optional<SessionRun>()>& change)
{
    // Runs the change with m_mutex held and submits the queue after releasing it. The change may
    // therefore use the Locked helpers but not the public operations, which would take the lock
    // again. The queue is submitted even when the change found no run.
    std::optional<SessionRun> run;
    {
        std::lock_guard lock(m_mutex);
        run = change();
    }
    submitQueued();
    return run;
}

SessionRun SessionManager::startRun(const WorkSessionID& sessionID, const std::optional<WorkerID>& workerID,
                                    ExecutorKind executorKind, const QString& runtime, const QString& runID, Date now)
{
    // The optional can be dereferenced without a test because startRunLocked returns a run on
    // every path.
    return *changeRuns([&] { return startRunLocked(sessionID, workerID, executorKind, runtime, runID, now); });
}

std::optional<SessionRun> SessionManager::appendCheckpoint(const QString& runID, const QString& step,
                                                           const std::optional<QString>& note, Date now)
{
    return changeRuns([&] { return appendCheckpointLocked(runID, step, note, now); });
}

std::optional<SessionRun> SessionManager::appendWorkerCheckpoint(const WorkerID& workerID, const QString& step,
                                                                 const std::optional<QString>& note, Date now)
{
    return changeRuns([&]() -> std::optional<SessionRun> {
        // The lookup and the append share one lock, so another start cannot rebind the worker in
        // between.
        const std::optional<QString> runID = boundRunLocked(workerID);
        if (!runID)
            return std::nullopt;
        return appendCheckpointLocked(*runID, step, note, now);
    });
}

// Records a step for a worker whether or not it has a run. With a binding the step goes to that
// run, which stays open. Without one, a run is started, given the step and finished at once, so it
// ends with three checkpoints: the trigger, the step and the finish, all stamped with the same
// time.
std::optional<SessionRun> SessionManager::recordWorkerStep(const WorkerID& workerID, const WorkSessionID& sessionID,
                                                           const QString& step, const std::optional<QString>& note,
                                                           const QString& runtime, Date now)
{
    return changeRuns([&] {
        // A binding whose run is gone answers nothing and creates no run.
        if (const std::optional<QString> bound = boundRunLocked(workerID))
            return appendCheckpointLocked(*bound, step, note, now);
        const QString runID = uuidText(randomUuid());
        // All three calls happen under one lock, so allRuns does not show this short run, and the
        // binding made by the start is gone again when the finish returns.
        startRunLocked(sessionID, workerID, ExecutorKind::deterministic, runtime, runID, now);
        appendCheckpointLocked(runID, step, note, now);
        return finishRunLocked(runID, RunVerdict::succeeded(), std::nullopt, std::nullopt, now);
    });
}

std::optional<SessionRun> SessionManager::finishRun(const QString& runID, const RunVerdict& verdict,
                                                    const std::optional<double>& costUSD,
                                                    const std::optional<QString>& error, Date now)
{
    return changeRuns([&] { return finishRunLocked(runID, verdict, costUSD, error, now); });
}

std::optional<SessionRun> SessionManager::finishWorkerRun(const WorkerID& workerID, const RunVerdict& verdict,
                                                          const std::optional<double>& costUSD,
                                                          const std::optional<QString>& error, Date now)
{
    return changeRuns([&]() -> std::optional<SessionRun> {
        const std::optional<QString> runID = boundRunLocked(workerID);
        if (!runID)
            return std::nullopt;
        // This removes the binding as well, so a repeated call answers nothing until the worker
        // has a new run.
        return finishRunLocked(*runID, verdict, costUSD, error, now);
    });
}

// Records a recovery decision on the run it concerns. An orphan is closed as cancelled; the other
// kinds append a checkpoint and leave the run open. The answers are dropped, so an id that is not
// among the open runs is passed over silently.
void SessionManager::applyRecovery(const SessionRecovery::Action& action, Date now)
{
    using Kind = SessionRecovery::Action::Kind;
    switch (action.kind()) {
    case Kind::reattach:
        appendCheckpoint(action.runID(), kReattachedStep.toString(), std::nullopt, now);
        break;
    case Kind::rerunDeterministic:
        // The note names the step to replay from: a fromStep of "build" is stored as "from build".
        appendCheckpoint(action.runID(), kReplayStep.toString(), QStringLiteral("from ") + action.fromStep(), now);
        break;
    case Kind::needsYou:
        appendCheckpoint(action.runID(), kNeedsYouStep.toString(), action.reason(), now);
        break;
    case Kind::finalizeOrphan:
        // No cost is recorded. The reason becomes the run's error and, through finishRunLocked,
        // the note of its finished checkpoint.
        finishRun(action.runID(), RunVerdict::cancelled(), std::nullopt, action.reason(), now);
        break;
    }
}

} // namespace quillmar::sessions
