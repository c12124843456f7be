// Task updates: one look-up, mutate-a-copy, stamp-and-write pattern behind
// every single-task change, and the session's planned steps kept in step with
// its task tree.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Text.h"
#include "models/Sessions/WorkTaskTree.h"

#include <algorithm>
#include <vector>

namespace quillmar::sessions {

namespace {

// The membership test runs against the list as it grows, so a text repeated inside `added` goes in
// once too: [a] with [b, a, b] added becomes [a, b]. What the list already held keeps its place.
void appendMissing(QList<QString>& list, const QList<QString>& added)
{
    for (const QString& item : added)
        if (!list.contains(item))
            list.append(item);
}

// Whether the text is the id's own text (`uuidText`), checked without making one.
bool isUuidText(QStringView text, const QUuid& id)
{
    // Upper-case digits only: an id text written in lower case does not match, and
    // projectedStepsLocked then makes the step anew.
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    if (text.size() != 36)
        return false;
    // The shifts put the highest byte of each number first, the order in which the text spells
    // them, whatever the machine's byte order.
    const uchar bytes[16] = {uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
                             uchar(id.data2 >> 8),  uchar(id.data2),        uchar(id.data3 >> 8), uchar(id.data3),
                             id.data4[0],           id.data4[1],            id.data4[2],          id.data4[3],
                             id.data4[4],           id.data4[5],            id.data4[6],          id.data4[7]};
    qsizetype pos = 0;
    for (const uchar byte : bytes) {
        // Hyphens stand in front of bytes 4, 6, 8 and 10. With 32 digits and 4 hyphens, `pos` ends
        // at exactly the 36 checked above, so no index runs past the text.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos++] != u'-')
                return false;
        }
        // The left side of || is finished before the right side starts, so the two increments are
        // in order: for the byte 0x3F the text must read '3', then 'F'.
        if (text[pos++] != kDigits[byte >> 4] || text[pos++] != kDigits[byte & 0xF])
            return false;
    }
    return true;
}

QList<QString> withoutEmpty(QList<QString> texts)
{
    texts.removeIf([](const QString& text) { return text.isEmpty(); });
    return texts;
}

} // namespace

// The copy is made while the lock is held, so the caller may keep it; later changes to the held
// task do not show in it.
std::optional<WorkTask> SessionManager::task(const WorkTaskID& id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend())
        return std::nullopt;
    return *found;
}

// The caller holds m_mutex. None means the id is unknown; a task the mutation left equal comes
// back as it is, with no new stamp and no write. The mutation runs before `found` is read again,
// so it must change only the task it is given and leave m_tasks alone.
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
    // Stamped only after the comparison, so that the new time cannot itself count as a change.
    copy.updatedAt = at;
    writeTaskLocked(copy, at);
    return copy;
}

// The inner block gives up the lock before submitQueued runs, and `result` is declared outside it
// to outlive it. The mutation is finished when this returns, which is why the setters below can
// capture their arguments by reference.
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
    // Trimmed before the update, so that the comparison in updateTaskLocked is made with the text
    // that would be stored.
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

// Both ids go in one mutation, so a reader that takes the lock cannot find the task with just one
// of them cleared.
std::optional<WorkTask> SessionManager::clearTaskJob(const WorkTaskID& id, Date at)
{
    return updateTask(id, at, [](WorkTask& task) {
        task.setJobID(std::nullopt);
        task.setContractID(std::nullopt);
    });
}

// Attachments are only added, never taken away. When each text given is empty or already on the
// task, the task stays equal and is neither stamped nor written.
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

// Replaces the whole list, quietly dropping the task itself, unknown tasks, tasks of another
// session, repeats and whatever would close a circle. If A depends on B, then giving B the list
// [A, C, C] keeps only [C]. It takes the lock itself instead of calling updateTask, because the
// checks and the write must see the same tasks.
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
            // A walk with its own stack. `visited` makes it end even if the held tasks already
            // contain a circle; an id without a held task is a dead end.
            QList<WorkTaskID> stack{candidate};
            QSet<WorkTaskID> visited;
            while (!stack.isEmpty()) {
                const WorkTaskID next = stack.takeLast();
                if (visited.contains(next))
                    continue;
                visited.insert(next);
                // Tested before the node's dependencies are followed, so the task's own old list,
                // about to be replaced, has no say. Since the new links all start at this task, a
                // new circle has to lead from a candidate back to it, and testing the candidates
                // one by one is enough.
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
            // Noted before the walk, so a candidate that is turned down is not walked again when
            // it is repeated.
            taken.insert(candidate);
            if (reachesTask(candidate))
                continue;
            kept.append(candidate);
        }
        // An empty `kept` clears the dependencies. The lock is already held here, hence the locked
        // variant.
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
    // A schedule that counts as none clears the one the task had.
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

// The caller holds m_mutex. A session without tasks gives a tree made from an empty list. Each id
// in the session's index must have its task in m_tasks, since value() returns a default-made task
// for an unknown key.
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

namespace {

bool plannable(const WorkTask& task)
{
    return !WorkTaskProjection::excludedCreators().contains(task.createdBy.value_or(QString()));
}

// The fields the planned steps are made of: a change to any other leaves them as they are.
bool samePlanFields(const WorkTask& a, const WorkTask& b)
{
    // projectedStepsLocked must read no task field that is missing here, or a change to it would
    // leave an outdated projection in m_plannedProjections. The id is not compared: both arguments
    // are states of one task.
    return a.sessionID == b.sessionID && a.parentID == b.parentID && a.runOf == b.runOf && a.name == b.name &&
           a.createdBy == b.createdBy && a.sortIndex == b.sortIndex && a.createdAt == b.createdAt &&
           a.children == b.children;
}

} // namespace

// The caller holds m_mutex. The result is kept per session until notePlanChangeLocked drops it.
// Roots A and B give the steps A, B; a lone root A with children A1 and A2 gives A1, A2; a lone
// root without plannable children gives no steps.
QList<SessionPlanStep> SessionManager::projectedStepsLocked(const WorkSessionID& sessionID)
{
    if (const auto held = m_plannedProjections.constFind(sessionID); held != m_plannedProjections.cend())
        return held->steps;
    // The projection of the session's tree (its plannable roots in root order; a single one
    // replaced by its plannable children), walked over the held tasks in place.
    std::vector<const WorkTask*> picked;
    const auto ids = m_taskIDsBySession.constFind(sessionID);
    if (ids != m_taskIDsBySession.cend()) {
        // `picked` points into m_tasks, so nothing may change that map until the steps are built.
        picked.reserve(ids->size());
        for (const WorkTaskID& taskID : *ids) {
            const auto task = m_tasks.constFind(taskID);
            if (task != m_tasks.cend() && WorkTaskTree::isSessionRoot(*task, sessionID) && plannable(*task))
                picked.push_back(&*task);
        }
    }
    // Only roots are sorted; the children of a single goal keep the order of its own list.
    std::sort(picked.begin(), picked.end(),
              [](const WorkTask* a, const WorkTask* b) { return WorkTaskTree::rootOrder(*a, *b); });
    PlannedProjection projection;
    // Taken before a single goal gives way to its children, because notePlanChangeLocked decides
    // by the number of roots: a goal with five children is recorded as 1 root with 5 steps.
    projection.plannableRoots = static_cast<qsizetype>(picked.size());
    if (!picked.empty())
        projection.lastRoot = picked.back()->id;
    // A session with one goal plans the goal's steps, one level down only.
    if (picked.size() == 1) {
        const WorkTask* goal = picked.front();
        picked.clear();
        for (const WorkTaskID& childID : goal->children) {
            const auto child = m_tasks.constFind(childID);
            if (child != m_tasks.cend() && child->sessionID == sessionID && plannable(*child))
                picked.push_back(&*child);
        }
    }
    // The steps already held are reused where they still say the same, so a plan that did
    // not change makes no new text.
    const auto session = m_sessions.constFind(sessionID);
    const QList<SessionPlanStep> held =
        session != m_sessions.cend() ? session->plannedSteps.value_or(QList<SessionPlanStep>()) : QList<SessionPlanStep>();
    // The lengths are compared as well, since with three held steps and two picked tasks the loop
    // could match both and miss that the last one is gone.
    bool same = held.size() == static_cast<qsizetype>(picked.size());
    projection.steps.reserve(static_cast<qsizetype>(picked.size()));
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const WorkTask& task = *picked[i];
        const auto index = static_cast<qsizetype>(i);
        // Compared position by position: held [A, B] against A, B, C reuses the first two and
        // makes only C, while a task put in front shifts the others and they are made anew.
        if (index < held.size() && held[index].name == task.name && isUuidText(held[index].id, task.id.rawValue())) {
            projection.steps.append(held[index]);
            continue;
        }
        same = false;
        projection.steps.append(SessionPlanStep{task.id.description(), task.name});
    }
    // Taking the held list itself shares its data instead of keeping an equal second list.
    if (same)
        projection.steps = held;
    m_plannedProjections.insert(sessionID, projection);
    return projection.steps;
}

// No `previous` means a new task, no `current` a removed one. This only drops or extends the kept
// projection; dropped ones are rebuilt at the next projectedStepsLocked call.
void SessionManager::notePlanChangeLocked(const WorkTask* previous, const WorkTask* current)
{
    if (previous && current && samePlanFields(*previous, *current))
        return;
    // A task that moved between sessions changes both plans, so both projections go.
    if (previous) {
        m_plannedProjections.remove(previous->sessionID);
        if (current)
            m_plannedProjections.remove(current->sessionID);
        return;
    }
    if (!current)
        return;
    // A new task.
    const auto projection = m_plannedProjections.find(current->sessionID);
    if (projection == m_plannedProjections.end())
        return;
    if (!WorkTaskTree::isSessionRoot(*current, current->sessionID)) {
        // Below a single goal it may be one of its steps; below one of several roots it is none.
        if (projection->plannableRoots == 1)
            m_plannedProjections.erase(projection);
        return;
    }
    if (!plannable(*current))
        return;
    // A new root that comes after every other one in root order is the plan's next step,
    // once the plan already lists roots.
    const auto last = projection->lastRoot ? m_tasks.constFind(*projection->lastRoot) : m_tasks.cend();
    // Two roots are the least for this shortcut: with one, the plan lists that goal's children,
    // and a second root turns it into a list of roots; with none, the new root becomes the single
    // goal. Those cases, and a root that sorts before the last one, need a rebuild.
    if (projection->plannableRoots >= 2 && last != m_tasks.cend() && !WorkTaskTree::rootOrder(*current, *last)) {
        projection->steps.append(SessionPlanStep{current->id.description(), current->name});
        ++projection->plannableRoots;
        projection->lastRoot = current->id;
        return;
    }
    m_plannedProjections.erase(projection);
}

// The caller holds m_mutex and calls submitQueued after releasing it, as refreshPlannedSteps does.
// An empty projection leaves the session's earlier steps in place, and equal steps cause neither a
// stamp nor a write.
void SessionManager::refreshPlannedStepsLocked(const WorkSessionID& sessionID, Date at)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend())
        return;
    const QList<SessionPlanStep> steps = projectedStepsLocked(sessionID);
    if (steps.isEmpty() || found->plannedSteps == steps)
        return;
    // Changed as a copy, so that the session kept in memory and the one queued for writing are the
    // same.
    WorkSession session = *found;
    session.plannedSteps = steps;
    session.updatedAt = at;
    keepSession(session);
    PendingWrite write;
    write.sessions = {session};
    queueWrite(std::move(write));
}

} // namespace quillmar::sessions
