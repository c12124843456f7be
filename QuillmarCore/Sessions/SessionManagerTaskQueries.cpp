// Task queries for the session views, the phone snapshot, crews and planners, and the
// setters that check or normalise before the common update runs.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::sessions {

namespace {

// One fixed spelling, upper case without braces, so that comparing two ids as text gives the same
// order wherever runHistory does it.
QString idText(const WorkTaskID& id)
{
    return id.rawValue().toString(QUuid::WithoutBraces).toUpper();
}

bool isQueuedSquadMember(const WorkTask& task)
{
    return task.status == WorkTaskStatus::queued && !task.workerID && tasks::SquadTaskKey::hasRole(task);
}

// The newest `limit` of `runs`, newest first.
QList<WorkTask> newestRuns(QList<WorkTask> runs, qsizetype limit)
{
    // Keeps the count within the list: with 4 runs, a limit of 10 keeps 4 and a limit of -3 keeps
    // none. Only the kept front is sorted, which spares ordering a long history for a short page.
    const qsizetype kept = std::clamp<qsizetype>(limit, 0, runs.size());
    std::partial_sort(runs.begin(), runs.begin() + kept, runs.end(), WorkTask::newestFirst);
    runs.resize(kept);
    return runs;
}

} // namespace

QList<WorkTask> SessionManager::allTasks() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.values();
}

QList<WorkTask> SessionManager::sessionTasks(const WorkSessionID& sessionID) const
{
    QList<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        const auto ids = m_taskIDsBySession.constFind(sessionID);
        if (ids == m_taskIDsBySession.cend())
            return result;
        result.reserve(ids->size());
        for (const WorkTaskID& id : *ids)
            result.append(m_tasks.value(id));
    }
    // The sort works on copies, so it can run after the lock is released. It is needed because the
    // id index gives no creation order.
    std::sort(result.begin(), result.end(), taskCreationThenIDOrder);
    return result;
}

QHash<WorkTaskID, WorkTask> SessionManager::taskIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks;
}

// All ordinary tasks of the owner's sessions are returned, but runs are limited per recurring
// task: with a runLimit of 5, tasks having 8 and 3 runs contribute 5 and 3. The list as a whole is
// not sorted.
QList<WorkTask> SessionManager::ownedTasks(const DeviceID& owner, qsizetype runLimit) const
{
    QList<WorkTask> plain;
    QHash<WorkTaskID, QList<WorkTask>> runsByTask;
    {
        std::lock_guard lock(m_mutex);
        for (const WorkSession& session : m_sessions) {
            if (session.owner != owner)
                continue;
            for (const WorkTaskID& id : m_taskIDsBySession.value(session.id)) {
                // Dereferenced without a test for the end, which relies on each id in
                // m_taskIDsBySession having its task in m_tasks. Code that removes a task must
                // take its id out of both under the same lock.
                const WorkTask& task = *m_tasks.constFind(id);
                if (task.runOf)
                    runsByTask[*task.runOf].append(task);
                else
                    plain.append(task);
            }
        }
    }
    for (auto it = runsByTask.cbegin(); it != runsByTask.cend(); ++it)
        plain.append(newestRuns(it.value(), runLimit));
    return plain;
}

// Pages back through the runs of one recurring task, newest first. The time and id of the last run
// received serve as the cursor for the next page; without a time the page starts at the newest
// run.
SessionManager::RunHistoryPage SessionManager::runHistory(const WorkTaskID& recurringID,
                                                          const std::optional<Date>& beforeTime,
                                                          const std::optional<WorkTaskID>& beforeTaskID,
                                                          qsizetype limit) const
{
    QList<WorkTask> runs;
    {
        std::lock_guard lock(m_mutex);
        for (const WorkTask& task : m_tasks)
            if (task.runOf == recurringID)
                runs.append(task);
    }
    if (beforeTime) {
        const QString beforeID = beforeTaskID ? idText(*beforeTaskID) : QString();
        runs.removeIf([&](const WorkTask& run) {
            const Date key = run.timelineDate();
            if (key < *beforeTime)
                return false;
            // Runs at exactly the cursor's time are split by id: with the cursor at 10:00 and id
            // C, a 10:00 run A stays while C and D go. Without a cursor id, all runs at that time
            // are dropped.
            return !(key == *beforeTime && beforeTaskID && idText(run.id) < beforeID);
        });
    }
    // Counted before the runs are moved into newestRuns. It decides whether more follow: 12
    // remaining with a page of 5 says yes, 5 remaining says no.
    const qsizetype remaining = runs.size();
    const qsizetype pageSize = std::max<qsizetype>(limit, 0);
    return {newestRuns(std::move(runs), pageSize), pageSize < remaining};
}

QList<WorkTask> SessionManager::dispatchableTasks(const WorkSessionID& sessionID) const
{
    // sessionTasks takes the lock itself, so this method must not hold it. The filter then works
    // on copies and keeps the creation order.
    QList<WorkTask> result = sessionTasks(sessionID);
    result.removeIf([](const WorkTask& task) {
        return task.status != WorkTaskStatus::queued || !task.executor || !task.executor->asAgent() || task.workerID;
    });
    return result;
}

// Returns only the children that carry a squad role, in the order of the parent's own list.
QList<WorkTask> SessionManager::childTasks(const WorkTaskID& id) const
{
    QList<WorkTask> result;
    std::lock_guard lock(m_mutex);
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return result;
    for (const WorkTaskID& childID : found->children) {
        const auto child = m_tasks.constFind(childID);
        if (child != m_tasks.cend() && tasks::SquadTaskKey::hasRole(*child))
            result.append(*child);
    }
    return result;
}

// Orders the queued members by their parents' creation and, under one parent, by its list of
// children. Members that no found parent lists come last, by id. That includes runs of a recurring
// task, which keep a parentID without being among the parent's children.
QList<WorkTask> SessionManager::queuedSquadSteps(const WorkSessionID& sessionID) const
{
    QList<WorkTask> result;
    std::lock_guard lock(m_mutex);
    QHash<WorkTaskID, WorkTask> members;
    QSet<WorkTaskID> parentIDs;
    for (const WorkTaskID& id : m_taskIDsBySession.value(sessionID)) {
        const WorkTask& task = *m_tasks.constFind(id);
        if (!isQueuedSquadMember(task))
            continue;
        members.insert(task.id, task);
        if (task.parentID)
            parentIDs.insert(*task.parentID);
    }
    QList<WorkTask> parents;
    for (const WorkTaskID& id : std::as_const(parentIDs)) {
        const auto parent = m_tasks.constFind(id);
        if (parent != m_tasks.cend())
            parents.append(*parent);
    }
    std::sort(parents.begin(), parents.end(), taskCreationThenIDOrder);
    for (const WorkTask& parent : std::as_const(parents)) {
        for (const WorkTaskID& childID : parent.children) {
            const auto member = members.constFind(childID);
            if (member == members.cend())
                continue;
            result.append(*member);
            // A member placed under its parent is taken out, so what is left in members is exactly
            // the rest to append and nothing appears twice.
            members.erase(member);
        }
    }
    QList<WorkTask> rest = members.values();
    std::sort(rest.begin(), rest.end(), taskIDOrder);
    result.append(rest);
    return result;
}

QList<WorkSessionID> SessionManager::sessionsWithQueuedSquadSteps() const
{
    QSet<WorkSessionID> sessions;
    std::lock_guard lock(m_mutex);
    for (const WorkTask& task : m_tasks)
        if (isQueuedSquadMember(task))
            sessions.insert(task.sessionID);
    return sessions.values();
}

// Prefers the newest task of the worker itself that accepts planned steps, in whichever session.
// Failing that, it finds the worker's session, first through its tasks and then through the
// session's list of workers, and looks there.
std::optional<WorkTask> SessionManager::planningTaskForWorker(const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    const auto latestAccepting = [&](const auto& candidates, const auto& admits) {
        // Points into the container being searched, which holds still under the lock; the task is
        // copied before it is returned. Of two tasks created at the same time, the one met first
        // wins.
        const WorkTask* pick = nullptr;
        for (const WorkTask& task : candidates)
            if (admits(task) && acceptsPlannedStepsLocked(task) && (!pick || task.createdAt > pick->createdAt))
                pick = &task;
        return pick ? std::optional<WorkTask>(*pick) : std::nullopt;
    };
    if (auto own = latestAccepting(m_tasks, [&](const WorkTask& task) { return task.workerID == worker; }))
        return own;

    std::optional<WorkSessionID> sessionID;
    for (const WorkTask& task : m_tasks) {
        if (task.workerID == worker) {
            sessionID = task.sessionID;
            break;
        }
    }
    if (!sessionID) {
        for (const WorkSession& session : m_sessions) {
            if (session.workerIDs.contains(worker)) {
                sessionID = session.id;
                break;
            }
        }
    }
    if (!sessionID)
        return std::nullopt;
    QList<WorkTask> sessionTasks;
    for (const WorkTaskID& id : m_taskIDsBySession.value(*sessionID))
        sessionTasks.append(*m_tasks.constFind(id));
    // The worker's own tasks were already turned down above under the same lock, so a hit here is
    // a task with no worker yet.
    return latestAccepting(sessionTasks,
                           [&](const WorkTask& task) { return !task.workerID || *task.workerID == worker; });
}

std::optional<WorkTask> SessionManager::setTaskMetadata(const WorkTaskID& id, const QString& key,
                                                        const std::optional<QString>& value, Date now)
{
    if (key.isEmpty())
        return task(id);
    // A blank value is handed on as no value, so "  " and nullopt have the same effect.
    const std::optional<QString> kept = text::trimmedUnlessBlank(value);
    return updateTask(id, now, [&](WorkTask& task) { task.setMetadata(key, kept); });
}

std::optional<WorkSession> SessionManager::setSessionExecution(const WorkSessionID& id,
                                                               const std::optional<ExecutionSummary>& summary,
                                                               Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        // An unchanged summary reports false before anything is set, so repeating the same one
        // does not move updatedAt.
        if (executionSummary(session) == summary)
            return false;
        setExecutionSummary(session, summary);
        session.updatedAt = now;
        return true;
    });
}

} // namespace quillmar::sessions
