// Task creation: one set of creation steps behind plain, checked, seeded and planned tasks,
// the duplicate test over a session's unfinished tasks, and binding tasks to jobs and
// schedules.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "models/Coding/Text.h"
#include "models/Listening/ScheduleSpeech.h"

namespace quillmar::sessions {

namespace {

// The createdBy value that hasNonWorkerChildrenLocked looks for. Children carrying it do not count
// as a plan, so a task whose children were all made by workers can still be planned or bound to a
// job.
const QString kWorkerCreator = QStringLiteral("worker");

// Only builds the value and touches no manager state, so a caller can go on changing it until
// createTaskLocked keeps it. Both timestamps start at now, and fields not set here, such as the
// worker, keep their defaults.
WorkTask newTask(const WorkTaskID& id, const WorkSessionID& sessionID, const std::optional<WorkTaskID>& parentID,
                 const QString& name, const std::optional<QString>& intent, const QList<QString>& attachments,
                 const std::optional<JobExecutor>& executor, WorkTaskStatus status,
                 const std::optional<TaskSchedule>& schedule, const std::optional<QString>& createdBy,
                 const std::optional<StringMap>& metadata, Date now)
{
    WorkTask task;
    task.id = id;
    task.sessionID = sessionID;
    task.parentID = parentID;
    task.name = name;
    task.intent = intent;
    task.attachments = attachments;
    task.executor = executor;
    task.status = status;
    task.schedule = schedule;
    task.createdBy = createdBy;
    task.createdAt = now;
    task.updatedAt = now;
    // An empty map is treated like a missing one, so a task made with {} holds the same value as a
    // task made without metadata.
    if (metadata && !metadata->isEmpty())
        task.metadata = metadata;
    return task;
}

// Binds a copy to a job: its id, the contract's id and the contract's executor (an agent of
// no particular backend without a contract).
void bindJob(WorkTask& task, const QString& jobID, const std::optional<JobContract>& contract)
{
    task.setJobID(jobID);
    task.setContractID(contract ? std::optional<QString>(contract->id) : std::nullopt);
    task.executor = contract ? contract->executor : JobExecutor::agent();
}

} // namespace

// The calendar kept here is the one planSteps reads step times with. fireDueSchedules does not use
// it; its caller passes a calendar in.
void SessionManager::setCalendar(Calendar calendar)
{
    std::lock_guard lock(m_mutex);
    m_calendar = std::move(calendar);
}

Calendar SessionManager::calendar() const
{
    std::lock_guard lock(m_mutex);
    return m_calendar;
}

// The common last step of creation. The caller holds m_mutex and calls submitQueued once the lock
// is released. All refusals come before the first change: an unknown session, an id already held,
// or a parent that is missing or in another session gives nullopt and leaves tasks and outbox as
// they were.
std::optional<WorkTask> SessionManager::createTaskLocked(WorkTask task, Date now, PlanRefresh refresh)
{
    if (!m_sessions.contains(task.sessionID) || m_tasks.contains(task.id))
        return std::nullopt;
    std::optional<WorkTask> parent;
    if (task.parentID) {
        const auto found = m_tasks.constFind(*task.parentID);
        if (found == m_tasks.cend() || found->sessionID != task.sessionID)
            return std::nullopt;
        // A copy is needed because keepTask puts the child into m_tasks, and an insertion can
        // invalidate the iterator. The copy is also what gets the new child id and the new
        // updatedAt.
        parent = *found;
    }
    keepTask(task);
    PendingWrite write;
    write.kind = PendingWrite::Kind::tasks;
    write.tasks = {task};
    // The child and its changed parent travel in one PendingWrite, so the child's row and the
    // parent's list of children are handed on together. Splitting them would let one be queued
    // without the other.
    if (parent) {
        parent->children.append(task.id);
        parent->updatedAt = now;
        keepTask(*parent);
        write.tasks.append(*parent);
    }
    queueWrite(std::move(write));
    // planSteps passes byCaller and refreshes by itself at the end: a plan of 20 steps then costs
    // one refresh instead of 20. Whoever passes byCaller takes over that duty.
    if (refresh == PlanRefresh::now)
        refreshPlannedStepsLocked(task.sessionID, now);
    return task;
}

std::optional<WorkTask> SessionManager::createTask(const WorkTaskID& id, const WorkSessionID& sessionID,
                                                   const std::optional<WorkTaskID>& parentID, const QString& name,
                                                   const std::optional<QString>& intent,
                                                   const QList<QString>& attachments,
                                                   const std::optional<JobExecutor>& executor, WorkTaskStatus status,
                                                   const std::optional<TaskSchedule>& schedule,
                                                   const std::optional<QString>& createdBy,
                                                   const std::optional<StringMap>& metadata, Date now)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        result = createTaskLocked(newTask(id, sessionID, parentID, name, intent, attachments, executor, status,
                                          schedule, createdBy, metadata, now),
                                  now);
    }
    submitQueued();
    return result;
}

// Has three outcomes: duplicate when the guard refuses the title, rejected when createTaskLocked
// refuses the session, id or parent, and created otherwise. The id is left out of the duplicate
// test, so a task already held under this id does not count as its own duplicate; createTaskLocked
// then turns the repeated id down as rejected.
tasks::TaskCreation SessionManager::createTaskChecked(
    const WorkTaskID& id, const WorkSessionID& sessionID, const std::optional<WorkTaskID>& parentID,
    const QString& name, const std::optional<QString>& intent, const QList<QString>& attachments,
    const std::optional<JobExecutor>& executor, WorkTaskStatus status, const std::optional<TaskSchedule>& schedule,
    const std::optional<QString>& createdBy, const std::optional<StringMap>& metadata, bool allowDuplicate, Date now)
{
    std::optional<WorkTask> created;
    {
        std::lock_guard lock(m_mutex);
        // The test and the creation share one hold of the lock: no second caller can slip the
        // same title in between.
        if (auto refusal = tasks::TaskDuplicateGuard::refusal(name, sameTitleOpenTasksLocked(name, sessionID, id),
                                                              allowDuplicate))
            return tasks::TaskCreation::duplicate(std::move(*refusal));
        created = createTaskLocked(newTask(id, sessionID, parentID, name, intent, attachments, executor, status,
                                           schedule, createdBy, metadata, now),
                                   now);
    }
    submitQueued();
    return created ? tasks::TaskCreation::created(std::move(*created)) : tasks::TaskCreation::rejected();
}

// Gives a session its first task, and only while it has none: once a task is there, a further call
// returns nullopt whatever the text. The trimmed text becomes the name, so "  Fix build " is kept
// as "Fix build", and a blank text creates nothing. The task starts as a draft for an agent.
std::optional<WorkTask> SessionManager::seedSpawnTask(const WorkSessionID& sessionID, const QString& text, Date now)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        if (!m_sessions.contains(sessionID) || !m_taskIDsBySession.value(sessionID).isEmpty())
            return std::nullopt;
        const QString name = text::trimmed(text);
        if (name.isEmpty())
            return std::nullopt;
        result = createTaskLocked(newTask(WorkTaskID::random(), sessionID, std::nullopt, name, std::nullopt, {},
                                          JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt,
                                          QStringLiteral("spawn"), std::nullopt, now),
                                  now);
    }
    submitQueued();
    return result;
}

// Copies the session's tasks whose status is not terminal, in the order of the id index. No
// sorting is done, so a caller that needs a stable order has to sort the result.
QList<WorkTask> SessionManager::openTasksLocked(const WorkSessionID& sessionID,
                                                const std::optional<WorkTaskID>& excluded) const
{
    QList<WorkTask> result;
    const auto ids = m_taskIDsBySession.constFind(sessionID);
    if (ids == m_taskIDsBySession.cend())
        return result;
    for (const WorkTaskID& id : *ids) {
        if (excluded && id == *excluded)
            continue;
        const auto found = m_tasks.constFind(id);
        if (found != m_tasks.cend() && !isTerminal(found->status))
            result.append(*found);
    }
    return result;
}

QList<WorkTask> SessionManager::openTasks(const WorkSessionID& sessionID,
                                          const std::optional<WorkTaskID>& excluded) const
{
    std::lock_guard lock(m_mutex);
    return openTasksLocked(sessionID, excluded);
}

// Answers from the same title index as createTaskChecked, but only reports and reserves nothing.
// The lock is gone on return, so a creation that must not repeat a title needs createTaskChecked,
// which tests and creates under one lock.
std::optional<WorkTask> SessionManager::activeDuplicate(const QString& title, const WorkSessionID& sessionID,
                                                        const std::optional<WorkTaskID>& excluded) const
{
    std::lock_guard lock(m_mutex);
    return tasks::TaskDuplicateGuard::activeDuplicate(title, sameTitleOpenTasksLocked(title, sessionID, excluded));
}

// Looks the title up in m_openTitles, which maps session to normalised title to task ids, so the
// other tasks of the session are not scanned. The lookup has to normalise exactly as
// reindexOpenTitleLocked does, or open tasks would be missed. The index holds no blank titles, so
// a title that normalises to nothing finds nothing.
QList<WorkTask> SessionManager::sameTitleOpenTasksLocked(const QString& title, const WorkSessionID& sessionID,
                                                         const std::optional<WorkTaskID>& excluded) const
{
    QList<WorkTask> result;
    const auto titles = m_openTitles.constFind(sessionID);
    if (titles == m_openTitles.cend())
        return result;
    const auto ids = titles->constFind(tasks::TaskDuplicateGuard::normalizedTitle(title));
    if (ids == titles->cend())
        return result;
    for (const WorkTaskID& id : *ids) {
        if (excluded && id == *excluded)
            continue;
        const auto found = m_tasks.constFind(id);
        if (found != m_tasks.cend())
            result.append(*found);
    }
    return result;
}

// Keeps the indexes derived from m_tasks in step with it. A null previous means the task is new, a
// null current that it is removed, as takeInStoredLocked passes for tasks gone from the store. A
// change to m_tasks that bypasses this leaves the indexes stale: the duplicate test and the
// schedule tick would then work from wrong ids.
void SessionManager::noteTaskChangeLocked(const WorkTask* previous, const WorkTask* current)
{
    notePlanChangeLocked(previous, current);
    reindexOpenTitleLocked(previous, current);
    // Runs belong in the set as well as scheduled tasks, because fireDueSchedules works out the
    // last occurrences from it. Status plays no part, so a finished run stays in. A task that
    // loses its schedule and is no run falls to the second branch and leaves.
    if (current && (current->schedule || current->runOf))
        m_scheduledTaskIDs.insert(current->id);
    else if (previous)
        m_scheduledTaskIDs.remove(previous->id);
}

// Removes the id under the old title and adds it under the new one, each only if the task was or
// is open. Renaming an open task from "A" to "B" does both; finishing it only removes; reopening
// it only adds.
void SessionManager::reindexOpenTitleLocked(const WorkTask* previous, const WorkTask* current)
{
    const bool wasOpen = previous && !isTerminal(previous->status);
    const bool isOpen = current && !isTerminal(current->status);
    // Most changes keep the title, the session and whether the task is open: nothing moves,
    // and no title is normalised.
    if (wasOpen == isOpen && (!isOpen || (previous->name == current->name && previous->sessionID == current->sessionID)))
        return;
    // The old entry is found through previous, since the current name or session may differ.
    // Emptied id sets and session entries are erased, so the index does not grow with titles no
    // longer in use. A missing entry is accepted: forgetSessionIndexesLocked may have dropped the
    // whole session before its tasks are noted as removed.
    if (wasOpen) {
        const auto titles = m_openTitles.find(previous->sessionID);
        if (titles != m_openTitles.end()) {
            const auto ids = titles->find(tasks::TaskDuplicateGuard::normalizedTitle(previous->name));
            if (ids != titles->end()) {
                ids->remove(previous->id);
                if (ids->isEmpty())
                    titles->erase(ids);
            }
            if (titles->isEmpty())
                m_openTitles.erase(titles);
        }
    }
    if (isOpen) {
        QString normalized = tasks::TaskDuplicateGuard::normalizedTitle(current->name);
        // A blank title matches nothing.
        if (!normalized.isEmpty())
            m_openTitles[current->sessionID][normalized].insert(current->id);
    }
}

// Drops what is keyed by session in one go. m_scheduledTaskIDs is keyed by task and is not touched
// here, so the tasks of a removed session still have to go through noteTaskChangeLocked one by
// one.
void SessionManager::forgetSessionIndexesLocked(const WorkSessionID& sessionID)
{
    m_openTitles.remove(sessionID);
    m_plannedProjections.remove(sessionID);
}

// A child id without a held task is ignored. A child with no createdBy at all counts as
// non-worker, since an empty optional differs from "worker".
bool SessionManager::hasNonWorkerChildrenLocked(const WorkTask& task) const
{
    for (const WorkTaskID& childID : task.children) {
        const auto child = m_tasks.constFind(childID);
        if (child != m_tasks.cend() && child->createdBy != kWorkerCreator)
            return true;
    }
    return false;
}

bool SessionManager::hasNonWorkerChildren(const WorkTask& task) const
{
    std::lock_guard lock(m_mutex);
    return hasNonWorkerChildrenLocked(task);
}

// Reads only the task it is given, so it needs no lock. A wave of 0 does not count, whatever the
// status.
bool SessionManager::inPlanningWave(const WorkTask& task)
{
    return task.status == WorkTaskStatus::planning && tasks::SquadTaskKey::wave(task) > 0;
}

// A planning task takes a first plan while it has no children but workers' own. After that it
// takes more only in a wave: with two planner-made children, wave 0 is refused and wave 1
// accepted.
bool SessionManager::acceptsPlannedStepsLocked(const WorkTask& task) const
{
    return task.status == WorkTaskStatus::planning && (!hasNonWorkerChildrenLocked(task) || inPlanningWave(task));
}

bool SessionManager::acceptsPlannedSteps(const WorkTask& task) const
{
    std::lock_guard lock(m_mutex);
    return acceptsPlannedStepsLocked(task);
}

// Creates the plan's steps below the task, depth first: a plan of A with sub-steps A1 and A2, then
// B, returns A, A1, A2, B. The result is empty if there are no steps, the task is unknown, or it
// already has non-worker children and is not in a planning wave. Each returned task is a copy
// taken at its creation, so A's copy does not yet list A1 and A2.
QList<WorkTask> SessionManager::planSteps(const QList<tasks::TaskPlanEmission::Step>& steps, const WorkTaskID& taskID,
                                          const QHash<QString, tasks::ResolvedPlanJob>& jobs,
                                          const QHash<QString, SquadStepBinding>& bindings, Date now)
{
    using Step = tasks::TaskPlanEmission::Step;
    QList<WorkTask> created;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_tasks.constFind(taskID);
        if (steps.isEmpty() || found == m_tasks.cend())
            return created;
        // Copied because each first-level step rewrites this task in m_tasks to add a child, which
        // would leave the iterator unusable.
        const WorkTask target = *found;
        if (hasNonWorkerChildrenLocked(target) && !inPlanningWave(target))
            return created;
        const RuntimePreference runtime = target.runtimePreference();
        const bool pinned = runtime.kind() != RuntimePreference::Kind::automatic;

        // The plan is walked with a stack of its own rather than by recursion, so however
        // deep a plan nests it cannot exhaust the call stack. Each level remembers its list,
        // the next step to take and the task its steps go under.
        struct Level {
            // Points into the caller's plan, which stays unchanged for the whole call, so the
            // pointer holds even when the stack moves its levels.
            const QList<Step>* steps;
            qsizetype next;
            WorkTaskID parent;
            bool firstLevel;
        };
        std::vector<Level> stack{{&steps, 0, target.id, true}};
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next >= level.steps->size()) {
                stack.pop_back();
                continue;
            }
            // The index moves on before the step is handled, so a refused step is not tried again.
            // The parent and the flag are copied out because the push_back below can reallocate
            // the stack and leave level dangling; step lies in the plan itself and stays valid.
            const Step& step = (*level.steps)[level.next++];
            const WorkTaskID parent = level.parent;
            const bool firstLevel = level.firstLevel;

            std::optional<TaskSchedule> schedule;
            if (step.when)
                schedule = ScheduleSpeech::parse(*step.when, now, m_calendar);
            WorkTask child = newTask(WorkTaskID::random(), target.sessionID, parent, step.name, step.intent, {},
                                     JobExecutor::agent(), WorkTaskStatus::draft, schedule,
                                     QStringLiteral("planner"), std::nullopt, now);
            // The tracker, job, runtime and crew seat go on before the child is first
            // written, so it is stored once as it ends up.
            if (step.tracker)
                child.setTrackerRef(*step.tracker);
            // Only a step without sub-steps is bound to a job, in line with setTaskJob, which
            // refuses tasks with non-worker children. A job name not found in jobs leaves the step
            // as an unbound agent task.
            if (step.job && step.steps.isEmpty()) {
                const auto job = jobs.constFind(*step.job);
                if (job != jobs.cend())
                    bindJob(child, job->jobID, job->contract);
            }
            if (pinned)
                child.setRuntimePreference(runtime);
            // Seats are matched by step name and only on the first level: a sub-step with the same
            // name gets none, and two first-level steps sharing a name get the same seat.
            if (firstLevel) {
                const auto binding = bindings.constFind(step.name);
                if (binding != bindings.cend()) {
                    child.setMetadata(tasks::SquadTaskKey::roleKey, binding->role);
                    // The first seat of a role is stored by its role alone. Ordinal 1 writes no
                    // ordinal key, ordinal 2 writes "2".
                    if (binding->ordinal >= 2)
                        child.setMetadata(tasks::SquadTaskKey::ordinalKey, QString::number(binding->ordinal));
                }
            }
            const auto kept = createTaskLocked(std::move(child), now, PlanRefresh::byCaller);
            // A refused step (its session or parent gone) is skipped with its sub-steps.
            if (!kept)
                continue;
            created.append(*kept);
            if (!step.steps.isEmpty())
                stack.push_back(Level{&step.steps, 0, kept->id, false});
        }
        // The planned steps depend only on the tree as it ends up: one refresh for the plan.
        if (!created.isEmpty())
            refreshPlannedStepsLocked(target.sessionID, now);
    }
    submitQueued();
    return created;
}

// Returns nullopt for an unknown task or one that already has non-worker children. The test and
// the update share one hold of the lock, so no child can be added between them.
std::optional<WorkTask> SessionManager::setTaskJob(const WorkTaskID& id, const QString& jobID,
                                                   const std::optional<JobContract>& contract, Date now)
{
    std::optional<WorkTask> result;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_tasks.constFind(id);
        if (found == m_tasks.cend() || hasNonWorkerChildrenLocked(*found))
            return std::nullopt;
        result = updateTaskLocked(id, now, [&](WorkTask& task) { bindJob(task, jobID, contract); });
    }
    submitQueued();
    return result;
}

} // namespace quillmar::sessions
