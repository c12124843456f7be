/*
 * Indexes a flat list of tasks by id and answers every tree question from that map and the links
 * in the tasks. Downward questions build on each other: children resolves ids, descendants walks
 * them, leaves filters the walk, and nextRunnableLeaf and rolledUpStatus judge the leaves. Session
 * questions scan the whole map instead, whose order is unspecified, so lists made from it are
 * sorted before they are returned. The session state and the planned steps are worked out at the
 * end from these results.
 */
#include "models/Sessions/WorkTaskTree.h"

#include "models/Sessions/WorkTaskStates.h"

#include <algorithm>

namespace quillmar {

WorkTaskTree::WorkTaskTree(const QList<WorkTask>& tasks)
{
    m_byID.reserve(tasks.size());
    for (const WorkTask& task : tasks)
        m_byID.insert(task.id, task);
}

std::optional<WorkTask> WorkTaskTree::task(const WorkTaskID& id) const
{
    const auto it = m_byID.constFind(id);
    if (it == m_byID.constEnd())
        return std::nullopt;
    return *it;
}

bool WorkTaskTree::isSessionTask(const WorkTask& task, const WorkSessionID& sessionID)
{
    return task.sessionID == sessionID && !task.runOf;
}

bool WorkTaskTree::isSessionRoot(const WorkTask& task, const WorkSessionID& sessionID)
{
    return isSessionTask(task, sessionID) && !task.parentID;
}

bool WorkTaskTree::isRunOf(const WorkTask& task, const WorkTaskID& recurringID)
{
    // A task with no runOf never equals an id, so ordinary tasks don't match.
    return task.runOf == recurringID;
}

bool WorkTaskTree::rootOrder(const WorkTask& a, const WorkTask& b)
{
    if (a.sortIndex && b.sortIndex) {
        if (*a.sortIndex != *b.sortIndex)
            return *a.sortIndex < *b.sortIndex;
        return a.createdAt < b.createdAt;
    }
    // At least one index is missing here, so unequal means exactly one is set, and that task goes
    // first. With neither set, creation time decides.
    if (a.sortIndex != b.sortIndex)
        return a.sortIndex.has_value();
    return a.createdAt < b.createdAt;
}

QList<WorkTask> WorkTaskTree::roots(const WorkSessionID& sessionID) const
{
    QList<WorkTask> result;
    for (const WorkTask& task : m_byID) {
        if (isSessionRoot(task, sessionID))
            result.append(task);
    }
    std::sort(result.begin(), result.end(), rootOrder);
    return result;
}

// Takes the ids from the task passed in but the children from the map. A child's own parentID
// isn't consulted.
QList<WorkTask> WorkTaskTree::children(const WorkTask& task) const
{
    QList<WorkTask> result;
    result.reserve(task.children.size());
    for (const WorkTaskID& id : task.children) {
        const auto it = m_byID.constFind(id);
        if (it != m_byID.constEnd())
            result.append(*it);
    }
    return result;
}

QList<WorkTask> WorkTaskTree::runs(const WorkTaskID& recurringID) const
{
    QList<WorkTask> result;
    for (const WorkTask& task : m_byID) {
        if (isRunOf(task, recurringID))
            result.append(task);
    }
    std::sort(result.begin(), result.end(), WorkTask::newestFirst);
    return result;
}

void WorkTaskTree::collectDescendants(const WorkTask& task, int depth, QSet<WorkTaskID>& visited,
                                      QList<WorkTask>& result) const
{
    // Direct children are collected at depth 0, so the deepest tasks collected lie 64 levels below
    // the start.
    if (depth >= maxWalkDepth)
        return;
    for (const WorkTask& child : children(task)) {
        if (visited.contains(child.id))
            continue;
        // Marked before going down, so a link back to this child from below finds it visited and
        // the recursion ends.
        visited.insert(child.id);
        result.append(child);
        collectDescendants(child, depth + 1, visited, result);
    }
}

QList<WorkTask> WorkTaskTree::descendants(const WorkTask& task) const
{
    QList<WorkTask> result;
    // The start counts as visited, which keeps it out of its own result when a cycle leads back: A
    // → B → A gives only B.
    QSet<WorkTaskID> visited{task.id};
    collectDescendants(task, 0, visited, result);
    return result;
}

// Goes by the listed ids, not by the tasks found: a task whose ids all name nothing isn't a leaf.
// The result can therefore be empty for a task that lists children.
QList<WorkTask> WorkTaskTree::leaves(const WorkTask& task) const
{
    if (task.children.isEmpty())
        return {task};
    QList<WorkTask> result;
    for (const WorkTask& descendant : descendants(task)) {
        if (descendant.children.isEmpty())
            result.append(descendant);
    }
    return result;
}

std::optional<WorkTask> WorkTaskTree::nextRunnableLeaf(const WorkTask& task) const
{
    for (const WorkTask& leaf : leaves(task)) {
        if (isTerminal(leaf.status) || leaf.status == WorkTaskStatus::running)
            continue;
        // Any terminal status unblocks, failed and cancelled included. A dependency is judged by
        // its own stored status, not by the rolled-up one.
        const bool unblocked = std::all_of(leaf.dependsOn.begin(), leaf.dependsOn.end(), [this](const WorkTaskID& id) {
            const auto it = m_byID.constFind(id);
            return it == m_byID.constEnd() || isTerminal(it->status);
        });
        if (unblocked)
            return leaf;
    }
    return std::nullopt;
}

// The order of the tests is the priority, and each test relies on those before it having failed.
WorkTaskStatus WorkTaskTree::rolledUpStatus(const WorkTask& task) const
{
    if (task.children.isEmpty())
        return task.status;
    const QList<WorkTask> found = leaves(task);
    // With no leaves every test below would be false and the task would show as cancelled.
    if (found.isEmpty())
        return task.status;
    const auto any = [&found](auto predicate) { return std::any_of(found.begin(), found.end(), predicate); };
    if (any([](const WorkTask& leaf) { return leaf.status == WorkTaskStatus::running; }))
        return WorkTaskStatus::running;
    if (any([](const WorkTask& leaf) { return leaf.status == WorkTaskStatus::failed; }))
        return WorkTaskStatus::waiting;
    if (any([](const WorkTask& leaf) { return leaf.status == WorkTaskStatus::waiting; }))
        return WorkTaskStatus::waiting;
    // Running and waiting are ruled out by now, so such a leaf is draft, planning or queued.
    // Leaves done and queued under a planning parent give planning.
    if (any([](const WorkTask& leaf) { return !isTerminal(leaf.status); }))
        return task.status;
    // Only done and cancelled leaves are left: one done among them gives done, and cancelled needs
    // all of them cancelled.
    if (any([](const WorkTask& leaf) { return leaf.status != WorkTaskStatus::cancelled; }))
        return WorkTaskStatus::done;
    return WorkTaskStatus::cancelled;
}

WorkTaskTree::SessionWorkState WorkTaskTree::sessionWorkState(const WorkSessionID& sessionID) const
{
    // Parents and leaves count alike, each with its own stored status. The map's order doesn't
    // matter, as workState only asks which statuses occur.
    QList<WorkTaskStatus> statuses;
    for (const WorkTask& task : m_byID) {
        if (isSessionTask(task, sessionID))
            statuses.append(task.status);
    }
    return WorkTaskStates::workState(statuses);
}

WorkTaskTree::SessionWorkState WorkTaskStates::workState(const QList<WorkTaskStatus>& statuses)
{
    bool running = false;
    bool waiting = false;
    bool queued = false;
    bool unfinished = false;
    // Collects flags over the whole list first, so the priority below holds whatever the order:
    // done, queued, failed gives waiting.
    for (const WorkTaskStatus status : statuses) {
        running = running || status == WorkTaskStatus::running;
        waiting = waiting || status == WorkTaskStatus::failed || status == WorkTaskStatus::waiting;
        queued = queued || status == WorkTaskStatus::queued;
        unfinished = unfinished || !isTerminal(status);
    }
    using State = WorkTaskTree::SessionWorkState;
    // Without this an empty list would set no flag and come out as completed.
    if (statuses.isEmpty())
        return State::empty;
    if (running)
        return State::running;
    if (waiting)
        return State::waiting;
    if (queued)
        return State::ready;
    if (unfinished)
        return State::planning;
    return State::completed;
}

namespace WorkTaskProjection {

const QSet<QString>& excludedCreators()
{
    static const QSet<QString> creators{QStringLiteral("worker"), QStringLiteral("machine")};
    return creators;
}

QList<WorkTask> plannableTasks(const QList<WorkTask>& tasks)
{
    QList<WorkTask> result;
    for (const WorkTask& task : tasks) {
        if (!excludedCreators().contains(task.createdBy.value_or(QString())))
            result.append(task);
    }
    return result;
}

// The count of one is taken after filtering: one root by a person beside two by "worker" still
// counts as a single goal. If that goal has no plannable children, the plan is empty.
QList<SessionPlanStep> plannedSteps(const WorkSessionID& sessionID, const WorkTaskTree& tree)
{
    QList<WorkTask> tasks = plannableTasks(tree.roots(sessionID));
    // A session with one goal plans the goal's steps, one level down only.
    if (tasks.size() == 1)
        tasks = plannableTasks(tree.children(tasks.first()));
    QList<SessionPlanStep> steps;
    steps.reserve(tasks.size());
    for (const WorkTask& task : tasks)
        steps.append(SessionPlanStep{task.id.description(), task.name});
    return steps;
}

} // namespace WorkTaskProjection

} // namespace quillmar
