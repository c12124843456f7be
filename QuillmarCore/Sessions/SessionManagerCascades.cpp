// Status changes with the cancel cascade, refusals recorded on tasks, tracker changes,
// sibling order and the deletion of a task with its subtree.

#include "QuillmarCore/Sessions/SessionManager.h"

namespace quillmar::sessions {

// Changes tasks in memory under m_mutex, queues the matching writes and refreshes the session's
// planned steps, with the queue submitted after the lock is released. Most edits touch one task,
// but a cancellation spreads to the unfinished tasks below it and a deletion takes the whole
// subtree. A refusal is recorded as a status change whose error text is the refusal's sentence, so
// it follows the same path as any other status change. Iterators into m_tasks are not reused after
// a change to the map; the code works on copies or looks the task up again.
void SessionManager::writeTaskLocked(WorkTask task, Date at)
{
    task.updatedAt = at;
    keepTask(task);
    PendingWrite write;
    write.kind = PendingWrite::Kind::tasks;
    write.tasks = {task};
    queueWrite(std::move(write));
    refreshPlannedStepsLocked(task.sessionID, at);
}

std::optional<WorkTask> SessionManager::setTaskStatusLocked(const WorkTaskID& id, WorkTaskStatus status,
                                                            const std::optional<QString>& error, Date at)
{
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return std::nullopt;
    // Both have to match for the call to do nothing, so waiting with a new error text is still
    // written. Cancelling a task again with the same error stops here and does not repeat the
    // cascade.
    if (found->status == status && found->error == error)
        return *found;
    WorkTask task = *found;
    const WorkTaskStatus before = task.status;
    task.status = status;
    task.error = error;
    task.updatedAt = at;
    keepTask(task);
    PendingWrite write;
    write.kind = PendingWrite::Kind::tasks;
    write.tasks = {task};
    // Needs the status from before the change, as task already holds the new one. The call is
    // handed the batch being built, before it is queued.
    if (before == WorkTaskStatus::failed && (isPending(status) || isRunning(status)))
        reopenStoppedGoalsLocked(task, at, write.tasks);
    if (status == WorkTaskStatus::cancelled) {
        // Finished tasks below keep their status, but the walk goes on below them.
        for (const WorkTask& below : sessionTreeLocked(task.sessionID).descendants(task)) {
            if (isTerminal(below.status))
                continue;
            // Only the status and stamp change. The error passed in goes to the cancelled task
            // itself, while tasks below keep the text they had.
            WorkTask cancelled = below;
            cancelled.status = WorkTaskStatus::cancelled;
            cancelled.updatedAt = at;
            keepTask(cancelled);
            write.tasks.append(cancelled);
        }
    }
    // Queued after the cascade, so the task and everything cancelled with it go out in one write.
    queueWrite(std::move(write));
    refreshPlannedStepsLocked(task.sessionID, at);
    return task;
}

std::optional<WorkTask> SessionManager::setTaskStatus(const WorkTaskID& id, WorkTaskStatus status,
                                                      const std::optional<QString>& error, Date at)
{
    return writing([&] { return setTaskStatusLocked(id, status, error, at); });
}

// The sentence is returned even when the task does not exist, so a caller can report it either
// way. Recording the same refusal twice changes nothing the second time, since status and error
// already match.
QString SessionManager::recordRefusalLocked(const WorkTaskID& id, const tasks::TaskRefusal& refusal, Date at)
{
    const QString sentence = refusal.sentence();
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return sentence;
    // A tracker-owned plan keeps its status: the edit is simply not made.
    const WorkTaskStatus status = refusal.isTrackerOwned() ? found->status : WorkTaskStatus::waiting;
    // The new status was read from found above because updateTaskLocked may change the map and
    // leave the iterator invalid. The status call below looks the task up again and so keeps the
    // cleared note.
    if (refusal.isScheduledWorkerFailure() && found->runtimeNote())
        updateTaskLocked(id, at, [](WorkTask& task) { task.setRuntimeNote(std::nullopt); });
    setTaskStatusLocked(id, status, sentence, at);
    return sentence;
}

QString SessionManager::recordRefusal(const WorkTaskID& id, const tasks::TaskRefusal& refusal, Date at)
{
    return writing([&] { return recordRefusalLocked(id, refusal, at); });
}

// Yields one entry per change that took effect, in the order given, so a task named by two changes
// appears twice.
QList<WorkTask> SessionManager::applyTrackerChanges(const QList<tasks::TrackerChange>& changes, Date at)
{
    QList<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        for (const tasks::TrackerChange& change : changes) {
            std::optional<WorkTask> changed;
            // The name goes first, so the task returned by the status step already carries it.
            // That holds even if the status is the same as before, because setTaskStatusLocked
            // then returns the stored task.
            if (change.newName)
                changed = updateTaskLocked(change.taskID, at, [&](WorkTask& task) { task.name = *change.newName; });
            // A tracker status also clears the error text the task carried.
            if (change.newStatus)
                changed = setTaskStatusLocked(change.taskID, *change.newStatus, std::nullopt, at);
            if (changed)
                result.append(*changed);
        }
    }
    submitQueued();
    return result;
}

// Children are ordered by the parent's children list, roots by their sortIndex, hence the two ways
// of storing the result. Returned are the tasks that were rewritten: the parent in the first case,
// the moved roots in the second.
QList<WorkTask> SessionManager::reorderTasks(const WorkSessionID& sessionID, const std::optional<WorkTaskID>& parentID,
                                             const QList<WorkTaskID>& order, Date at)
{
    QList<WorkTask> changed;
    {
        std::lock_guard lock(m_mutex);
        QList<WorkTaskID> current;
        std::optional<WorkTask> parent;
        if (parentID) {
            const auto found = m_tasks.constFind(*parentID);
            if (found != m_tasks.cend() && found->sessionID == sessionID) {
                parent = *found;
                current = parent->children;
            }
        } else {
            for (const WorkTask& root : sessionTreeLocked(sessionID).roots(sessionID))
                current.append(root.id);
        }
        // Covers a missing parent, a parent from another session and one without children. Nothing
        // has been queued yet, so returning without submitQueued loses nothing.
        if (current.isEmpty())
            return changed;

        // The requested order may be incomplete or out of date. Unknown ids and repeats are
        // dropped, and siblings it does not name follow in their current order: with A, B, C, D
        // stored, a request of C, X, A, C gives C, A, B, D.
        const QSet<WorkTaskID> siblings(current.cbegin(), current.cend());
        QSet<WorkTaskID> named;
        QList<WorkTaskID> next;
        for (const WorkTaskID& id : order) {
            if (siblings.contains(id) && !named.contains(id)) {
                named.insert(id);
                next.append(id);
            }
        }
        for (const WorkTaskID& id : std::as_const(current))
            if (!named.contains(id))
                next.append(id);
        if (next == current)
            return changed;

        if (parent) {
            parent->children = next;
            writeTaskLocked(*parent, at);
            changed.append(m_tasks.value(parent->id));
        } else {
            for (qsizetype position = 0; position < next.size(); ++position) {
                const auto found = m_tasks.constFind(next[position]);
                // Roots already at their place are not rewritten. If A, B, C hold 0, 1, 2 and the
                // new order is A, C, B, then C gets 1, B gets 2 and A stays as it is.
                if (found == m_tasks.cend() || found->sortIndex == position)
                    continue;
                WorkTask task = *found;
                task.sortIndex = position;
                task.updatedAt = at;
                keepTask(task);
                changed.append(task);
            }
            if (!changed.isEmpty()) {
                PendingWrite write;
                write.kind = PendingWrite::Kind::tasks;
                write.tasks = changed;
                queueWrite(std::move(write));
            }
            refreshPlannedStepsLocked(sessionID, at);
        }
    }
    submitQueued();
    return changed;
}

QList<WorkTaskID> SessionManager::deleteTask(const WorkTaskID& id, Date at)
{
    QList<WorkTaskID> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_tasks.constFind(id);
        if (found == m_tasks.cend())
            return removed;
        // A copy, because removing the entry below invalidates found while the session and parent
        // ids are still needed.
        const WorkTask task = *found;
        removed.append(id);
        // Collected before the removal, while the tree can still be built from the stored tasks.
        for (const WorkTask& below : sessionTreeLocked(task.sessionID).descendants(task))
            removed.append(below.id);

        auto sessionIDs = m_taskIDsBySession.find(task.sessionID);
        for (const WorkTaskID& removedID : std::as_const(removed)) {
            // Has to run before the removal, since it is given a pointer to the entry in m_tasks.
            if (const auto gone = m_tasks.constFind(removedID); gone != m_tasks.cend())
                noteTaskChangeLocked(&*gone, nullptr);
            m_tasks.remove(removedID);
            m_dirtyTasks.remove(removedID);
            if (sessionIDs != m_taskIDsBySession.end())
                sessionIDs->remove(removedID);
        }
        // A session whose last task is gone leaves no empty set behind in the index.
        if (sessionIDs != m_taskIDsBySession.end() && sessionIDs->isEmpty())
            m_taskIDsBySession.erase(sessionIDs);

        // One deletion names the whole subtree and is queued ahead of the parent's write.
        PendingWrite deletion;
        deletion.kind = PendingWrite::Kind::taskDeletion;
        deletion.deletedTaskIDs = removed;
        queueWrite(std::move(deletion));

        // The parent is stamped also when its list did not hold the id.
        const auto parent = task.parentID ? m_tasks.constFind(*task.parentID) : m_tasks.cend();
        if (parent != m_tasks.cend()) {
            WorkTask changedParent = *parent;
            changedParent.children.removeAll(id);
            writeTaskLocked(changedParent, at);
        }
        // Needed for a deleted root, or a task whose parent is not stored, where writeTaskLocked
        // has not run and nothing else here has refreshed the planned steps.
        refreshPlannedStepsLocked(task.sessionID, at);
    }
    submitQueued();
    return removed;
}

} // namespace quillmar::sessions
