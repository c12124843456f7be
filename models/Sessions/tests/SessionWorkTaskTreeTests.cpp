/*
 * Exercises WorkTaskTree and WorkTaskProjection on small hand-built task lists. The fixture
 * helpers turn small integers into task ids, and treeNumbers turns results back into those
 * integers, so each expectation spells out membership and order at once. Parent links and child
 * lists are set separately: childOf fills parentID, while the children argument of treeTask fills
 * the list that the walks follow. A test therefore has to set whichever side the call under test
 * reads, and both when it needs a consistent pair.
 */
#include "models/Sessions/WorkTaskTree.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// fromString yields an optional that is dereferenced unchecked here, so both literals must stay
// parseable. The second session is there to show that results are filtered by session.
const WorkSessionID kTreeSession = *WorkSessionID::fromString(u"00000000-0000-4000-8000-00000000AAAA");
const WorkSessionID kTreeOtherSession = *WorkSessionID::fromString(u"00000000-0000-4000-8000-00000000BBBB");

// Pads n with zeros to twelve decimal digits, so treeID(42) ends in 000000000042. Decimal digits
// are also valid hex digits, which keeps the text parseable for non-negative n.
WorkTaskID treeID(int n)
{
    return *WorkTaskID::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Lists the children by id only. The child tasks need not exist, and their parentID is not
// touched, so a task named here still counts as a root unless it also goes through childOf.
WorkTask treeTask(int n, WorkTaskStatus status = WorkTaskStatus::draft, QList<int> children = {})
{
    WorkTask task;
    task.id = treeID(n);
    task.sessionID = kTreeSession;
    task.name = QStringLiteral("task %1").arg(n);
    task.status = status;
    for (int child : children)
        task.children.append(treeID(child));
    // Creation time rises with n (task 9 gets 1009 seconds), so tasks that tie on everything else
    // still have a predictable order.
    task.createdAt = Date::fromUnixSeconds(1000 + n);
    task.updatedAt = task.createdAt;
    return task;
}

// Works on its own copy and leaves the parent's children list alone.
WorkTask childOf(WorkTask task, int parent)
{
    task.parentID = treeID(parent);
    return task;
}

// Undoes treeID by reading the last twelve characters as a decimal number, keeping order and
// repeats.
QList<int> treeNumbers(const QList<WorkTask>& tasks)
{
    QList<int> numbers;
    for (const WorkTask& task : tasks)
        numbers.append(task.id.description().right(12).toInt());
    return numbers;
}

} // namespace

TEST(SessionWorkTaskTree, EmptyTreeAndDuplicates)
{
    const WorkTaskTree empty(QList<WorkTask>{});
    EXPECT_TRUE(empty.roots(kTreeSession).isEmpty());
    EXPECT_EQ(empty.sessionWorkState(kTreeSession), WorkTaskTree::SessionWorkState::empty);
    EXPECT_TRUE(WorkTaskProjection::plannedSteps(kTreeSession, empty).isEmpty());

    // Both tasks share id 1. The tree keeps one entry for it, and the later one in the list wins.
    WorkTask second = treeTask(1);
    second.name = QStringLiteral("second");
    const WorkTaskTree tree({treeTask(1), second});
    EXPECT_EQ(tree.byID().size(), 1);
    EXPECT_EQ(tree.task(treeID(1))->name, QStringLiteral("second"));
    EXPECT_FALSE(tree.task(treeID(2)).has_value());
}

// Explicit sort indexes come first in ascending order: task 2 (index 1), then task 1 (index 2).
// Tasks 8 and 9 share index 5, so the earlier creation time decides, 1 second against 1009. Tasks
// without an index follow by creation time: 4 at nine hours, then 3 at ten. Task 7 has a parent, 5
// is a run and 6 belongs to the other session, so none of them is a root.
TEST(SessionWorkTaskTree, RootsInRootOrder)
{
    WorkTask two = treeTask(1);
    two.sortIndex = 2;
    WorkTask one = treeTask(2);
    one.sortIndex = 1;
    WorkTask ten = treeTask(3);
    ten.createdAt = Date::fromUnixSeconds(10 * 3600);
    WorkTask nine = treeTask(4);
    nine.createdAt = Date::fromUnixSeconds(9 * 3600);
    WorkTask tiedLater = treeTask(9);
    tiedLater.sortIndex = 5;
    WorkTask tiedEarlier = treeTask(8);
    tiedEarlier.sortIndex = 5;
    tiedEarlier.createdAt = Date::fromUnixSeconds(1);
    WorkTask run = treeTask(5);
    run.runOf = treeID(1);
    WorkTask elsewhere = treeTask(6);
    elsewhere.sessionID = kTreeOtherSession;

    const WorkTaskTree tree({two, one, ten, nine, childOf(treeTask(7), 1), run, elsewhere, tiedLater, tiedEarlier});
    EXPECT_EQ(treeNumbers(tree.roots(kTreeSession)), (QList<int>{2, 1, 8, 9, 4, 3}));
    // Being nested does not disqualify a session task, but being a run of another task does.
    EXPECT_TRUE(WorkTaskTree::isSessionTask(childOf(treeTask(7), 1), kTreeSession));
    EXPECT_FALSE(WorkTaskTree::isSessionTask(run, kTreeSession));
}

// Runs are matched by runOf and ordered by occurrence, latest first. Neither the task they belong
// to nor a task without runOf appears.
TEST(SessionWorkTaskTree, RunsNewestFirst)
{
    WorkTask early = treeTask(2);
    early.runOf = treeID(1);
    early.occurrence = Date::fromUnixSeconds(100);
    WorkTask late = treeTask(3);
    late.runOf = treeID(1);
    late.occurrence = Date::fromUnixSeconds(200);
    WorkTask unrelated = treeTask(4);
    const WorkTaskTree tree({treeTask(1), early, late, unrelated});
    EXPECT_EQ(treeNumbers(tree.runs(treeID(1))), (QList<int>{3, 2}));
}

TEST(SessionWorkTaskTree, WalksFollowChildrenOnceAndStopAtTheLimit)
{
    // 1 → 2 → {4, 3}; 2 and 5 both list 4; 5 → 4; 3 lists a missing id.
    const WorkTaskTree tree({treeTask(1, WorkTaskStatus::draft, {2, 5, 99}), treeTask(2, WorkTaskStatus::draft, {4, 3}),
                             treeTask(3, WorkTaskStatus::draft, {98}), treeTask(4), treeTask(5, WorkTaskStatus::draft, {4})});
    const WorkTask root = *tree.task(treeID(1));
    // The missing id 99 is dropped silently.
    EXPECT_EQ(treeNumbers(tree.children(root)), (QList<int>{2, 5}));
    // The walk is depth first and reports a task where it is first met: 2, its children 4 and 3,
    // then 5. Task 5 leads to 4 again, which is not repeated.
    EXPECT_EQ(treeNumbers(tree.descendants(root)), (QList<int>{2, 4, 3, 5}));
    // 3 names only a missing child: not a leaf.
    EXPECT_EQ(treeNumbers(tree.leaves(root)), (QList<int>{4}));
    EXPECT_TRUE(tree.leaves(*tree.task(treeID(3))).isEmpty());
    // The children come from the task passed in, not from the tree's stored copy of task 1, which
    // lists 2, 5 and 99. Unlike the walks, children keeps a repeated id.
    EXPECT_EQ(treeNumbers(tree.children(treeTask(1, WorkTaskStatus::draft, {4, 4}))), (QList<int>{4, 4}));

    // The starting task counts as already visited, so a task listing itself has no descendants. It
    // is no leaf either, because its child list is not empty. That leaves its own status as the
    // roll-up, and nothing to run although it is queued.
    const WorkTask selfLoop = treeTask(7, WorkTaskStatus::queued, {7});
    const WorkTaskTree loop({selfLoop});
    EXPECT_TRUE(loop.descendants(selfLoop).isEmpty());
    EXPECT_TRUE(loop.leaves(selfLoop).isEmpty());
    EXPECT_EQ(loop.rolledUpStatus(selfLoop), WorkTaskStatus::queued);
    EXPECT_FALSE(loop.nextRunnableLeaf(selfLoop).has_value());

    // A straight chain 1 → 2 → … → 70 puts one task on each level. Without a limit the walk from 1
    // would return 69 tasks; it ends at 65 instead, which is 64 levels below the start.
    QList<WorkTask> chain;
    for (int n = 1; n <= 70; ++n)
        chain.append(treeTask(n, WorkTaskStatus::draft, n < 70 ? QList<int>{n + 1} : QList<int>{}));
    const WorkTaskTree deep(chain);
    const QList<WorkTask> below = deep.descendants(chain.first());
    EXPECT_EQ(below.size(), WorkTaskTree::maxWalkDepth);
    EXPECT_EQ(treeNumbers(below).last(), 65);
}

TEST(SessionWorkTaskTree, NextRunnableLeaf)
{
    const WorkTask failed = treeTask(2, WorkTaskStatus::failed);
    const WorkTask queuedDependency = treeTask(3, WorkTaskStatus::queued);
    WorkTask leaf = treeTask(1, WorkTaskStatus::queued);
    // A dependency blocks only while it is known and unfinished: 99 does not exist and 2 has
    // failed, so the leaf may run. A task without children is its own leaf.
    leaf.dependsOn = {treeID(99), treeID(2)};
    const WorkTaskTree tree({leaf, failed, queuedDependency});
    EXPECT_EQ(tree.nextRunnableLeaf(leaf)->id, leaf.id);
    // Only the local copy gains the queued dependency. The tree still holds the older version, so
    // the changed answer shows that dependsOn is read from the argument.
    leaf.dependsOn.append(treeID(3));
    EXPECT_FALSE(tree.nextRunnableLeaf(leaf).has_value());

    // Leaves in walk order: running and done are skipped, waiting qualifies.
    const WorkTaskTree parent({treeTask(10, WorkTaskStatus::draft, {11, 12, 13}), treeTask(11, WorkTaskStatus::running),
                               treeTask(12, WorkTaskStatus::done), treeTask(13, WorkTaskStatus::waiting)});
    EXPECT_EQ(parent.nextRunnableLeaf(*parent.task(treeID(10)))->id, treeID(13));
}

TEST(SessionWorkTaskTree, RolledUpStatus)
{
    using S = WorkTaskStatus;
    struct Case {
        S a;
        S b;
        S expected;
    };
    // A running child decides the result whatever the other one is. Next to a done child, failed
    // or waiting gives waiting and queued gives planning. Cancelled children are outweighed by a
    // done one and show through only when both are cancelled.
    const Case cases[] = {
        {S::done, S::running, S::running}, {S::done, S::failed, S::waiting},     {S::waiting, S::done, S::waiting},
        {S::done, S::queued, S::planning}, {S::done, S::cancelled, S::done},     {S::cancelled, S::cancelled, S::cancelled},
        {S::failed, S::running, S::running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.a).toStdString() + " + " + rawValue(c.b).toStdString());
        // The parent's own planning status is the expected answer in just one case, so the other
        // cases prove that the children decide.
        const WorkTask parent = treeTask(1, S::planning, {2, 3});
        const WorkTaskTree tree({parent, treeTask(2, c.a), treeTask(3, c.b)});
        EXPECT_EQ(tree.rolledUpStatus(parent), c.expected);
    }
    // Without children the task's own status is returned unchanged, so queued stays queued here.
    const WorkTask lonely = treeTask(5, S::queued);
    EXPECT_EQ(WorkTaskTree({lonely}).rolledUpStatus(lonely), S::queued);
}

TEST(SessionWorkTaskTree, SessionWorkState)
{
    using S = WorkTaskStatus;
    using State = WorkTaskTree::SessionWorkState;
    struct Case {
        QList<S> statuses;
        State expected;
    };
    // The strongest status in the session wins: running, then failed (reported as waiting), then
    // queued (ready), then draft (planning). Completed needs every task to be done or cancelled.
    const Case cases[] = {
        {{S::failed, S::queued}, State::waiting}, {{S::queued, S::draft}, State::ready},
        {{S::draft, S::done}, State::planning},   {{S::done, S::cancelled}, State::completed},
        {{S::running, S::failed}, State::running},
    };
    for (const Case& c : cases) {
        QList<WorkTask> tasks;
        for (int i = 0; i < c.statuses.size(); ++i)
            tasks.append(treeTask(i + 1, c.statuses.at(i)));
        EXPECT_EQ(WorkTaskTree(tasks).sessionWorkState(kTreeSession), c.expected) << rawValue(c.expected).toStdString();
    }
    // Nested tasks count, runs do not.
    WorkTask run = treeTask(3, S::running);
    run.runOf = treeID(1);
    // The answer tells both rules apart: counting the run would give running, and skipping the
    // nested task would give completed.
    const WorkTaskTree tree({treeTask(1, S::done, {2}), childOf(treeTask(2, S::queued), 1), run});
    EXPECT_EQ(tree.sessionWorkState(kTreeSession), State::ready);
    EXPECT_EQ(tree.sessionWorkState(kTreeOtherSession), State::empty);

    // Raw values are matched case-sensitively.
    EXPECT_EQ(enumFromRawValue<State>(u"Ready"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<State>(u"ready"), State::ready);
}

// With a single root, its direct children become the steps, in the order of the root's children
// list, so 4 comes before 3. Task 2 is left out because a worker created it.
TEST(SessionWorkTaskTree, PlannedStepsProjection)
{
    WorkTask goal = treeTask(1, WorkTaskStatus::draft, {4, 2, 3});
    WorkTask byWorker = childOf(treeTask(2), 1);
    byWorker.createdBy = QStringLiteral("worker");
    const QList<WorkTask> tasks{goal, byWorker, childOf(treeTask(3), 1), childOf(treeTask(4), 1)};
    EXPECT_EQ(WorkTaskProjection::plannedSteps(kTreeSession, WorkTaskTree(tasks)),
              (QList<SessionPlanStep>{{treeID(4).description(), QStringLiteral("task 4")},
                                      {treeID(3).description(), QStringLiteral("task 3")}}));

    // With two roots the roots themselves are the steps and neither is opened, so tasks 2 to 4
    // disappear from the plan.
    QList<WorkTask> twoRoots = tasks;
    twoRoots.append(treeTask(5));
    EXPECT_EQ(WorkTaskProjection::plannedSteps(kTreeSession, WorkTaskTree(twoRoots)),
              (QList<SessionPlanStep>{{treeID(1).description(), QStringLiteral("task 1")},
                                      {treeID(5).description(), QStringLiteral("task 5")}}));

    // A machine-made second root leaves a single plannable root, which opens one level.
    WorkTask machine = treeTask(6);
    machine.createdBy = QStringLiteral("machine");
    QList<WorkTask> withMachine = tasks;
    withMachine.append(machine);
    EXPECT_EQ(WorkTaskProjection::plannedSteps(kTreeSession, WorkTaskTree(withMachine)).size(), 2);

    // A lone root without children gives no steps; it is not listed as a step of its own.
    EXPECT_TRUE(WorkTaskProjection::plannedSteps(kTreeSession, WorkTaskTree({treeTask(7)})).isEmpty());
}
