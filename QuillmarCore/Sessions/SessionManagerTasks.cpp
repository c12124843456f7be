// Task updates: one look-up, mutate-a-copy, stamp-and-write pattern behind
// every single-task change, and the session's planned steps kept in step with
// its task tree.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Text.h"
#include "models/Sessions/WorkTaskTree.h"

namespace quillmar::sessions {

namespace {

void appendMissing(QList<QString>& list, const QList<QString>& added)
{
    for (const QString& item : added)
        if (!list.contains(item))
            list.append(item);
}

QList<QString> withoutEmpty(QList<QString> texts)
{
    texts.removeIf([](const QString& text) { return text.isEmpty(); });
    return texts;
}

} // namespace

std::optional<WorkTask> SessionManager::task(const WorkTaskID& id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return std::nullopt;
    return *found;
}

std::optional<WorkTask> SessionManager::updateTaskLocked(const WorkTaskID& id, Date at,
                                                         const std::function<void(WorkTask&)>& mutation)
{
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return std::nullopt;
    WorkTask copy = *found;
    mutation(copy);
    if (copy == *found)
        return copy;
    copy.updatedAt = at;
    writeTaskLocked(copy, at);
    return copy;
}

std::optional<WorkTask> SessionManager::updateTask(const WorkTaskID& id, Date at,
                                                   const std::function<void(WorkTask&)>& mutation)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        result = updateTaskLocked(id, at, mutation);
    }
    submitQueued();
    return result;
}

std::optional<WorkTask> SessionManager::renameTask(const WorkTaskID& id, const QString& name, Date at)
{
    return updateTask(id, at, [&](WorkTask& task) { task.name = name; });
}

std::optional<WorkTask> SessionManager::setTaskIntent(const WorkTaskID& id, const std::optional<QString>& intent,
                                                      Date at)
{
    const std::optional<QString> trimmed = text::trimmedUnlessBlank(intent);
    return updateTask(id, at, [&](WorkTask& task) { task.intent = trimmed; });
}

std::optional<WorkTask> SessionManager::setTaskExecutor(const WorkTaskID& id,
                                                        const std::optional<JobExecutor>& executor, Date at)
{
    return updateTask(id, at, [&](WorkTask& task) { task.executor = executor; });
}

std::optional<WorkTask> SessionManager::setTaskRuntimePreference(const WorkTaskID& id,
                                                                 const RuntimePreference& preference, Date at)
{
    return updateTask(id, at, [&](WorkTask& task) { task.setRuntimePreference(preference); });
}

std::optional<WorkTask> SessionManager::setTaskRuntimeNote(const WorkTaskID& id, const std::optional<QString>& note,
                                                           Date at)
{
    return updateTask(id, at, [&](WorkTask& task) { task.setRuntimeNote(note); });
}

std::optional<WorkTask> SessionManager::setTaskCaptureSuggestions(const WorkTaskID& id, const QStringList& suggestions,
                                                                  Date at)
{
    return updateTask(id, at, [&](WorkTask& task) { task.setCaptureSuggestions(suggestions); });
}

std::optional<WorkTask> SessionManager::setTaskExecution(const WorkTaskID& id,
                                                         const std::optional<ExecutionSummary>& summary, Date at)
{
    return updateTask(id, at, [&](WorkTask& task) {
        // An equal summary leaves the task alone, whatever its note says.
        if (executionSummary(task) != summary)
            setExecutionSummary(task, summary);
    });
}

std::optional<WorkTask> SessionManager::clearTaskJob(const WorkTaskID& id, Date at)
{
    return updateTask(id, at, [](WorkTask& task) {
        task.setJobID(std::nullopt);
        task.setContractID(std::nullopt);
    });
}

std::optional<WorkTask> SessionManager::addTaskAttachments(const WorkTaskID& id, const QList<QString>& attachments,
                                                           Date at)
{
    const QList<QString> added = withoutEmpty(attachments);
    return updateTask(id, at, [&](WorkTask& task) { appendMissing(task.attachments, added); });
}

std::optional<WorkTask> SessionManager::addTaskArtifacts(const WorkTaskID& id, const QList<QString>& artifacts, Date at)
{
    const QList<QString> added = withoutEmpty(artifacts);
    return updateTask(id, at, [&](WorkTask& task) { appendMissing(task.artifacts, added); });
}

std::optional<WorkTask> SessionManager::setTaskDependencies(const WorkTaskID& id, const QList<WorkTaskID>& dependsOn,
                                                            Date at)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_tasks.constFind(id);
        if (found == m_tasks.cend())
            return std::nullopt;
        const WorkSessionID sessionID = found->sessionID;
        // Whether the task can be reached from the candidate through dependsOn.
        const auto reachesTask = [&](const WorkTaskID& candidate) {
            QList<WorkTaskID> stack{candidate};
            QSet<WorkTaskID> visited;
            while (!stack.isEmpty()) {
                const WorkTaskID next = stack.takeLast();
                if (visited.contains(next))
                    continue;
                visited.insert(next);
                if (next == id)
                    return true;
                const auto node = m_tasks.constFind(next);
                if (node != m_tasks.cend())
                    stack.append(node->dependsOn);
            }
            return false;
        };
        QList<WorkTaskID> kept;
        QSet<WorkTaskID> taken;
        for (const WorkTaskID& candidate : dependsOn) {
            if (candidate == id)
                continue;
            const auto other = m_tasks.constFind(candidate);
            if (other == m_tasks.cend() || other->sessionID != sessionID)
                continue;
            if (taken.contains(candidate))
                continue;
            taken.insert(candidate);
            if (reachesTask(candidate))
                continue;
            kept.append(candidate);
        }
        result = updateTaskLocked(id, at, [&](WorkTask& task) { task.dependsOn = kept; });
    }
    submitQueued();
    return result;
}

std::optional<WorkTask> SessionManager::setTaskSchedule(const WorkTaskID& id,
                                                        const std::optional<TaskSchedule>& schedule, Date at)
{
    // Neither an instant nor a rule is no schedule, whatever its time zone says.
    const std::optional<TaskSchedule> kept = schedule && !schedule->isEmpty() ? schedule : std::nullopt;
    return updateTask(id, at, [&](WorkTask& task) { task.schedule = kept; });
}

void SessionManager::refreshPlannedSteps(const WorkSessionID& sessionID, Date at)
{
    {
        std::lock_guard lock(m_mutex);
        refreshPlannedStepsLocked(sessionID, at);
    }
    submitQueued();
}

WorkTaskTree SessionManager::sessionTreeLocked(const WorkSessionID& sessionID) const
{
    // A parent and its children share a session, so the session's own tasks make
    // its tree.
    QList<WorkTask> own;
    const auto ids = m_taskIDsBySession.constFind(sessionID);
    if (ids != m_taskIDsBySession.cend()) {
        own.reserve(ids->size());
        for (const WorkTaskID& taskID : *ids)
            own.append(m_tasks.value(taskID));
    }
    return WorkTaskTree(own);
}

void SessionManager::refreshPlannedStepsLocked(const WorkSessionID& sessionID, Date at)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend())
        return;
    const QList<SessionPlanStep> steps = WorkTaskProjection::plannedSteps(sessionID, sessionTreeLocked(sessionID));
    if (steps.isEmpty() || found->plannedSteps == steps)
        return;
    WorkSession session = *found;
    session.plannedSteps = steps;
    session.updatedAt = at;
    keepSession(session);
    PendingWrite write;
    write.sessions = {session};
    queueWrite(std::move(write));
}

} // namespace quillmar::sessions
