/*
 * Checks the operations that change tasks already held: status changes with their cascade, tracker
 * updates, refusals, reordering and deletion of a subtree. A change goes into the manager's memory
 * first and reaches the store afterwards, which is why several tests compare stored() with the
 * manager's answer. The update time serves as the sign of a real change, so each step uses a later
 * at() value than the one before.
 */
#include "SessionManagerTaskFixture.h"

namespace quillmar::sessions::tests {
namespace {

using quillmar::tasks::TaskRefusal;
using quillmar::tasks::TrackerChange;

class TaskCascadeTest : public SessionManagerTaskFixture {};

TEST_F(TaskCascadeTest, StatusChangesOnlyWhenStatusOrErrorDiffers)
{
    const WorkTask t = add(QStringLiteral("T"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::queued);
    auto& m = manager();
    // Same status and no error on either side, so the task comes back with its old time at(1) and
    // not at(2).
    EXPECT_EQ(m.setTaskStatus(t.id, WorkTaskStatus::queued, std::nullopt, at(2))->updatedAt, at(1));
    const auto failed = m.setTaskStatus(t.id, WorkTaskStatus::failed, QStringLiteral("boom"), at(3));
    EXPECT_EQ(failed->error, QStringLiteral("boom"));
    EXPECT_EQ(failed->updatedAt, at(3));
    EXPECT_EQ(m.setTaskStatus(t.id, WorkTaskStatus::failed, QStringLiteral("boom"), at(4))->updatedAt, at(3));
    // The same status with the error cleared is a change.
    const auto cleared = m.setTaskStatus(t.id, WorkTaskStatus::failed, std::nullopt, at(5));
    EXPECT_FALSE(cleared->error);
    EXPECT_EQ(cleared->updatedAt, at(5));
    // An unknown task gives an empty answer instead of creating one.
    EXPECT_FALSE(m.setTaskStatus(WorkTaskID::random(), WorkTaskStatus::done, std::nullopt, at(6)));
    EXPECT_EQ(stored().value(t.id), m.task(t.id));
}

TEST_F(TaskCascadeTest, CancellingCascadesBelowFinishedTasks)
{
    const WorkTask goal = add(QStringLiteral("Goal"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::running);
    // The finished child stands between the cancelled goal and the queued grandchild. It keeps its
    // status, but the walk must still pass through it to reach the task below.
    const WorkTask child = add(QStringLiteral("Child"), at(2), goal.id, std::nullopt, WorkTaskStatus::done);
    const WorkTask grandchild = add(QStringLiteral("Grandchild"), at(3), child.id, std::nullopt,
                                    WorkTaskStatus::queued);
    // The cancellation carries no error of its own, so this text shows whether the cascade
    // overwrites what a task already has.
    change(grandchild.id, [](WorkTask& t) { t.error = QStringLiteral("own error"); });

    manager().setTaskStatus(goal.id, WorkTaskStatus::cancelled, std::nullopt, at(4));
    EXPECT_EQ(manager().task(child.id)->status, WorkTaskStatus::done);
    const WorkTask below = *manager().task(grandchild.id);
    EXPECT_EQ(below.status, WorkTaskStatus::cancelled);
    EXPECT_EQ(below.error, QStringLiteral("own error"));
    EXPECT_EQ(below.updatedAt, at(4));
    EXPECT_EQ(stored().value(grandchild.id), below);
}

TEST_F(TaskCascadeTest, CascadeStopsSixtyFourLevelsDown)
{
    QList<WorkTask> chain{add(QStringLiteral("Level 0"), at(0), std::nullopt, std::nullopt, WorkTaskStatus::queued)};
    // The chain has 71 levels so that it runs past maxWalkDepth. With a limit of 70 or more, no
    // level would be left to prove that the cascade stops.
    for (int level = 1; level <= 70; ++level)
        chain.append(add(QStringLiteral("Level %1").arg(level), at(level), chain.last().id, std::nullopt,
                         WorkTaskStatus::queued));
    manager().setTaskStatus(chain.first().id, WorkTaskStatus::cancelled, std::nullopt, at(100));
    // The level equal to maxWalkDepth is still cancelled; the first one below it stays queued.
    for (int level = 0; level <= 70; ++level)
        EXPECT_EQ(manager().task(chain[level].id)->status,
                  level <= WorkTaskTree::maxWalkDepth ? WorkTaskStatus::cancelled : WorkTaskStatus::queued)
            << level;
}

TEST_F(TaskCascadeTest, TrackerChangesAndRefusals)
{
    const WorkTask t = add(QStringLiteral("Old"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::waiting);
    change(t.id, [](WorkTask& task) { task.error = QStringLiteral("stale"); });
    const WorkTask other = add(QStringLiteral("Other"), at(1));
    // One change alters name and status, one names an unknown task, and one repeats the name the
    // task already has.
    const QList<WorkTask> changed = manager().applyTrackerChanges(
        {TrackerChange{t.id, QStringLiteral("o/r#1"), QStringLiteral("New"), WorkTaskStatus::done},
         TrackerChange{WorkTaskID::random(), QStringLiteral("o/r#2"), QStringLiteral("Gone"), std::nullopt},
         TrackerChange{other.id, QStringLiteral("o/r#3"), QStringLiteral("Other"), std::nullopt}},
        at(2));
    // The unknown task is left out, but the unchanged one is still returned, equal to its old
    // state down to the update time. The answer therefore lists the tasks found, not just those
    // altered.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0].name, QStringLiteral("New"));
    EXPECT_EQ(changed[0].status, WorkTaskStatus::done);
    // Moving to done clears the stale error, although the change itself says nothing about errors.
    EXPECT_FALSE(changed[0].error);
    EXPECT_EQ(changed[1], other);

    const WorkTask running = add(QStringLiteral("Running"), at(3), std::nullopt, std::nullopt,
                                 WorkTaskStatus::running);
    // The kind of refusal decides what happens to the status. This one records its sentence as the
    // error and lets the task go on running.
    const QString owned = manager().recordRefusal(
        running.id, TaskRefusal::trackerOwnsThisPlan(QStringLiteral("Rename"), QStringLiteral("#42")), at(4));
    EXPECT_EQ(owned, TaskRefusal::trackerOwnsThisPlan(QStringLiteral("Rename"), QStringLiteral("#42")).sentence());
    EXPECT_EQ(manager().task(running.id)->status, WorkTaskStatus::running);
    EXPECT_EQ(manager().task(running.id)->error, owned);

    change(running.id, [](WorkTask& task) { task.setRuntimeNote(QStringLiteral("Ran in a container.")); });
    const TaskRefusal neverCameUp = TaskRefusal::of(TaskRefusal::Kind::scheduledWorkerNeverCameUp);
    // Here the status falls back to waiting, and the note about how the task ran is removed along
    // with it.
    manager().recordRefusal(running.id, neverCameUp, at(5));
    EXPECT_EQ(manager().task(running.id)->status, WorkTaskStatus::waiting);
    EXPECT_EQ(manager().task(running.id)->error, neverCameUp.sentence());
    EXPECT_FALSE(manager().task(running.id)->runtimeNote());
    const TaskRefusal noWorker = TaskRefusal::of(TaskRefusal::Kind::noWorkerToRun);
    // The caller gets the sentence even when there is no task to record it on.
    EXPECT_EQ(manager().recordRefusal(WorkTaskID::random(), noWorker, at(6)), noWorker.sentence());
    EXPECT_EQ(stored().value(running.id), manager().task(running.id));
}

TEST_F(TaskCascadeTest, ReorderSiblings)
{
    const WorkTask a = add(QStringLiteral("A"), at(1));
    const WorkTask b = add(QStringLiteral("B"), at(2));
    const WorkTask c = add(QStringLiteral("C"), at(3));
    // Index 2 is the place B gets anyway once C and A are put before it, so the reorder below has
    // nothing to change on B and leaves its time alone.
    change(b.id, [](WorkTask& t) { t.sortIndex = 2; });

    // The repeated A and the unknown id are skipped without using up a position: C gets 0 and A
    // gets 1.
    const QList<WorkTask> changed = manager().reorderTasks(m_session.id, std::nullopt,
                                                           {c.id, a.id, a.id, WorkTaskID::random()}, at(4));
    EXPECT_EQ(names(changed), (QList<QString>{QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_EQ(manager().task(c.id)->sortIndex, 0);
    EXPECT_EQ(manager().task(a.id)->sortIndex, 1);
    EXPECT_EQ(manager().task(b.id)->updatedAt, at(2));
    // Asking for the order that already holds returns an empty list, since no task changed.
    EXPECT_TRUE(manager().reorderTasks(m_session.id, std::nullopt, {c.id, a.id}, at(5)).isEmpty());

    // Under a parent only the parent's children list moves.
    const WorkTask x = add(QStringLiteral("X"), at(6), a.id);
    const WorkTask y = add(QStringLiteral("Y"), at(7), a.id);
    // Children that the request leaves out follow the named ones, so naming just Y gives Y, X. The
    // order is kept in the parent, which is why the parent alone is returned and Y gets no sort
    // index.
    const QList<WorkTask> parent = manager().reorderTasks(m_session.id, a.id, {y.id}, at(8));
    ASSERT_EQ(parent.size(), 1);
    EXPECT_EQ(parent[0].children, (QList<WorkTaskID>{y.id, x.id}));
    EXPECT_EQ(parent[0].updatedAt, at(8));
    EXPECT_FALSE(manager().task(y.id)->sortIndex);

    // A parent of another session, or one without children: nothing at all.
    const WorkSession before = *manager().session(m_session.id);
    const WorkSession other = addSession();
    EXPECT_TRUE(manager().reorderTasks(other.id, a.id, {y.id, x.id}, at(9)).isEmpty());
    EXPECT_TRUE(manager().reorderTasks(m_session.id, x.id, {y.id}, at(9)).isEmpty());
    EXPECT_EQ(manager().session(m_session.id), before);
    EXPECT_EQ(stored().value(c.id), manager().task(c.id));
}

TEST_F(TaskCascadeTest, DeletingASubtreeAlsoWhenTheStoreRefusedItFirst)
{
    const WorkTask goal = add(QStringLiteral("Goal"), at(1));
    const WorkTask t = add(QStringLiteral("T"), at(2), goal.id);
    const WorkTask c1 = add(QStringLiteral("C1"), at(3), t.id);
    const WorkTask c2 = add(QStringLiteral("C2"), at(4), t.id);
    const WorkTask g = add(QStringLiteral("G"), at(5), c1.id);
    // The rows have to be in the table before the trigger exists, or there would be no deletion
    // for it to refuse.
    static_cast<void>(stored());

    m_machine.rawExecute(u"CREATE TRIGGER keep_tasks BEFORE DELETE ON session_tasks BEGIN SELECT RAISE(ABORT, "
                         u"'kept'); END");
    // The ids come parent first and depth first: T, then C1 with its child G, then C2.
    EXPECT_EQ(manager().deleteTask(t.id, at(6)), (QList<WorkTaskID>{t.id, c1.id, g.id, c2.id}));
    // Memory has already let go of the subtree although the store still holds its rows, so a
    // second call finds nothing.
    EXPECT_TRUE(manager().deleteTask(t.id, at(7)).isEmpty());
    // Four writes stay pending, matching the four refused deletions.
    EXPECT_EQ(quillmar::tests::runTask(manager().flushPending()), 4);
    const WorkTask parent = *manager().task(goal.id);
    EXPECT_TRUE(parent.children.isEmpty());
    EXPECT_EQ(parent.updatedAt, at(6));

    m_machine.rawExecute(u"DROP TRIGGER keep_tasks");
    // With the trigger gone the pending deletions go through, so the goal is the one row left.
    const auto rows = stored();
    EXPECT_EQ(rows.keys(), QList<WorkTaskID>{goal.id});
    EXPECT_EQ(rows.value(goal.id), parent);
    // Opening the store again shows that the deleted tasks do not come back from it.
    EXPECT_EQ(reopened().allTasks(), QList<WorkTask>{parent});
}

} // namespace
} // namespace quillmar::sessions::tests
