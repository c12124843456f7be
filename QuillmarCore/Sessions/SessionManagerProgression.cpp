// A plan's steps move on: a worker's running step closes as done or failed, a step that
// cannot run fails, and each closing completes or stops the tasks above it. Also the files
// a step delivered.

#include "QuillmarCore/Sessions/SessionManager.h"

namespace quillmar::sessions {

// Closes the task the worker is running and moves the tasks above it on under one lock, so nobody
// who takes the lock sees the step closed and its goal not yet updated. Answers nothing when the
// worker has no running task.
std::optional<WorkTask> SessionManager::finishRunningTask(const WorkerID& worker, bool succeeded,
                                                          const std::optional<QString>& error,
                                                          const std::optional<double>& cost, Date at)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        result = runningTaskOfWorkerLocked(worker);
        if (!result)
            return std::nullopt;
        result->status = succeeded ? WorkTaskStatus::done : WorkTaskStatus::failed;
        // Success also clears an error the task had from before; an error passed along with
        // success is ignored.
        result->error = succeeded ? std::nullopt : error;
        // The cost adds to what the task already carries: 0.40 and 0.10 give 0.50, and a task
        // without a cost starts from 0. An absent cost leaves the field as it is.
        if (cost)
            result->costUSD = result->costUSD.value_or(0) + *cost;
        result->updatedAt = at;
        // Has to come before the roll-up, which reads the steps back from m_tasks and would
        // otherwise still find this one running.
        writeTaskLocked(*result, at);
        rollUpFinishedStepLocked(*result, at);
    }
    submitQueued();
    return result;
}

std::optional<WorkTask> SessionManager::failTask(const WorkTaskID& id, const QString& reason, Date at)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_tasks.constFind(id);
        if (found == m_tasks.cend())
            return std::nullopt;
        result = *found;
        // A task already closed comes back unchanged and nothing is written. A filled answer
        // therefore does not prove that the task failed; its status tells.
        if (isTerminal(result->status))
            return result;
        result->status = WorkTaskStatus::failed;
        result->error = reason;
        result->updatedAt = at;
        writeTaskLocked(*result, at);
        rollUpFinishedStepLocked(*result, at);
    }
    submitQueued();
    return result;
}

// Climbs the parent links from a closed step. A parent changes only when all its steps are
// terminal: done and cancelled together give done, cancelled alone gives cancelled, and one failed
// step among done ones gives waiting. A parent that is not held, already terminal or still
// planning ends the climb.
void SessionManager::rollUpFinishedStepLocked(const WorkTask& task, Date at)
{
    std::optional<WorkTaskID> parentID = task.parentID;
    // The level limit ends the loop even if parent links were to form a circle.
    for (int level = 0; parentID && level < kRollUpLevels; ++level) {
        const auto found = m_tasks.constFind(*parentID);
        if (found == m_tasks.cend() || isTerminal(found->status) || found->status == WorkTaskStatus::planning)
            return;
        WorkTask parent = *found;
        // The steps are found by their parent link; runs of a recurring task are not its steps.
        bool any = false;
        bool anyFailed = false;
        bool allCancelled = true;
        for (const WorkTaskID& id : m_taskIDsBySession.value(parent.sessionID)) {
            // Dereferenced without a test for the end, so each id listed in m_taskIDsBySession
            // must have its task in m_tasks.
            const WorkTask& child = *m_tasks.constFind(id);
            if (child.parentID != parent.id || child.runOf)
                continue;
            if (!isTerminal(child.status))
                return;
            any = true;
            anyFailed = anyFailed || child.status == WorkTaskStatus::failed;
            allCancelled = allCancelled && child.status == WorkTaskStatus::cancelled;
        }
        // With no step counted, allCancelled would still be true and the parent would be
        // cancelled.
        if (!any)
            return;
        if (anyFailed) {
            parent.status = WorkTaskStatus::waiting;
            // An error the parent already has is kept. reopenStoppedGoalsLocked goes by this exact
            // sentence, so a parent waiting with another error is not reopened by it.
            if (!parent.error)
                parent.error = kStepFailedSentence;
        } else {
            parent.status = allCancelled ? WorkTaskStatus::cancelled : WorkTaskStatus::done;
        }
        writeTaskLocked(parent, at);
        parentID = parent.parentID;
    }
}

// Undoes the stop made by rollUpFinishedStepLocked: a goal runs again once none of its steps is
// failed. The step must already have left the failed status in m_tasks, or the search below finds
// it and returns. Reopened goals are added to changed for the caller.
void SessionManager::reopenStoppedGoalsLocked(const WorkTask& step, Date at, QList<WorkTask>& changed)
{
    std::optional<WorkTaskID> parentID = step.parentID;
    for (int level = 0; parentID && level < kRollUpLevels; ++level) {
        const auto found = m_tasks.constFind(*parentID);
        if (found == m_tasks.cend() || found->status != WorkTaskStatus::waiting || found->error != kStepFailedSentence)
            return;
        for (const WorkTaskID& id : m_taskIDsBySession.value(found->sessionID)) {
            const WorkTask& child = *m_tasks.constFind(id);
            if (child.parentID == found->id && !child.runOf && child.status == WorkTaskStatus::failed)
                return;
        }
        // Copied out before keepTask, because found may no longer be valid once the task has been
        // put back.
        WorkTask goal = *found;
        goal.status = WorkTaskStatus::running;
        goal.error.reset();
        goal.updatedAt = at;
        keepTask(goal);
        changed.append(goal);
        parentID = goal.parentID;
    }
}

std::optional<WorkTask> SessionManager::addWorkerArtifacts(const QList<QString>& paths, const WorkerID& worker,
                                                           Date at)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        // The newest task counts whatever its status, so files reported after a step has closed
        // still land on it.
        result = newestTaskLocked([&](const WorkTask& task) { return task.workerID == worker; });
        if (!result)
            return std::nullopt;
        // Checked against what the task held before, so a new path given twice comes twice.
        const QList<QString> before = result->artifacts;
        bool added = false;
        for (const QString& path : paths) {
            // With a already held and the paths a, b, b and an empty one, the list ends as a, b,
            // b.
            if (path.isEmpty() || before.contains(path))
                continue;
            result->artifacts.append(path);
            added = true;
        }
        // Nothing new means no write and no answer, the same as for a worker without a task.
        if (!added)
            return std::nullopt;
        writeTaskLocked(*result, at);
        result->updatedAt = at;
    }
    submitQueued();
    return result;
}

} // namespace quillmar::sessions
