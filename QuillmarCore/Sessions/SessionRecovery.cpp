/*
 * Sorts each open run into one of four actions by a fixed chain of tests, and builds those actions
 * through named factories that put a step or a reason into the same detail text. Nothing is
 * changed here; the result is only a list.
 */
#include "QuillmarCore/Sessions/SessionRecovery.h"

namespace quillmar::sessions::SessionRecovery {

Action Action::reattach(QString runID)
{
    return Action(Kind::reattach, std::move(runID), QString());
}

Action Action::rerunDeterministic(QString runID, QString fromStep)
{
    return Action(Kind::rerunDeterministic, std::move(runID), std::move(fromStep));
}

Action Action::needsYou(QString runID, QString reason)
{
    return Action(Kind::needsYou, std::move(runID), std::move(reason));
}

Action Action::finalizeOrphan(QString runID, QString reason)
{
    return Action(Kind::finalizeOrphan, std::move(runID), std::move(reason));
}

QList<Action> plan(const QList<SessionRun>& openRuns, const QSet<WorkSessionID>& liveSessions,
                   const QSet<WorkerID>& liveWorkers)
{
    QList<Action> actions;
    actions.reserve(openRuns.size());
    for (const SessionRun& run : openRuns) {
        // The order of the tests matters. A missing session outweighs a live worker, and a run
        // without a worker is closed even if it is deterministic. That second test also guards the
        // reading of `*run.workerID` below.
        if (!liveSessions.contains(run.sessionID)) {
            actions.append(Action::finalizeOrphan(run.id, kSessionGone.toString()));
        } else if (!run.workerID) {
            actions.append(Action::finalizeOrphan(run.id, kNeverBound.toString()));
        } else if (run.executorKind == ExecutorKind::deterministic) {
            // Deterministic work is replayed whether or not its worker came back.
            const std::optional<StepCheckpoint> last = run.lastStep();
            // A run whose last checkpoint is step "build" is replayed from "build" itself, not
            // from the step after it.
            actions.append(Action::rerunDeterministic(run.id, last ? last->step : kTriggerStep.toString()));
        } else if (liveWorkers.contains(*run.workerID)) {
            actions.append(Action::reattach(run.id));
        } else {
            actions.append(Action::needsYou(run.id, kRuntimeLost.toString()));
        }
    }
    return actions;
}

} // namespace quillmar::sessions::SessionRecovery
