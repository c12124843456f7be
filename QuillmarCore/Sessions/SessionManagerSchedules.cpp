// One tick of the schedule loop: due one-off tasks are queued in place, and each due
// occurrence of a recurring task gets one run of its own.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

namespace quillmar::sessions {

SessionManager::ScheduleTick SessionManager::fireDueSchedules(Date now, const Calendar& calendar)
{
    namespace Planner = tasks::TaskSchedulePlanner;
    ScheduleTick tick;
    {
        std::lock_guard lock(m_mutex);
        // The planner looks only at scheduled tasks and at runs; the rest stay where they are.
        QList<WorkTask> scheduled;
        scheduled.reserve(m_scheduledTaskIDs.size());
        for (const WorkTaskID& id : std::as_const(m_scheduledTaskIDs)) {
            const auto task = m_tasks.constFind(id);
            if (task != m_tasks.cend())
                scheduled.append(*task);
        }
        const Planner::Plan plan = Planner::plan(scheduled, Planner::lastOccurrences(scheduled), now, calendar);
        tick.nextWake = plan.nextWake;
        tick.dispatch.reserve(plan.due.size());
        QList<WorkTask> made;
        made.reserve(plan.due.size());
        for (const Planner::Due& due : plan.due) {
            if (!due.isRecurring) {
                if (auto queued = setTaskStatusLocked(due.taskID, WorkTaskStatus::queued, std::nullopt, now))
                    tick.dispatch.append(std::move(*queued));
                continue;
            }
            const tasks::TaskCreation run =
                materializeOccurrenceLocked(due.taskID, due.occurrence, false, now, &made);
            if (auto created = run.task())
                tick.dispatch.append(std::move(*created));
            else if (auto refusal = run.refusal())
                tick.refusals.append(std::move(*refusal));
        }
        // The new runs go to the store in one write.
        if (!made.isEmpty()) {
            QSet<WorkSessionID> sessions;
            for (const WorkTask& run : std::as_const(made))
                sessions.insert(run.sessionID);
            PendingWrite write;
            write.kind = PendingWrite::Kind::tasks;
            write.tasks = std::move(made);
            queueWrite(std::move(write));
            for (const WorkSessionID& sessionID : std::as_const(sessions))
                refreshPlannedStepsLocked(sessionID, now);
        }
    }
    submitQueued();
    return tick;
}

tasks::TaskCreation SessionManager::materializeOccurrenceLocked(const WorkTaskID& templateID, Date occurrence,
                                                                bool allowDuplicate, Date at, QList<WorkTask>* batch)
{
    const auto found = m_tasks.constFind(templateID);
    if (found == m_tasks.cend())
        return tasks::TaskCreation::rejected();
    const WorkTask recurring = *found;
    // One run per occurrence: an existing one is answered again, nothing is written. Runs
    // are made in their template's session.
    for (const WorkTaskID& id : m_taskIDsBySession.value(recurring.sessionID)) {
        const WorkTask& task = *m_tasks.constFind(id);
        if (task.runOf == templateID && task.occurrence == occurrence)
            return tasks::TaskCreation::created(task);
    }
    if (auto refusal = tasks::TaskDuplicateGuard::refusal(
            recurring.name, sameTitleOpenTasksLocked(recurring.name, recurring.sessionID, templateID),
            allowDuplicate))
        return tasks::TaskCreation::duplicate(std::move(*refusal));

    WorkTask run;
    run.id = WorkTaskID::random();
    run.sessionID = recurring.sessionID;
    // The run keeps its template's parent, but is not one of the parent's children.
    run.parentID = recurring.parentID;
    run.name = recurring.name;
    run.intent = recurring.intent;
    run.attachments = recurring.attachments;
    run.executor = recurring.executor;
    run.status = WorkTaskStatus::queued;
    run.schedule = TaskSchedule{occurrence, std::nullopt, std::nullopt};
    run.dependsOn = recurring.dependsOn;
    run.createdBy = recurring.createdBy;
    run.runOf = templateID;
    run.occurrence = occurrence;
    run.createdAt = at;
    run.updatedAt = at;
    run.metadata = recurring.metadata;
    if (batch) {
        keepTask(run);
        batch->append(run);
    } else {
        writeTaskLocked(run, at);
    }
    return tasks::TaskCreation::created(std::move(run));
}

tasks::TaskCreation SessionManager::materializeOccurrence(const WorkTaskID& templateID, Date occurrence,
                                                          bool allowDuplicate, Date at)
{
    return writing([&] { return materializeOccurrenceLocked(templateID, occurrence, allowDuplicate, at); });
}

} // namespace quillmar::sessions
