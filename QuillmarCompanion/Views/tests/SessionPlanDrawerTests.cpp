// The plan drawer of a case over a real runtime and session store, with a recording tracker
// owner: its summary and open rule, the quiet sync when a case is shown, the plan section's
// tree, roll-up, runnable steps, Run and Sync, the task rows' commands and hover, the members
// and facts sections, and the goldens.

#include "QuillmarCompanion/Views/Sessions/SessionCaseSections.h"
#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanSection.h"
#include "QuillmarCompanion/Views/Sessions/TaskRow.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "support/RecordingTrackerSync.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmar::sessionviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;
using Status = WorkTaskStatus;

// A fixed task id made from a small number, padded to twelve digits: tid(7) ends in 000000000007.
// Equal numbers give equal ids, so tests can name a task before it is made.
WorkTaskID tid(int n)
{
    return WorkTaskID(QUuid(u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QChar(u'0'))));
}

// Built like tid but with another fourth group, so a case and a task of the same number never
// share an id.
WorkSessionID sid(int n)
{
    return WorkSessionID(QUuid(u"00000000-0000-4000-9000-%1"_s.arg(n, 12, 10, QChar(u'0'))));
}

// A task of case 1 run by an agent unless told otherwise.
WorkTask task(int n, Status status = Status::queued, QList<int> children = {},
              std::optional<JobExecutor> executor = JobExecutor::agent())
{
    WorkTask made;
    made.id = tid(n);
    made.sessionID = sid(1);
    made.name = u"Task %1"_s.arg(n);
    made.status = status;
    for (const int child : children)
        made.children.append(tid(child));
    made.executor = std::move(executor);
    // A higher number means a later creation, one second apart. Sorting by creation therefore
    // follows the task numbers, whatever order a list is written in.
    made.createdAt = Date::fromUnixSeconds(1'700'000'000 + n);
    return made;
}

// Sets the child's side of the link only. The tree is built from the children lists, so the parent
// must also be made with this number in its list; otherwise the child appears nowhere.
WorkTask childOf(WorkTask made, int parent)
{
    made.parentID = tid(parent);
    return made;
}

// The text is stored as given, even when it is no valid reference; several tests depend on that.
WorkTask withTracker(WorkTask made, const QString& reference)
{
    made.setTrackerRef(reference);
    return made;
}

// Despite its name this returns the task names, such as "Task 2", which read better in a failed
// comparison.
QStringList ids(const QList<WorkTask>& tasks)
{
    QStringList out;
    for (const WorkTask& t : tasks)
        out.append(t.name);
    return out;
}

// Lists one level only. Deeper levels are checked by passing a node's own children.
QStringList ids(const std::vector<TaskNode>& nodes)
{
    QStringList out;
    for (const TaskNode& node : nodes)
        out.append(node.task.name);
    return out;
}

// Shortens a command to a line such as "run 08" or "status 03 done". Only the last two digits of
// the id are kept, which tells tasks of tid apart up to 99. Kinds of command not handled here all
// read "other".
QString describe(const SessionCommand::Action& action)
{
    if (const auto* run = action.as<SessionCommandAction::TaskRun>())
        return u"run "_s + run->taskID.description().right(2);
    if (const auto* set = action.as<SessionCommandAction::TaskSetStatus>())
        return u"status "_s + set->taskID.description().right(2) + u' ' + rawValue(set->status);
    if (const auto* gone = action.as<SessionCommandAction::TaskDelete>())
        return u"delete "_s + gone->taskID.description().right(2);
    return u"other"_s;
}

// The menu as its titles, a divider as "-".
QStringList menuTitles(const WorkTask& t)
{
    QStringList titles;
    for (const TaskRow::MenuEntry& entry : TaskRow::menuEntries(t))
        titles.append(entry.kind == TaskRow::MenuEntry::Kind::divider ? u"-"_s : entry.title);
    return titles;
}

QStringList buttonTitles(const WorkTask& t)
{
    QStringList titles;
    for (const TaskRow::Button& button : TaskRow::attentionButtons(t))
        titles.append(button.title);
    return titles;
}

// Rebuilds the fixture's runtime around a recording tracker. Tests then either use plain values
// from tid and sid, or make real tasks in the store and publish them to the runtime. Commands end
// up in sent as short texts, through recorder or performer.
class PlanDrawerTest : public ::testing::Test, protected runtime::tests::HubFixture {
protected:
    void SetUp() override
    {
        runtime::Environment hub = hubEnvironment();
        hub.trackerSync = tracker;
        // The runtime is replaced before the stores are opened and before a drawer is built, since
        // drawers hold a reference to the runtime they are given.
        runtime = composeRuntime(std::move(hub));
        tracker->service = &runtime->sessionService();
        // Attempts are stamped with the fixture's clock and not the real one, so a test can move
        // time by whole seconds and decide exactly when the next quiet sync is due.
        tracker->attemptAt = [this] { return clock.now(); };
        environment.setAnimationScale(0);
        openStores();
    }

    // A case the manager knows.
    SessionGroup openCase(const QString& name = u"Case"_s)
    {
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), name, identity->id, std::nullopt, {}, clock.now());
        SessionGroup group;
        group.id = session.id;
        group.name = session.name;
        return group;
    }

    // Creates a task in the store only; the drawer does not learn of it until publish or
    // setWorkTasks hands a list to the runtime.
    WorkTask made(const SessionGroup& group, const QString& name, Status status,
                  std::optional<WorkTaskID> parent = std::nullopt,
                  std::optional<JobExecutor> executor = JobExecutor::agent())
    {
        const std::optional<WorkTask> created =
            sessions->createTask(WorkTaskID::random(), group.id, parent, name, std::nullopt, {}, executor, status,
                                 std::nullopt, std::nullopt, std::nullopt, clock.now());
        EXPECT_TRUE(created.has_value());
        // Moves the clock on, so tasks made one after another have different creation times and a
        // definite order.
        clock.set(clock.now().addingSeconds(1));
        return *created;
    }

    // Hands the manager's tasks to the runtime, as a registry snapshot does.
    void publish() { fleet().setWorkTasks(sessions->allTasks()); }

    // The drawer's commands through the runtime's session commands, each awaited.
    SessionPerform performer(const SessionGroup& group)
    {
        // The id is copied into the closure, so the command still goes to the right case after the
        // caller's group has changed or gone.
        return [this, id = group.id](SessionCommand::Action action) {
            sent.append(describe(action));
            // Runs the command to its end before returning. A test can therefore trigger a menu
            // entry and check the store on the next line.
            quillmar::tests::runTask(runtime->sessionService().performSessionCommand(SessionCommand{id, action}));
        };
    }

    // Notes the command and does nothing else, so the tasks keep their status, and a changed
    // display must come from a new list.
    SessionPerform recorder()
    {
        return [this](SessionCommand::Action action) { sent.append(describe(action)); };
    }

    // Answers the user's and the quiet sync, recording each case asked and its attempt.
    std::shared_ptr<runtime::tests::RecordingTrackerSync> tracker = std::make_shared<runtime::tests::RecordingTrackerSync>();
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    QStringList sent;
    // The user's open or closed choice, empty until one is made. The drawer writes its toggle back
    // into this value, and since it is kept outside any case, it holds for every case shown.
    std::optional<bool> picked;
};

TEST_F(PlanDrawerTest, TheSummaryCountsEveryTaskOfTheCaseRunsIncluded)
{
    WorkTask run = task(6, Status::done);
    run.runOf = tid(1);
    WorkTask other = task(9, Status::done);
    other.sessionID = sid(2);
    // Five tasks belong to case 1: four numbered ones and the run of task 1. Tasks 1 and the run
    // are done, giving 2/5. Failed and waiting both count as blocked, giving 2. Task 9 is done too
    // but belongs to case 2 and is left out.
    const QList<WorkTask> five = {task(1, Status::done), task(2, Status::failed), task(3, Status::waiting),
                                  task(4, Status::queued), run, other};
    // The cancelled task counts in the total but not as done, so this is again 2/5. With nothing
    // failed or waiting, the blocked part is left out instead of reading "0 blocked".
    const QList<WorkTask> calm = {task(1, Status::done), task(2, Status::running), task(3, Status::queued),
                                  task(4, Status::cancelled), run};
    EXPECT_EQ(SessionPlanDrawer::planSummary(sid(1), {}), u"no steps yet"_s);
    EXPECT_EQ(SessionPlanDrawer::planSummary(sid(1), five), u"2/5 done \u00B7 2 blocked"_s);
    EXPECT_EQ(SessionPlanDrawer::planSummary(sid(1), calm), u"2/5 done"_s);
}

TEST_F(PlanDrawerTest, ARunningCaseOpensClosedUntilTheUserChoosesThenEveryCaseFollowsTheChoice)
{
    SessionGroup running = openCase(u"Running"_s);
    running.workState = WorkTaskTree::SessionWorkState::running;
    SessionGroup ready = openCase(u"Ready"_s);
    ready.workState = WorkTaskTree::SessionWorkState::ready;
    // The open rule looks at the derived activity and not at workState, so the test first makes
    // sure that its premise holds.
    ASSERT_EQ(running.activity(), SessionActivity::running);

    SessionPlanDrawer drawer(*runtime, environment, clock, running, picked, recorder());
    drawer.show();
    EXPECT_FALSE(drawer.isOpen());
    EXPECT_FALSE(drawer.body()->isVisible());
    EXPECT_EQ(drawer.chevronAngle(), 0);
    // No choice has been made yet, so the default is worked out anew for each case: a running one
    // starts closed, any other open.
    drawer.setGroup(ready);
    EXPECT_TRUE(drawer.isOpen());
    EXPECT_TRUE(drawer.body()->isVisible());
    EXPECT_EQ(drawer.chevronAngle(), 90);

    // Closed on one case: closed on every case, running or not.
    QTest::mouseClick(drawer.toggleButton(), Qt::LeftButton);
    EXPECT_EQ(picked, false);
    EXPECT_FALSE(drawer.isOpen());
    EXPECT_EQ(drawer.chevronAngle(), 0);
    // From the first click on, the stored choice replaces the default. The ready case, which
    // opened by itself above, now stays closed as well.
    drawer.setGroup(running);
    EXPECT_FALSE(drawer.isOpen());
    drawer.setGroup(ready);
    EXPECT_FALSE(drawer.body()->isVisible());
    // The keyboard reaches the toggle row, and the turn moves as the quick animation.
    drawer.toggleButton()->setFocus();
    QTest::keyClick(drawer.toggleButton(), Qt::Key_Space);
    EXPECT_EQ(picked, true);
    EXPECT_TRUE(drawer.body()->isVisible());
    EXPECT_EQ(drawer.body()->maximumHeight() <= SessionPlanDrawer::kBodyMaximumHeight, true);
    ASSERT_TRUE(drawer.lastToggleAnimation().has_value());
    // The fixture sets the animation scale to 0, yet the full 0.18 seconds are reported: the
    // recorded value is the animation asked for, before scaling.
    EXPECT_DOUBLE_EQ(drawer.lastToggleAnimation()->seconds, 0.18);
    // The drawer must look at this setting at each toggle and not only when it is built, as the
    // same drawer is used on both sides of the change.
    environment.setReduceMotion(true);
    drawer.toggle();
    EXPECT_EQ(drawer.lastToggleAnimation()->easing, ui::QMMotion::reduced().easing);
    EXPECT_DOUBLE_EQ(drawer.lastToggleAnimation()->seconds, ui::QMMotion::reduced().seconds);
}

TEST_F(PlanDrawerTest, TheBodyHoldsFactsAndWorkersOnlyWhenTheCaseHasThem)
{
    SessionGroup bare = openCase();
    SessionPlanDrawer drawer(*runtime, environment, clock, bare, picked, recorder());
    EXPECT_NE(drawer.planSection(), nullptr);
    EXPECT_EQ(drawer.factsSection(), nullptr);
    EXPECT_EQ(drawer.membersSection(), nullptr);

    // A second case is used because showing the same case with new content is a different path
    // from showing another one. It gets both variables and a worker, so both optional sections
    // should appear.
    SessionGroup full = openCase();
    WorkSession manifest;
    manifest.id = full.id;
    manifest.variables = {{u"branch"_s, u"main"_s}};
    full.manifest = manifest;
    full.workers = {runtime::tests::makeWorker(u"Ada"_s)};
    drawer.setGroup(full);
    ASSERT_NE(drawer.factsSection(), nullptr);
    EXPECT_EQ(drawer.factsSection()->keys(), QStringList{u"branch"_s});
    ASSERT_NE(drawer.membersSection(), nullptr);
    // Going back must remove the two sections again. Ask the drawer for its sections after each
    // change of case; a pointer taken earlier may refer to one that is gone.
    drawer.setGroup(bare);
    EXPECT_EQ(drawer.factsSection(), nullptr);
    EXPECT_EQ(drawer.membersSection(), nullptr);
}

TEST_F(PlanDrawerTest, ShowingACaseAsksForTheQuietSyncOnlyWhenItIsDue)
{
    const SessionGroup first = openCase();
    const SessionGroup second = openCase();
    SessionPlanDrawer drawer(*runtime, environment, clock, first, picked, recorder());
    // Waiting here, before the clock moves, makes sure that the first attempt is stamped with the
    // starting time. The sums below depend on it.
    ASSERT_TRUE(waitUntil([&] { return tracker->syncs.size() == 1; }));
    EXPECT_EQ(tracker->syncs.first(), first.id);
    // The same case again is no new showing.
    drawer.setGroup(first);
    // At 59 seconds the second case has never been synced and is due at once. The first is still
    // one second short of its minute, so going back to it asks for nothing.
    clock.set(clock.now().addingSeconds(59));
    drawer.setGroup(second);
    drawer.setGroup(first);
    ASSERT_TRUE(waitUntil([&] { return tracker->syncs.size() == 2; }));
    // A sync asked for by mistake would arrive a little later. The short wait gives it time to
    // show up in the list before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(tracker->syncs, (QList<WorkSessionID>{first.id, second.id}));
    // Now 60 seconds have passed for the first case but only 1 for the second. Each case keeps its
    // own time, and the limit itself counts as due.
    clock.set(clock.now().addingSeconds(1));
    drawer.setGroup(second);
    drawer.setGroup(first);
    ASSERT_TRUE(waitUntil([&] { return tracker->syncs.size() == 3; }));
    QTest::qWait(20);
    EXPECT_EQ(tracker->syncs.last(), first.id);
}

TEST_F(PlanDrawerTest, TheUsersSyncIsTheRuntimesForTheCaseShown)
{
    const SessionGroup group = openCase();
    const WorkTask ticket = made(group, u"Ticket"_s, Status::queued);
    std::optional<WorkTask> stored = sessions->task(ticket.id);
    ASSERT_TRUE(stored.has_value());
    stored->setTrackerRef(u"quillmar/app#7"_s);
    // The reference is set on a copy and handed to the runtime alone. The stored task stays
    // without one, so the tracker line below can only come from the runtime's list.
    fleet().setWorkTasks({*stored});
    tracker->answer = u"Add a GitHub token in Settings to sync this plan with its tracker."_s;
    SessionPlanDrawer drawer(*runtime, environment, clock, group, picked, recorder());
    // The quiet sync of the first showing has to be over before the click. Otherwise the two would
    // overlap, and the hold set below could affect the wrong one.
    ASSERT_TRUE(waitUntil([&] { return tracker->syncs.size() == 1; }));
    SessionPlanSection* section = drawer.planSection();
    EXPECT_EQ(section->trackerText(), u"1 ticket in quillmar/app"_s);
    // Keeps the user's sync open for a moment; without the hold it could finish before the
    // disabled button is looked at.
    tracker->holdMilliseconds = 50;
    QTest::mouseClick(section->syncButton(), Qt::LeftButton);
    // The runtime's flag reaches the button while its sync runs.
    EXPECT_FALSE(section->syncButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return section->syncFailure().has_value(); }));
    EXPECT_EQ(section->syncFailure(), tracker->answer);
    EXPECT_TRUE(section->syncButton()->isEnabled());
    // The same case appears twice: once for the quiet sync and once for the click, which does not
    // wait for the minute to pass.
    EXPECT_EQ(tracker->syncs, (QList<WorkSessionID>{group.id, group.id}));
}

TEST_F(PlanDrawerTest, TheTreeFollowsTheChildrenListsWithinItsBounds)
{
    // Roots: sort index first (ties by creation), then the rest by creation; another case's
    // tasks, a run and a child that no parent lists are no roots.
    WorkTask late = task(1);
    late.sortIndex = 2;
    WorkTask early = task(2);
    early.sortIndex = 1;
    WorkTask tied = task(3);
    tied.sortIndex = 1;
    WorkTask unsorted = task(4);
    WorkTask foreign = task(5);
    foreign.sessionID = sid(2);
    WorkTask run = task(6);
    run.runOf = tid(4);
    const WorkTask orphan = childOf(task(7), 4);
    // Tasks 2 and 3 share index 1 and are ordered by creation, although task 3 stands first in the
    // input. Task 1 is the oldest but has index 2, so it comes third. Task 4 has no index and
    // comes last.
    EXPECT_EQ(ids(SessionPlanSection::taskTree(sid(1), {unsorted, late, tied, early, foreign, run, orphan})),
              (QStringList{u"Task 2"_s, u"Task 3"_s, u"Task 1"_s, u"Task 4"_s}));

    // Missing children are skipped; a parent whose children are all missing is a runnable leaf.
    const QList<WorkTask> gaps = {task(1, Status::queued, {2, 90}), childOf(task(2), 1), task(3, Status::queued, {91})};
    const std::vector<TaskNode> gapTree = SessionPlanSection::taskTree(sid(1), gaps);
    ASSERT_EQ(gapTree.size(), 2U);
    EXPECT_EQ(ids(gapTree[0].children), QStringList{u"Task 2"_s});
    EXPECT_TRUE(gapTree[1].children.empty());
    EXPECT_EQ(gapTree[1].rolledUp, Status::queued);
    // Task 1 is queued with an agent too, but it has a child and so is not a step of its own. Task
    // 2 takes its place in the list.
    EXPECT_EQ(ids(SessionPlanSection::runnableSteps(gapTree)), (QStringList{u"Task 2"_s, u"Task 3"_s}));

    // A two-task cycle alternates down to depth 64 and stops there.
    const std::vector<TaskNode> cycle =
        SessionPlanSection::taskTree(sid(1), {task(1, Status::queued, {2}), childOf(task(2, Status::queued, {1}), 1)});
    // Follows the single chain downwards and counts the links. The root is at depth 0, so a count
    // equal to the cap means that the deepest node sits exactly at the cap.
    const TaskNode* node = &cycle.front();
    int depth = 0;
    while (!node->children.empty()) {
        EXPECT_EQ(node->task.name, depth % 2 == 0 ? u"Task 1"_s : u"Task 2"_s);
        node = &node->children.front();
        ++depth;
    }
    EXPECT_EQ(depth, SessionPlanSection::kDepthCap);

    // Lists that name each other three times would make 3^64 nodes: the budget stops them.
    const std::vector<TaskNode> fan = SessionPlanSection::taskTree(
        sid(1), {task(1, Status::queued, {2, 2, 2}), childOf(task(2, Status::queued, {1, 1, 1}), 1)});
    // The depth cap alone would not help here, because each level is three times as wide as the
    // one above. The total number of nodes needs a limit of its own, and the tree is cut at
    // exactly that number.
    EXPECT_EQ(SessionPlanSection::nodeCount(fan), SessionPlanSection::kNodeBudget);
}

TEST_F(PlanDrawerTest, AParentShowsWhatItsLeavesAddUpTo)
{
    struct Case {
        Status first;
        Status second;
        Status shown;
    };
    // One running leaf makes the parent running. A failed leaf makes it waiting, and open work
    // beside finished work makes it planning. Cancelled leaves are ignored unless there is nothing
    // else: done with cancelled is done, cancelled twice is cancelled.
    const QList<Case> cases = {
        {Status::running, Status::done, Status::running},  {Status::failed, Status::done, Status::waiting},
        {Status::queued, Status::done, Status::planning},  {Status::done, Status::cancelled, Status::done},
        {Status::cancelled, Status::cancelled, Status::cancelled},
    };
    for (const Case& c : cases) {
        // The parent is stored as planning in every row. The four rows that expect something else
        // show that its own status is not used once it has children.
        const QList<WorkTask> tasks = {task(1, Status::planning, {2, 3}), childOf(task(2, c.first), 1),
                                       childOf(task(3, c.second), 1)};
        const std::vector<TaskNode> tree = SessionPlanSection::taskTree(sid(1), tasks);
        ASSERT_EQ(tree.size(), 1U);
        EXPECT_EQ(tree.front().rolledUp, c.shown) << rawValue(c.first).toStdString() << " + "
                                                  << rawValue(c.second).toStdString();
    }
}

TEST_F(PlanDrawerTest, RunSendsOneCommandPerRunnableStepOnceUntilTheListChanges)
{
    // Not runnable: no executor, deterministic, running, done, failed, cancelled, a parent.
    const QList<WorkTask> tasks = {
        task(1, Status::queued, {2, 3, 4, 5, 6, 7, 8, 9, 10}),
        childOf(task(2, Status::queued, {}, std::nullopt), 1),
        childOf(task(3, Status::queued, {}, JobExecutor::deterministic(u"make"_s, {})), 1),
        childOf(task(4, Status::running), 1),
        childOf(task(5, Status::done), 1),
        childOf(task(6, Status::failed), 1),
        childOf(task(7, Status::cancelled), 1),
        childOf(task(8, Status::draft), 1),
        childOf(task(9, Status::waiting), 1),
        childOf(task(10, Status::planning), 1),
    };
    SessionGroup group;
    group.id = sid(1);
    // The sync callback answers without a failure and is not used in this test; the section just
    // needs one.
    SessionPlanSection section(environment, group, tasks, recorder(), false, [] {
        return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    });
    ASSERT_NE(section.runButton(), nullptr);
    // Of the nine children only 8 (draft), 9 (waiting) and 10 (planning) remain. A failed step is
    // left to its own Retry, so running everything does not start it again.
    EXPECT_EQ(section.runButton()->text(), u"Run all 3 steps"_s);
    QTest::mouseClick(section.runButton(), Qt::LeftButton);
    EXPECT_EQ(sent, (QStringList{u"run 08"_s, u"run 09"_s, u"run 10"_s}));
    // A second click sends nothing: the button waits for the new list.
    EXPECT_FALSE(section.runButton()->isEnabled());
    // Called directly, past the disabled button, so the guard must be in runAll itself and not
    // only in the button's state.
    section.runAll();
    EXPECT_EQ(sent.size(), 3);
    // A refresh with an equal list says nothing about the commands just sent. Enabling the button
    // on it would allow the same three steps to be sent twice.
    section.setTasks(tasks);
    EXPECT_FALSE(section.runButton()->isEnabled());
    QList<WorkTask> changed = tasks;
    // Indexes count from 0, so these are tasks 9 and 10. Only task 8 is left to run, and the label
    // for a single step carries no number.
    changed[8].status = Status::running;
    changed[9].status = Status::running;
    section.setTasks(changed);
    EXPECT_TRUE(section.runButton()->isEnabled());
    EXPECT_EQ(section.runButton()->text(), u"Run step"_s);
    sent.clear();
    section.runAll();
    EXPECT_EQ(sent, QStringList{u"run 08"_s});
}

TEST_F(PlanDrawerTest, TheRunButtonRunsTheRealCaseAndRowsEditIt)
{
    const SessionGroup group = openCase();
    const WorkTask parent = made(group, u"Ship"_s, Status::queued);
    const WorkTask step = made(group, u"Write"_s, Status::queued, parent.id);
    // Without an executor the step is for a person. It counts in the summary but is not runnable,
    // which is why the button below offers one step although two are queued.
    const WorkTask human = made(group, u"Review"_s, Status::queued, parent.id, std::nullopt);
    publish();
    // A choice made in advance keeps the drawer open whatever the activity of the case turns out
    // to be.
    picked = true;
    SessionPlanDrawer drawer(*runtime, environment, clock, group, picked, performer(group));
    SessionPlanSection* section = drawer.planSection();
    ASSERT_NE(section->runButton(), nullptr);
    EXPECT_EQ(section->runButton()->text(), u"Run step"_s);
    // The parent counts as a task too: one parent and two steps make three.
    EXPECT_EQ(drawer.summary(), u"0/3 done"_s);

    // A row's "Mark done" reaches the store; the new list turns the summary.
    section->expand({parent.id.description()});
    // A row is named by the ids on the way from the root down to it. The parent was expanded
    // first, so that its rows exist.
    TaskRow* row = section->rowAt({parent.id.description(), human.id.description()});
    ASSERT_NE(row, nullptr);
    QMenu* menu = row->makeMenu(row);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), u"Mark done"_s);
    menu->actions().first()->trigger();
    EXPECT_EQ(sessions->task(human.id)->status, Status::done);
    // Hands the store's list, with the finished step, to the runtime. The drawer follows that list
    // without being told by the test.
    publish();
    EXPECT_EQ(drawer.summary(), u"1/3 done"_s);
    // The open group stays open under the new list.
    EXPECT_NE(section->rowAt({parent.id.description(), step.id.description()}), nullptr);
    EXPECT_TRUE(section->treeView()->isExpanded(section->treeView()->model()->index(0, 0)));
}

TEST_F(PlanDrawerTest, TheTrackerLineCountsTheCaseTicketsAndShowsTheLastSyncFailure)
{
    const WorkTask one = withTracker(task(1), u"quillmar/app#12"_s);
    const WorkTask two = withTracker(task(2), u"quillmar/app#13"_s);
    const WorkTask elsewhere = withTracker(task(3), u"quillmar/site#4"_s);
    const WorkTask odd = withTracker(task(4), u"no reference"_s);
    const WorkTask odder = withTracker(task(5), u"neither"_s);
    EXPECT_EQ(SessionPlanSection::trackerSummary({one}), u"1 ticket in quillmar/app"_s);
    // All five count as tickets, including the one whose text is no reference. Only readable
    // references name a repository, so the repositories are app and site, which makes two.
    EXPECT_EQ(SessionPlanSection::trackerSummary({one, two, elsewhere, odd, withTracker(task(6), u"quillmar/site#5"_s)}),
              u"5 tickets across 2 repositories"_s);
    // With no readable reference there is no repository to name, and the text falls back to a
    // general one that still gives the count.
    EXPECT_EQ(SessionPlanSection::trackerSummary({odd, odder}), u"2 tickets mirrored from the issue tracker"_s);
    WorkTask foreign = withTracker(task(7), u"quillmar/app#1"_s);
    foreign.sessionID = sid(2);
    // Task 4 counts although its reference is unreadable. Task 7 belongs to another case and task
    // 8 has no reference, so one is left.
    EXPECT_EQ(SessionPlanSection::trackerTickets(sid(1), {odd, foreign, task(8)}).size(), 1);

    // A case with tickets and no root task: the line shows beside the empty text.
    SessionGroup group;
    group.id = sid(1);
    group.workState = WorkTaskTree::SessionWorkState::empty;
    // Its parent, number 40, is not in the list, so the ticket is no root and the tree is empty.
    // The tracker line counts the case's tasks directly and still finds it.
    WorkTask ticket = childOf(one, 40);
    std::optional<QString> answer = u"Add a token in Settings."_s;
    SessionPlanSection section(environment, group, {ticket}, recorder(), false,
                               [&answer]() -> QCoro::Task<std::optional<QString>> {
                                   // The pause makes the callback really suspend, so the state
                                   // during a sync can be seen from outside. The answer is read
                                   // after it, as it stands at that moment.
                                   co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                                   std::optional<QString> given = answer;
                                   co_return given;
                               });
    section.show();
    EXPECT_EQ(section.trackerText(), u"1 ticket in quillmar/app"_s);
    EXPECT_EQ(section.workStateText(), u"Empty"_s);
    EXPECT_EQ(section.headingText(), u"STEPS"_s);
    EXPECT_EQ(section.headingFont().capitalization(), QFont::SmallCaps);
    EXPECT_FALSE(section.treeView()->isVisible());

    QTest::mouseClick(section.syncButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return section.syncFailure().has_value(); }));
    EXPECT_EQ(section.syncFailure(), answer);
    answer.reset();
    // The task object is kept in a variable while the sync runs. The answer was cleared just
    // before, so this sync ends without a failure.
    QCoro::Task<void> again = section.sync();
    // The earlier failure stays while the sync runs.
    EXPECT_EQ(section.syncFailure(), u"Add a token in Settings."_s);
    // A sync without a failure removes the old message, but only once it has ended.
    ASSERT_TRUE(waitUntil([&] { return !section.syncFailure().has_value(); }));

    // While a sync runs, the button spins and takes no press.
    section.setSyncing(true);
    EXPECT_FALSE(section.syncButton()->isEnabled());
    EXPECT_TRUE(section.syncSpinner()->isVisible());
    EXPECT_TRUE(section.syncButton()->text().isEmpty());
    section.setSyncing(false);
    EXPECT_TRUE(section.syncButton()->isEnabled());
    EXPECT_FALSE(section.syncSpinner()->isVisible());
    EXPECT_EQ(section.syncButton()->text(), SessionPlanSection::kSync);
}

TEST_F(PlanDrawerTest, ARowOffersTheCommandsOfItsOwnStatus)
{
    struct Case {
        Status status;
        QStringList menu;
        QStringList buttons;
    };
    // Only waiting and failed rows have buttons, and the buttons repeat the Retry and Skip of the
    // menu. Finished work offers no Run, and a cancelled task can still be marked done. Delete
    // always stands last, behind a divider.
    const QList<Case> cases = {
        {Status::draft, {u"Run"_s, u"Mark done"_s, u"Cancel"_s, u"-"_s, u"Delete task"_s}, {}},
        {Status::planning, {u"Run"_s, u"Mark done"_s, u"Cancel"_s, u"-"_s, u"Delete task"_s}, {}},
        {Status::queued, {u"Run"_s, u"Mark done"_s, u"Cancel"_s, u"-"_s, u"Delete task"_s}, {}},
        {Status::running, {u"Mark done"_s, u"Cancel"_s, u"-"_s, u"Delete task"_s}, {}},
        {Status::waiting, {u"Retry"_s, u"Mark done"_s, u"Skip"_s, u"-"_s, u"Delete task"_s}, {u"Retry"_s, u"Skip"_s}},
        {Status::done, {u"-"_s, u"Delete task"_s}, {}},
        {Status::failed, {u"Retry"_s, u"Mark done"_s, u"Skip"_s, u"-"_s, u"Delete task"_s}, {u"Retry"_s, u"Skip"_s}},
        {Status::cancelled, {u"Mark done"_s, u"-"_s, u"Delete task"_s}, {}},
    };
    for (const Case& c : cases) {
        const WorkTask t = task(1, c.status);
        EXPECT_EQ(menuTitles(t), c.menu) << rawValue(c.status).toStdString();
        EXPECT_EQ(buttonTitles(t), c.buttons) << rawValue(c.status).toStdString();
    }
    // The commands each entry sends, one per choice.
    TaskRow waiting(environment, task(3, Status::waiting), Status::waiting, recorder());
    // Retry sends the same command as Run, and Skip sets the status to cancelled. The divider adds
    // no command, so the menu's four titled entries give four.
    for (QAction* action : waiting.makeMenu(&waiting)->actions())
        action->trigger();
    EXPECT_EQ(sent, (QStringList{u"run 03"_s, u"status 03 done"_s, u"status 03 cancelled"_s, u"delete 03"_s}));
    sent.clear();
    ASSERT_EQ(waiting.buttons().size(), 2);
    QTest::mouseClick(waiting.buttons()[0], Qt::LeftButton);
    QTest::mouseClick(waiting.buttons()[1], Qt::LeftButton);
    EXPECT_EQ(sent, (QStringList{u"run 03"_s, u"status 03 cancelled"_s}));
    // The menu key opens the focused row's menu.
    waiting.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&waiting));
    waiting.setFocus();
    QTest::keyClick(&waiting, Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] {
        // The menu built earlier in this test is also a child of the row but was never shown, so
        // visibility tells the opened one apart.
        for (const QMenu* menu : waiting.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
            if (menu->isVisible())
                return true;
        return false;
    }));

    // A parent never runs, another executor or none neither; a queued parent over running
    // leaves shows the running symbol.
    EXPECT_EQ(menuTitles(task(1, Status::queued, {2})).first(), u"Mark done"_s);
    EXPECT_EQ(menuTitles(task(1, Status::queued, {}, std::nullopt)).first(), u"Mark done"_s);
    // A failed command job is retried as an agent's step is; a queued one is not run from here.
    const std::optional<JobExecutor> job = JobExecutor::deterministic(u"make"_s, {});
    EXPECT_EQ(buttonTitles(task(1, Status::failed, {}, job)), (QStringList{u"Retry"_s, u"Skip"_s}));
    EXPECT_EQ(menuTitles(task(1, Status::queued, {}, job)).first(), u"Mark done"_s);
    // The row gets the status to show separately from the task. The task says queued and the
    // caller passes running, the leaves' result, and the symbol follows the second.
    TaskRow parent(environment, task(1, Status::queued, {2}), Status::running, recorder());
    EXPECT_EQ(parent.statusMark()->symbol(), u"circle.dotted.circle"_s);
    EXPECT_EQ(parent.statusMark()->resolvedColour(), ui::QMColor::info.resolve());
    EXPECT_EQ(TaskRow::executorBadge(task(1, Status::queued, {}, std::nullopt)), u"Human"_s);
    EXPECT_EQ(TaskRow::executorBadge(task(1, Status::queued, {}, JobExecutor::deterministic(u"make"_s, {}))), u"Job"_s);
    EXPECT_EQ(TaskRow::executorBadge(task(1)), u"AI"_s);

    // A tracker task keeps only Run or Retry and the link; no address, no link.
    EXPECT_EQ(menuTitles(withTracker(task(1, Status::queued), u"quillmar/app#12"_s)),
              (QStringList{u"Run"_s, u"-"_s, u"Open #12"_s}));
    EXPECT_EQ(menuTitles(withTracker(task(1, Status::waiting), u"quillmar/app#12"_s)),
              (QStringList{u"Retry"_s, u"-"_s, u"Open #12"_s}));
    EXPECT_EQ(buttonTitles(withTracker(task(1, Status::waiting), u"quillmar/app#12"_s)), QStringList{u"Retry"_s});
    // A done task has nothing to run and an unreadable reference gives no link. The menu is then
    // fully empty, without a lone divider.
    EXPECT_EQ(menuTitles(withTracker(task(1, Status::done), u"not a reference"_s)), QStringList{});
    const QList<TaskRow::MenuEntry> link = TaskRow::menuEntries(withTracker(task(1, Status::done), u"quillmar/app#12"_s));
    // The divider is entry 0 and the link entry 1. The address is put together from the parts of
    // the reference, here the repository quillmar/app and the number 12.
    ASSERT_EQ(link.size(), 2);
    EXPECT_EQ(link[1].link, QUrl(u"https://github.com/quillmar/app/issues/12"_s));
    // The link opens the built address, never the stored text.
    TaskRow tracked(environment, withTracker(task(1, Status::done), u"https://evil.example/x#12 quillmar/app#12"_s),
                    Status::done, recorder());
    QList<QUrl> opened;
    tracked.setLinkOpener([&](const QUrl& url) { opened.append(url); });
    for (QAction* action : tracked.makeMenu(&tracked)->actions())
        action->trigger();
    for (const QUrl& url : opened)
        EXPECT_EQ(url.scheme(), u"https"_s);
}

TEST_F(PlanDrawerTest, HoverRevealsTheCostAndADraftsError)
{
    const QLocale locale;
    // The cost is formatted with the default locale. Fixing it makes "$0.42" hold on every
    // machine; the former default is kept above and set again at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    WorkTask done = task(1, Status::done);
    done.costUSD = 0.42;
    WorkTask draft = task(2, Status::draft);
    draft.error = u"<b>not bold</b>"_s;
    WorkTask failed = task(3, Status::failed);
    failed.error = u"exit 1"_s;
    WorkTask free = task(4, Status::done);
    free.costUSD = 0;
    WorkTask blank = task(5, Status::failed);
    blank.error = u""_s;

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Adding the rows to the host's layout makes them its children, so the host on the stack
    // deletes all five when the test ends.
    auto* doneRow = new TaskRow(environment, done, Status::done, recorder());
    auto* draftRow = new TaskRow(environment, draft, Status::draft, recorder());
    auto* failedRow = new TaskRow(environment, failed, Status::failed, recorder());
    auto* freeRow = new TaskRow(environment, free, Status::done, recorder());
    auto* blankRow = new TaskRow(environment, blank, Status::failed, recorder());
    for (TaskRow* row : {doneRow, draftRow, failedRow, freeRow, blankRow})
        layout->addWidget(row);
    host.resize(420, 300);
    host.show();
    // Hover depends on real enter and leave events, and these need a window on screen with its
    // rows laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    ASSERT_NE(doneRow->costLabel(), nullptr);
    EXPECT_EQ(doneRow->costLabel()->text(), u"$0.42"_s);
    EXPECT_FALSE(doneRow->showsCost());
    EXPECT_FALSE(doneRow->costLabel()->isVisible());
    // A cost of exactly 0 gets no label at all, not just a hidden one. The negative cost below is
    // treated the same, so callers must expect a null pointer here.
    EXPECT_EQ(freeRow->costLabel(), nullptr);
    WorkTask refunded = task(6, Status::done);
    refunded.costUSD = -0.5;
    EXPECT_EQ(TaskRow(environment, refunded, Status::done, recorder()).costLabel(), nullptr);
    // The error is present but empty, which counts as having none.
    EXPECT_EQ(blankRow->errorLabel(), nullptr);
    // A failure shows its error in the negative colour without hover, selectable, as typed.
    ASSERT_NE(failedRow->errorLabel(), nullptr);
    EXPECT_TRUE(failedRow->errorLabel()->isVisible());
    EXPECT_EQ(failedRow->errorLabel()->resolvedColour(), ui::QMColor::negative.resolve());
    EXPECT_TRUE(failedRow->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_NE(draftRow->errorLabel(), nullptr);
    EXPECT_EQ(draftRow->errorLabel()->textFormat(), Qt::PlainText);
    // A draft's error is there from the start but hidden until hover, unlike that of a failed
    // task, which shows at once.
    EXPECT_FALSE(draftRow->errorLabel()->isVisible());

    QTest::mouseMove(doneRow, doneRow->rect().center());
    // The move reaches the row through the event loop, so the state is waited for instead of being
    // read straight after the call.
    ASSERT_TRUE(waitUntil([&] { return doneRow->isHovering(); }));
    EXPECT_TRUE(doneRow->costLabel()->isVisible());
    ASSERT_TRUE(doneRow->lastHoverAnimation().has_value());
    EXPECT_DOUBLE_EQ(doneRow->lastHoverAnimation()->seconds, 0.18);
    QTest::mouseMove(draftRow, draftRow->rect().center());
    // Waits for both rows, because the leave of the old row and the enter of the new one are
    // separate events.
    ASSERT_TRUE(waitUntil([&] { return draftRow->isHovering() && !doneRow->isHovering(); }));
    EXPECT_FALSE(doneRow->costLabel()->isVisible());
    EXPECT_TRUE(draftRow->errorLabel()->isVisible());
    EXPECT_EQ(draftRow->errorLabel()->resolvedColour(), ui::QMColor::inkTertiary().resolve());

    environment.setReduceMotion(true);
    QTest::mouseMove(freeRow, freeRow->rect().center());
    ASSERT_TRUE(waitUntil([&] { return freeRow->isHovering(); }));
    EXPECT_DOUBLE_EQ(freeRow->lastHoverAnimation()->seconds, ui::QMMotion::reduced().seconds);
    EXPECT_EQ(freeRow->lastHoverAnimation()->easing, ui::QMMotion::reduced().easing);
    QLocale::setDefault(locale);
}

TEST_F(PlanDrawerTest, MembersListFlatOrAsACrew)
{
    const auto worker = [](const QString& name, StringMap flags, WorkerStatus status = WorkerStatus::idle) {
        Worker made = runtime::tests::makeWorker(name);
        made.metadata = std::move(flags);
        made.status = status;
        return made;
    };
    const auto titles = [](const QList<SessionMembersSection::Row>& rows) {
        // Marks the lead with "lead:" and indents members by two blanks, so one list of texts
        // checks order, role and indentation together.
        QStringList out;
        for (const auto& row : rows)
            out.append((row.lead ? u"lead:"_s : row.indented ? u"  "_s : u""_s) + row.title);
        return out;
    };
    const StringMap member = {{u"squadMember"_s, u"1"_s}};
    const StringMap lead = {{u"squadLead"_s, u"1"_s}};
    const StringMap role = {{u"squadRole"_s, u"builder"_s}};
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"A"_s, {}), worker(u"B"_s, {}), worker(u"C"_s, {})})),
              (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    // The lead comes first although the member stands first in the input.
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"M"_s, member), worker(u"L"_s, lead)})),
              (QStringList{u"lead:L"_s, u"  M"_s}));
    // The one other worker without a role leads; two such give no crew; "true" is no flag.
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"M"_s, member), worker(u"R"_s, role), worker(u"L"_s, {})})),
              (QStringList{u"lead:L"_s, u"  M"_s, u"R"_s}));
    // X and Y could both lead, so neither is chosen, and without a lead M is not indented either.
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"M"_s, member), worker(u"X"_s, {}), worker(u"Y"_s, {})})),
              (QStringList{u"M"_s, u"X"_s, u"Y"_s}));
    // Only the value "1" sets a flag. With "true", M is no member, and a lead without members
    // makes no crew.
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"M"_s, {{u"squadMember"_s, u"true"_s}}), worker(u"L"_s, lead)})),
              (QStringList{u"M"_s, u"L"_s}));
    // Two flagged leads: the first leads, the second follows the members. Members by role.
    StringMap reviewer = member;
    reviewer.insert(u"squadRole"_s, u"reviewer"_s);
    StringMap builder = member;
    builder.insert(u"squadRole"_s, u"builder"_s);
    // A member with a role is titled by that role, capitalised, and one without by its name. The
    // member without a role comes first, then builder before reviewer, though the input has them
    // the other way round. L2 becomes an ordinary row at the end.
    EXPECT_EQ(titles(SessionMembersSection::rows({worker(u"Rv"_s, reviewer), worker(u"L1"_s, lead),
                                                  worker(u"Bd"_s, builder), worker(u"None"_s, member),
                                                  worker(u"L2"_s, lead)})),
              (QStringList{u"lead:L1"_s, u"  None"_s, u"  Builder"_s, u"  Reviewer"_s, u"L2"_s}));

    // The lead row reads as one element with the crew's state.
    SessionGroup group;
    group.id = sid(1);
    group.workers = {worker(u"Ada"_s, lead, WorkerStatus::reviewing), worker(u"B1"_s, builder, WorkerStatus::working),
                     worker(u"B2"_s, reviewer, WorkerStatus::searching), worker(u"B3"_s, member)};
    SessionMembersSection section(environment, group);
    ASSERT_NE(section.leadRow(), nullptr);
    // Three members, of whom B1 is working and B2 is searching, while B3 is idle: 2 of 3. The lead
    // is reviewing but is not part of the count.
    EXPECT_EQ(section.statusLine(), u"Building 2 of 3"_s);
    EXPECT_EQ(section.leadRow()->accessibleName(), u"Ada, lead, Building 2 of 3"_s);
    // A group without workers has no crew, so the lead row is null and must be checked before use.
    SessionMembersSection flat(environment, SessionGroup{});
    EXPECT_EQ(flat.leadRow(), nullptr);
}

TEST_F(PlanDrawerTest, FactsAreListedInCodePointOrderAndLongValuesWrap)
{
    const QString longValue = u"a value long enough that it cannot stay on one line of a narrow facts grid at all"_s;
    SessionFactsSection facts({{u"b"_s, u"2"_s}, {u"B"_s, longValue}, {u"a"_s, u"<i>1</i>"_s}});
    // Capital letters come before small ones by code point, so "B" stands before "a". An
    // alphabetical order for readers would begin with "a".
    EXPECT_EQ(facts.keys(), (QStringList{u"B"_s, u"a"_s, u"b"_s}));
    facts.resize(220, 200);
    facts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&facts));
    ui::TokenLabel* wrapped = facts.valueLabel(u"B"_s);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_TRUE(wrapped->wordWrap());
    // The label must be about two text lines high or more. Word wrap being switched on would not
    // prove that the long value really got the room.
    EXPECT_GT(wrapped->height(), 2 * QFontMetrics(wrapped->font()).lineSpacing() - 1);
    EXPECT_EQ(facts.valueLabel(u"a"_s)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(facts.valueLabel(u"a"_s)->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(PlanDrawerTest, Goldens)
{
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SessionGroup group;
    group.id = sid(1);
    group.name = u"Release"_s;
    group.workState = WorkTaskTree::SessionWorkState::waiting;
    WorkSession manifest;
    manifest.id = sid(1);
    manifest.variables = {{u"branch"_s, u"release/spring"_s}, {u"owner"_s, u"Ada"_s}};
    group.manifest = manifest;
    const auto worker = [](const QString& name, StringMap flags, WorkerStatus status) {
        Worker made = runtime::tests::makeWorker(name);
        made.metadata = std::move(flags);
        made.status = status;
        return made;
    };
    group.workers = {worker(u"Ada"_s, {{u"squadLead"_s, u"1"_s}}, WorkerStatus::reviewing),
                     worker(u"Bo"_s, {{u"squadMember"_s, u"1"_s}, {u"squadRole"_s, u"builder"_s}}, WorkerStatus::working),
                     worker(u"Cy"_s, {{u"squadMember"_s, u"1"_s}, {u"squadRole"_s, u"reviewer"_s}}, WorkerStatus::idle)};
    // The tasks cover every status, along with an error, a cost, a tracker ticket, a step for a
    // person and a command job, so one picture shows each kind of row.
    WorkTask failed = childOf(task(6, Status::failed), 2);
    failed.error = u"3 checks failed"_s;
    WorkTask done = childOf(task(4, Status::done), 2);
    done.costUSD = 0.42;
    // Three roots: 1, 9 and 10. Task 1 holds 2 and 8, and task 2 holds 3 to 7. One of the ten is
    // done, 6 has failed and 8 is waiting, so by the summary's rule the header counts 1/10 done
    // and 2 blocked.
    QList<WorkTask> tasks = {task(1, Status::queued, {2, 8}),
                             childOf(task(2, Status::queued, {3, 4, 5, 6, 7}), 1),
                             childOf(task(3, Status::draft), 2),
                             done,
                             childOf(task(5, Status::running), 2),
                             failed,
                             childOf(task(7, Status::cancelled, {}, std::nullopt), 2),
                             childOf(withTracker(task(8, Status::waiting), u"quillmar/app#12"_s), 1),
                             task(9, Status::planning, {}, JobExecutor::deterministic(u"make"_s, {})),
                             task(10, Status::queued)};
    tasks[0].name = u"Ship the spring release"_s;
    tasks[1].name = u"Prepare the notes"_s;
    // The tasks go to the runtime alone, as the drawer takes its list from there. This must come
    // before the drawer is built.
    fleet().setWorkTasks(tasks);
    picked = true;
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        // A new drawer for each palette, made after both palettes are set, so no colour worked out
        // for the light picture is carried into the dark one.
        SessionPlanDrawer drawer(*runtime, environment, clock, group, picked, recorder());
        drawer.resize(520, 420);
        // Both groups are opened, the outer and the one inside it, because the rows of task 2 show
        // only when task 1 is open as well.
        drawer.planSection()->expand({tid(1).description(), tid(2).description()});
        drawer.setGroup(group);
        drawer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawer));
        QTest::qWait(50);
        // Which widget gets the focus on showing can differ between runs, and a focus mark would
        // change the picture.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&drawer),
                                             dark ? u"session-plan-dark"_s : u"session-plan-light"_s);
        // The crew lies below the body's fold: its section on its own.
        SessionMembersSection crew(environment, group);
        // Shown alone, the section has no drawer behind it to paint the background, so it has to
        // fill its own.
        crew.setAutoFillBackground(true);
        // The height comes from the size hint, so the picture holds the whole crew without empty
        // space below.
        crew.resize(320, crew.sizeHint().height());
        crew.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&crew));
        QTest::qWait(20);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&crew),
                                             dark ? u"session-crew-dark"_s : u"session-crew-light"_s);
        QApplication::setPalette(previous);
    }
    QLocale::setDefault(locale);
}

} // namespace
} // namespace quillmar::sessionviews::tests
