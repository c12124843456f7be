#pragma once
// A read-only view of a flat list of work tasks as trees: a session's top-level tasks in
// order, what lies below a task, the next leaf that may run, the status a parent shows and the
// one work state of a whole session. The links are the tasks' own fields; nothing checks that
// they agree. Walks follow `children`, skip ids that name no task, visit each task once (so
// cycles end) and stop `maxWalkDepth` levels below their start. Nothing here fails.

#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

namespace quillmar {

class WorkTaskTree {
public:
    static constexpr int maxWalkDepth = 64;

    // The single state a session's tasks add up to.
    QUILLMAR_NESTED_ENUM(SessionWorkState, planning, ready, running, waiting, completed, empty)

    WorkTaskTree() = default;
    // Tasks of any sessions; of two tasks with one id the later one stays.
    explicit WorkTaskTree(const QList<WorkTask>& tasks);

    [[nodiscard]] const QHash<WorkTaskID, WorkTask>& byID() const { return m_byID; }
    [[nodiscard]] std::optional<WorkTask> task(const WorkTaskID& id) const;

    // The session's own tasks (runs of recurring tasks left out).
    [[nodiscard]] static bool isSessionTask(const WorkTask& task, const WorkSessionID& sessionID);
    // A session task without parent.
    [[nodiscard]] static bool isSessionRoot(const WorkTask& task, const WorkSessionID& sessionID);
    [[nodiscard]] static bool isRunOf(const WorkTask& task, const WorkTaskID& recurringID);
    // Tasks with a sort index first, by index; then by creation.
    [[nodiscard]] static bool rootOrder(const WorkTask& a, const WorkTask& b);

    [[nodiscard]] QList<WorkTask> roots(const WorkSessionID& sessionID) const;
    // The task's children in its own order; a child listed twice comes twice.
    [[nodiscard]] QList<WorkTask> children(const WorkTask& task) const;
    // The runs of a recurring task, newest first.
    [[nodiscard]] QList<WorkTask> runs(const WorkTaskID& recurringID) const;
    // Pre-order, each task once, never the task itself.
    [[nodiscard]] QList<WorkTask> descendants(const WorkTask& task) const;
    // The task itself when it has no children; otherwise the childless tasks below it.
    [[nodiscard]] QList<WorkTask> leaves(const WorkTask& task) const;
    // The first leaf that is neither finished nor running and whose dependencies are finished
    // (or name no task).
    [[nodiscard]] std::optional<WorkTask> nextRunnableLeaf(const WorkTask& task) const;
    // What a parent shows: running, waiting (a leaf failed or waits), its own status while
    // leaves are pending, else done or cancelled.
    [[nodiscard]] WorkTaskStatus rolledUpStatus(const WorkTask& task) const;
    [[nodiscard]] SessionWorkState sessionWorkState(const WorkSessionID& sessionID) const;

private:
    void collectDescendants(const WorkTask& task, int depth, QSet<WorkTaskID>& visited, QList<WorkTask>& result) const;

    QHash<WorkTaskID, WorkTask> m_byID;
};

// Turns a session's tree into its planned steps.
namespace WorkTaskProjection {

// Tasks made by these are not plan steps.
[[nodiscard]] const QSet<QString>& excludedCreators();
// The tasks whose creator is not excluded (no creator counts as the empty text), in order.
[[nodiscard]] QList<WorkTask> plannableTasks(const QList<WorkTask>& tasks);
// The plannable roots of the session in root order; a single one is replaced by its
// plannable children.
[[nodiscard]] QList<SessionPlanStep> plannedSteps(const WorkSessionID& sessionID, const WorkTaskTree& tree);

} // namespace WorkTaskProjection

} // namespace quillmar
