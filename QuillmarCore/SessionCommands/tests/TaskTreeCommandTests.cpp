/*
 * Checks the commands that create, edit, reorder and delete the tasks of a session, and the
 * conditions under which they refuse. A command passes through several gates before it changes a
 * task: the task must belong to the session, must not mirror an issue tracker, and a status change
 * may first be put to a workflow machine. The tests tell these outcomes apart by the recorded
 * calls, where kPublish stands for the broadcast, and by the task read back afterwards. Tests set
 * up links, schedules and metadata directly on the task, then clear the call list when that setup
 * must not count.
 */
#include "SessionCommandFixture.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::sessioncommands::tests {
namespace {

class TaskTreeCommandTest : public SessionCommandTest {
protected:
    // Keeps the manager's order, so a comparison with a plain list also checks that a parent comes
    // before its step.
    QList<QString> sessionTaskNames()
    {
        QList<QString> names;
        for (const WorkTask& task : manager().sessionTasks(sessionID))
            names.append(task.name);
        return names;
    }
};

TEST_F(TaskTreeCommandTest, TaskCommandsOnAnotherSessionsTaskDoNothing)
{
    const WorkTask before = *manager().task(foreignTaskID);
    // The last entry uses an id that no task has: an unknown task and another session's task must
    // get the same silent answer.
    const std::vector<A> actions = {
        A::TaskRename{foreignTaskID, QStringLiteral("Mine now")},
        A::TaskSetIntent{foreignTaskID, QStringLiteral("why")},
        A::TaskSetStatus{foreignTaskID, WorkTaskStatus::done},
        A::TaskSetExecutor{foreignTaskID, JobExecutor::agent()},
        A::TaskSetRuntime{foreignTaskID, RuntimePreference()},
        A::TaskReschedule{foreignTaskID, std::nullopt},
        A::TaskReorder{foreignTaskID, {}},
        A::TaskDelete{foreignTaskID},
        A::TaskPlan{foreignTaskID},
        A::TaskSetJob{foreignTaskID, QStringLiteral("job"), std::nullopt},
        A::TaskAttach{foreignTaskID, QUuid()},
        A::TaskRun{foreignTaskID},
        A::TaskRename{WorkTaskID::random(), QStringLiteral("Unknown")},
    };
    for (const A& action : actions) {
        SCOPED_TRACE(SessionCommandExecutor::actionName(action).toStdString());
        EXPECT_EQ(run(action), Outcome::handled());
    }
    // The list is not cleared inside the loop, so a single call from any of the actions, even a
    // bare broadcast, fails here.
    EXPECT_EQ(calls(), QStringList());
    EXPECT_EQ(storedTask(foreignTaskID), before);
}

TEST_F(TaskTreeCommandTest, FirstTaskReplacesTheMintedGoalOfTheSameName)
{
    struct Case {
        const char* what;
        QString sent;
        // Alters the minted goal between the session's creation and its first task, to show which
        // edits protect it from being replaced.
        std::function<void(CommandWorld&, const WorkTaskID&)> touch;
        QList<QString> names;
        // Also decides whether the log line about the replacement is expected.
        bool replaced;
    };
    const auto none = [](CommandWorld&, const WorkTaskID&) {};
    // "quarterly REPORT" matches "Quarterly Repórt" because case and the accent are ignored, and
    // the spelling just sent is the one that stays. A goal that has gained an intent or a dated
    // schedule is kept, so two tasks with nearly the same name stand side by side.
    const std::vector<Case> cases = {
        {"same name ignoring case and diacritics", QStringLiteral(" quarterly REPORT "), none,
         {QStringLiteral("quarterly REPORT")}, true},
        {"another name", QStringLiteral("Budget"), none, {QStringLiteral("Quarterly Repórt"), QStringLiteral("Budget")},
         false},
        {"draft given an intent", QStringLiteral("Quarterly Report"),
         [](CommandWorld& w, const WorkTaskID& id) {
             w.change(id, [](WorkTask& t) { t.intent = QStringLiteral("for the board"); });
         },
         {QStringLiteral("Quarterly Repórt"), QStringLiteral("Quarterly Report")}, false},
        {"draft given a dated schedule", QStringLiteral("Quarterly Report"),
         [](CommandWorld& w, const WorkTaskID& id) {
             w.change(id, [](WorkTask& t) { t.schedule = TaskSchedule{CommandWorld::kNow, std::nullopt, std::nullopt}; });
         },
         {QStringLiteral("Quarterly Repórt"), QStringLiteral("Quarterly Report")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own world, so a session or goal from one case cannot affect the next.
        CommandWorld world;
        const WorkSessionID fresh = world.name(WorkSessionID::random(), "New");
        world.run(A::CreateSession{QStringLiteral("Quarterly Repórt")}, {}, fresh);
        const QList<WorkTask> minted = world.manager().sessionTasks(fresh);
        // Stops the test before first() is used on an empty list.
        ASSERT_EQ(minted.size(), 1);
        c.touch(world, minted.first().id);
        // Drops the calls made by creating the session and by touch; only those of TaskCreate are
        // compared below.
        world.recorder->calls.clear();

        const WorkTaskID created = WorkTaskID::random();
        EXPECT_EQ(world.run(A::TaskCreate{created, std::nullopt, c.sent}, {}, fresh), Outcome::handled());
        QList<QString> names;
        for (const WorkTask& task : world.machine.restarted()->sessionTasks(fresh))
            names.append(task.name);
        // Both tasks may carry the same creation time, and then their order follows random ids.
        // Sorting both lists keeps the comparison independent of that.
        std::sort(names.begin(), names.end());
        QList<QString> expectedNames = c.names;
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(names, expectedNames);
        QStringList expected;
        // The log line uses the trimmed name and comes before the broadcast.
        if (c.replaced)
            expected.append(QStringLiteral("log(taskCreate: replaced the auto-minted goal for ") + text::trimmed(c.sent)
                            + u')');
        expected.append(kPublish);
        EXPECT_EQ(world.recorder->calls, expected);
        const WorkTask task = *world.manager().task(created);
        // Tells the task apart from a minted goal, whose createdBy is "spawn". In the replaced
        // case this shows that a new task took the goal's place.
        EXPECT_EQ(task.createdBy, QStringLiteral("phone"));
        EXPECT_EQ(task.status, WorkTaskStatus::draft);
        EXPECT_EQ(task.createdAt, CommandWorld::kNow);
    }
}

TEST_F(TaskTreeCommandTest, CreationUnderAParentAndItsRefusals)
{
    const WorkTaskID child = WorkTaskID::random();
    run(A::TaskCreate{child, taskID, QStringLiteral(" Step one ")});
    // The link is checked from the parent's side: the new id must appear in its children.
    EXPECT_EQ(storedTask(taskID)->children, QList<WorkTaskID>{child});
    EXPECT_EQ(storedTask(child)->name, QStringLiteral("Step one"));

    // A repeated id, a foreign parent and a blank name create nothing; the first two still broadcast.
    calls().clear();
    run(A::TaskCreate{child, std::nullopt, QStringLiteral("Again")});
    run(A::TaskCreate{WorkTaskID::random(), foreignTaskID, QStringLiteral("Under a foreign parent")});
    run(A::TaskCreate{WorkTaskID::random(), taskID, QStringLiteral("  ")});
    // Two broadcasts for three commands: the repeated id and the foreign parent each cause one,
    // the blank name none.
    EXPECT_EQ(calls(), QStringList({kPublish, kPublish}));
    EXPECT_EQ(sessionTaskNames(), QList<QString>({QStringLiteral("Draft the report"), QStringLiteral("Step one")}));

    // A parent that mirrors an issue tracker takes no local steps.
    linkToTracker(taskID);
    calls().clear();
    run(A::TaskCreate{WorkTaskID::random(), taskID, QStringLiteral("Step two")});
    EXPECT_EQ(calls(), QStringList({kPublish, QStringLiteral("log(refused local edit to tracker-mirrored task #42)")}));
    // The refusal is written on the parent, since there is no new task to carry it. The count
    // below stays at two, the root and "Step one".
    EXPECT_TRUE(storedTask(taskID)->error->startsWith(QStringLiteral("Add steps to this on #42")));
    EXPECT_EQ(manager().sessionTasks(sessionID).size(), 2);
}

TEST_F(TaskTreeCommandTest, TrackerMirroredTasksRefuseLocalEditsUntilUnlinked)
{
    linkToTracker(taskID);
    // Taken after linking, so the comparison below shows only what the refused rename did.
    const WorkTask before = *manager().task(taskID);
    run(A::TaskRename{taskID, QStringLiteral("Local name")});
    EXPECT_EQ(calls(), QStringList({kPublish, QStringLiteral("log(refused local edit to tracker-mirrored task #42)")}));
    // A refusal does change the stored task, but only its error is expected to differ; name and
    // status stay as they were.
    const WorkTask refused = *storedTask(taskID);
    EXPECT_EQ(refused.name, before.name);
    EXPECT_EQ(refused.status, before.status);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->startsWith(QStringLiteral("Rename this on #42"))) << refused.error->toStdString();

    // A label that is not a number is used as it is; without one the tracker is named.
    change(taskID, [](WorkTask& t) { t.setTrackerRef(QStringLiteral("JIRA-7")); });
    calls().clear();
    run(A::TaskDelete{taskID});
    EXPECT_EQ(calls().last(), QStringLiteral("log(refused local edit to tracker-mirrored task JIRA-7)"));
    EXPECT_TRUE(manager().task(taskID)->error->startsWith(QStringLiteral("Delete this on JIRA-7")));
    // A blank reference still counts as a link, so the edit is refused, and the wording falls back
    // to "the issue tracker".
    change(taskID, [](WorkTask& t) { t.setTrackerRef(QStringLiteral(" ")); });
    calls().clear();
    run(A::TaskSetStatus{taskID, WorkTaskStatus::done}, {QStringLiteral("machines")});
    EXPECT_EQ(calls().last(), QStringLiteral("log(refused local edit to tracker-mirrored task the issue tracker)"));
    EXPECT_EQ(manager().task(taskID)->status, WorkTaskStatus::draft);

    // Once unlinked, a status change goes through and clears the refusal.
    change(taskID, [](WorkTask& t) { t.setTrackerRef(std::nullopt); });
    calls().clear();
    // With "machines" passed here, no answer call is recorded; the test of machine-driven tasks
    // leaves it out and expects one.
    run(A::TaskSetStatus{taskID, WorkTaskStatus::queued}, {QStringLiteral("machines")});
    EXPECT_EQ(calls(), QStringList{kPublish});
    const WorkTask reopened = *storedTask(taskID);
    EXPECT_EQ(reopened.status, WorkTaskStatus::queued);
    // The error left by the earlier refusals must not outlive the first edit that succeeds.
    EXPECT_FALSE(reopened.error);
}

TEST_F(TaskTreeCommandTest, StatusOfAMachineDrivenTaskIsAnsweredByTheMachine)
{
    struct Case {
        const char* what;
        // What the recorder replies when the command asks the machine.
        WorkflowTaskAnswer answer;
        QStringList calls;
        WorkTaskStatus status;
    };
    const QString sentence = QStringLiteral("That workflow run is no longer live, so its steps can't be answered.");
    // Only "not projected" lets the command write the status itself, giving done. After "answered"
    // the task stays a draft, because the command leaves the status alone. After "refused" it
    // stays a draft too, and the sentence is shown before the broadcast.
    const std::vector<Case> cases = {
        {"refused", WorkflowTaskAnswer::refused(sentence),
         {QStringLiteral("answer(T, done)"), QStringLiteral("showStatus(") + sentence + u')', kPublish},
         WorkTaskStatus::draft},
        {"answered", WorkflowTaskAnswer::answered(), {QStringLiteral("answer(T, done)"), kPublish},
         WorkTaskStatus::draft},
        {"not projected", WorkflowTaskAnswer::notProjected(), {QStringLiteral("answer(T, done)"), kPublish},
         WorkTaskStatus::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the task back to draft, so the expected status of a case does not depend on the
        // cases before it.
        manager().setTaskStatus(taskID, WorkTaskStatus::draft, std::nullopt, kStart);
        recorder->machineAnswer = c.answer;
        calls().clear();
        EXPECT_EQ(run(A::TaskSetStatus{taskID, WorkTaskStatus::done}), Outcome::handled());
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(storedTask(taskID)->status, c.status);
    }
}

TEST_F(TaskTreeCommandTest, CancellingCascadesToUnfinishedTasksBelow)
{
    // Only the parent is named in the command, so a cancelled child can only come from the
    // cascade.
    const WorkTask child = addTask("C", QStringLiteral("Child"), taskID);
    run(A::TaskSetStatus{taskID, WorkTaskStatus::cancelled}, {QStringLiteral("machines")});
    EXPECT_EQ(storedTask(child.id)->status, WorkTaskStatus::cancelled);
}

TEST_F(TaskTreeCommandTest, FieldEditsReachTheStore)
{
    // Seeds the job and contract ids along with the agent executor, so there is something for the
    // next command to clear.
    change(taskID, [](WorkTask& t) {
        StringMap metadata = t.metadata.value_or(StringMap());
        metadata.insert(QStringLiteral("jobID"), QStringLiteral("job-1"));
        metadata.insert(QStringLiteral("contractID"), QStringLiteral("contract-1"));
        t.metadata = metadata;
        t.executor = JobExecutor::agent();
    });
    // The executor is the one already set, yet the command still drops jobID and contractID.
    // Skipping the command when the executor is unchanged would break this.
    run(A::TaskSetExecutor{taskID, JobExecutor::agent()});
    run(A::TaskSetIntent{taskID, QStringLiteral("  for the board \n")});
    run(A::TaskRename{taskID, QStringLiteral(" Final report ")});
    WorkTask edited = *storedTask(taskID);
    EXPECT_FALSE(edited.metadata.value_or(StringMap()).contains(QStringLiteral("jobID")));
    EXPECT_FALSE(edited.metadata.value_or(StringMap()).contains(QStringLiteral("contractID")));
    EXPECT_EQ(edited.intent, QStringLiteral("for the board"));
    EXPECT_EQ(edited.name, QStringLiteral("Final report"));
    EXPECT_EQ(edited.updatedAt, kNow);

    // A blank intent removes the stored one instead of saving an empty string.
    run(A::TaskSetIntent{taskID, QStringLiteral(" \n")});
    EXPECT_FALSE(storedTask(taskID)->intent);

    struct ScheduleCase {
        const char* what;
        std::optional<TaskSchedule> sent;
        std::optional<TaskSchedule> stored;
    };
    // One day after kNow: 86400 seconds.
    const TaskSchedule dated{kNow.addingSeconds(86400), std::nullopt, QStringLiteral("Europe/Berlin")};
    // The order matters: each dated row puts a schedule in place, so the row after it proves a
    // removal. A time zone without a date does not count as a schedule and clears the stored one.
    const std::vector<ScheduleCase> schedules = {
        {"dated", dated, dated},
        {"only a time zone", TaskSchedule{std::nullopt, std::nullopt, QStringLiteral("Europe/Berlin")}, std::nullopt},
        {"dated again", dated, dated},
        {"none", std::nullopt, std::nullopt},
    };
    for (const ScheduleCase& c : schedules) {
        SCOPED_TRACE(c.what);
        run(A::TaskReschedule{taskID, c.sent});
        EXPECT_EQ(storedTask(taskID)->schedule, c.stored);
    }
}

TEST_F(TaskTreeCommandTest, ReorderIgnoresForeignIdsAndStopsAtTheFirstRefusedChild)
{
    const WorkTask b = addTask("B", QStringLiteral("B"));
    const WorkTask c = addTask("C", QStringLiteral("C"));
    // The three were made at one moment, so their first order follows their random ids; a
    // known order first makes the next request a change whatever the ids.
    run(A::TaskReorder{std::nullopt, {b.id, taskID, c.id}});
    calls().clear();
    // The foreign id is skipped without using up an index: C gets 0 and the fixture's task 1. B,
    // which the request does not name, follows at 2.
    run(A::TaskReorder{std::nullopt, {c.id, foreignTaskID, taskID}});
    const auto reopened = machine.restarted();
    EXPECT_EQ(reopened->task(c.id)->sortIndex, 0);
    EXPECT_EQ(reopened->task(taskID)->sortIndex, 1);
    EXPECT_EQ(reopened->task(b.id)->sortIndex, 2);
    EXPECT_EQ(calls(), QStringList{kPublish});

    linkToTracker(b.id);
    calls().clear();
    // Unrefused, this would put the fixture's task at 0 and C at 1. Both are expected to keep
    // their old indices, although the mirrored B comes last and would have stayed at 2 anyway.
    run(A::TaskReorder{std::nullopt, {taskID, c.id, b.id}});
    EXPECT_EQ(calls(), QStringList({kPublish, QStringLiteral("log(refused local edit to tracker-mirrored task #42)")}));
    EXPECT_EQ(storedTask(c.id)->sortIndex, 0);
    EXPECT_EQ(storedTask(taskID)->sortIndex, 1);

    // Children of a parent of another session are not reordered.
    calls().clear();
    // A foreign parent is turned away without even a broadcast.
    run(A::TaskReorder{foreignTaskID, {}});
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(TaskTreeCommandTest, DeletingTheOnlyRootLeavesTheSessionWithoutTasks)
{
    const WorkTask child = addTask("C", QStringLiteral("Child"), taskID);
    // A third level shows that the deletion reaches the whole subtree and not just the direct
    // children.
    addTask("G", QStringLiteral("Grandchild"), child.id);
    // Saved before the deletion, to show that losing its last task does not alter the session's
    // planned steps.
    const auto stepsBefore = manager().session(sessionID)->plannedSteps;
    run(A::TaskDelete{taskID});
    EXPECT_EQ(calls(), QStringList{kPublish});
    const auto reopened = machine.restarted();
    EXPECT_TRUE(reopened->sessionTasks(sessionID).isEmpty());
    const std::optional<WorkSession> session = reopened->session(sessionID);
    // Deleting the last root must not take the session with it. The ASSERT also guards the
    // dereference below.
    ASSERT_TRUE(session);
    EXPECT_EQ(session->plannedSteps, stepsBefore);
}

} // namespace
} // namespace quillmar::sessioncommands::tests
