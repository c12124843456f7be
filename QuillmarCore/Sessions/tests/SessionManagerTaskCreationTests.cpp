/*
 * Creates tasks through a SessionManager backed by a real store file and checks what comes back:
 * single creation, creation guarded against duplicate titles, the seeding of a session's first
 * task, nested plans, and job and schedule binding. A test sets up tasks with add(), acts at a
 * later at(n), then compares the returned value with what the manager holds and often with
 * stored() or a reopened manager. Because times are passed in, updatedAt shows whether a call
 * changed a task. Refusals appear as an empty optional, an empty list or a TaskCreation that
 * carries the reason.
 */
#include "SessionManagerTaskFixture.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include <QTimeZone>

namespace quillmar::sessions::tests {
namespace {

using quillmar::tasks::TaskCreation;
using quillmar::tasks::TaskDuplicateRefusal;
using Step = quillmar::tasks::TaskPlanEmission::Step;
namespace SquadTaskKey = quillmar::tasks::SquadTaskKey;

// Sets only the name and the nested steps, so a plan test has to state each other field it depends
// on.
Step step(const QString& name, QList<Step> steps = {})
{
    Step s;
    s.name = name;
    s.steps = std::move(steps);
    return s;
}

// Takes the step by value and hands back the changed copy, which lets calls be nested inside the
// step lists of a larger plan.
Step withJob(Step s, const QString& job)
{
    s.job = job;
    return s;
}

class TaskCreationTest : public SessionManagerTaskFixture {};

TEST_F(TaskCreationTest, RefusalsWriteNothing)
{
    const WorkTask existing = add(QStringLiteral("Existing"), at(1));
    const WorkSession other = addSession();
    // This parent exists, but in another session, so the last case below fails on the session
    // mismatch and not on an unknown id.
    const WorkTask foreign = add(QStringLiteral("Foreign"), at(1), std::nullopt, std::nullopt,
                                 WorkTaskStatus::draft, other.id);
    // Taken once the setup has been flushed. Comparing the whole map later catches a changed row
    // as well as a new one under one of the random ids.
    const auto before = stored();

    struct Case {
        const char* what;
        WorkTaskID id;
        WorkSessionID session;
        std::optional<WorkTaskID> parent;
    };
    // Each case breaks one condition and keeps the rest valid, so a refusal can only come from the
    // condition it names.
    const std::vector<Case> cases = {
        {"taken id", existing.id, m_session.id, std::nullopt},
        {"unknown session", WorkTaskID::random(), WorkSessionID::random(), std::nullopt},
        {"unknown parent", WorkTaskID::random(), m_session.id, WorkTaskID::random()},
        {"parent of another session", WorkTaskID::random(), m_session.id, foreign.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call uses at(2) while the tasks date from at(1), so a write that slipped through
        // would also show in updatedAt.
        EXPECT_FALSE(manager().createTask(c.id, c.session, c.parent, QStringLiteral("New"), std::nullopt, {},
                                          std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                          std::nullopt, at(2)));
        // A name no open task holds: the checked creation reaches the same refusal.
        EXPECT_EQ(manager().createTaskChecked(c.id, c.session, c.parent, QStringLiteral("Other"), std::nullopt, {},
                                              std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                              std::nullopt, false, at(2)),
                  TaskCreation::rejected());
    }
    // A taken id must not act as an update: the task keeps its name, status and times in the
    // manager, and the next check says the same of the store.
    EXPECT_EQ(manager().task(existing.id), existing);
    EXPECT_EQ(stored(), before);
}

TEST_F(TaskCreationTest, CreationFillsTheTaskAndLinksItUnderItsParent)
{
    const WorkTask parent = add(QStringLiteral("Parent"), at(1));
    const WorkTaskID id = WorkTaskID::random();
    // The name carries spaces on purpose. createTask keeps it exactly as given, whereas
    // seedSpawnTask trims its text.
    const auto created = manager().createTask(id, m_session.id, parent.id, QStringLiteral("  Child "),
                                              QStringLiteral("do it"), {QStringLiteral("a.txt")},
                                              JobExecutor::deterministic(QStringLiteral("make"), {}),
                                              WorkTaskStatus::queued, std::nullopt, QStringLiteral("phone"),
                                              StringMap(), at(5));
    ASSERT_TRUE(created);
    // Built field by field, so the equality below also covers what creation must leave empty.
    // Creation and update time both equal the time passed in.
    WorkTask expected = WorkTask::make(id, m_session.id, parent.id, QStringLiteral("  Child "),
                                       QStringLiteral("do it"), {QStringLiteral("a.txt")},
                                       JobExecutor::deterministic(QStringLiteral("make"), {}), WorkTaskStatus::queued,
                                       std::nullopt, {}, {}, QStringLiteral("phone"), std::nullopt, std::nullopt, {},
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, at(5), at(5),
                                       std::nullopt);
    EXPECT_EQ(*created, expected);
    // The link is held on both sides, as the child's parentID and in the parent's children.
    // Creating a child therefore changes the parent too: its updatedAt moves from at(1) to at(5),
    // but its status stays.
    const WorkTask linked = *manager().task(parent.id);
    EXPECT_EQ(linked.children, QList<WorkTaskID>{id});
    EXPECT_EQ(linked.updatedAt, at(5));
    EXPECT_EQ(linked.status, parent.status);

    // One creation has to reach the store as two rows, the new child and the changed parent.
    const auto rows = stored();
    EXPECT_EQ(rows.value(id), expected);
    EXPECT_EQ(rows.value(parent.id), linked);
    // The parent alone makes no plan; with its child it does.
    EXPECT_EQ(manager().session(m_session.id)->plannedSteps,
              (QList<SessionPlanStep>{{id.rawValue().toString(QUuid::WithoutBraces).toUpper(), expected.name}}));
}

TEST_F(TaskCreationTest, CreationsTheStoreRefusedAreWrittenLater)
{
    const WorkTask parent = add(QStringLiteral("Parent"), at(1));
    // Flushes the parent before writes are refused. Otherwise its first write would still be
    // pending and the test would not start from a parent already in the store.
    static_cast<void>(stored());
    refuseTaskWrites(true);
    const WorkTask child = add(QStringLiteral("Child"), at(2), parent.id);
    // flushPending() gives the number of rows still unwritten. Here that is 2: the child, and the
    // parent whose children list now names it.
    EXPECT_EQ(quillmar::tests::runTask(manager().flushPending()), 2);
    // A refused write does not undo the creation; the manager goes on answering with the child.
    EXPECT_EQ(manager().task(child.id), child);
    refuseTaskWrites(false);
    // Nothing touches the tasks again after the refusal ends. The flush inside stored() alone must
    // write both rows, and it expects 0 left over.
    const auto rows = stored();
    EXPECT_EQ(rows.value(child.id), child);
    EXPECT_EQ(rows.value(parent.id).children, QList<WorkTaskID>{child.id});
}

TEST_F(TaskCreationTest, CheckedCreationRefusesDuplicates)
{
    // The only task titled "Write report" at this point, and an open one. The done and cancelled
    // tasks below hold titles that must be free for reuse.
    const WorkTask open = add(QStringLiteral("Write report"), at(1), std::nullopt, std::nullopt,
                              WorkTaskStatus::running);
    add(QStringLiteral("Done thing"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::done);
    add(QStringLiteral("Cancelled thing"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::cancelled);
    const WorkSession other = addSession();
    add(QStringLiteral("Elsewhere"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft, other.id);
    // Two open twins of one title at the same instant: the smaller id text is named.
    const WorkTaskID lowID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001")));
    const WorkTaskID highID(QUuid::fromString(QStringLiteral("F0000000-0000-4000-8000-000000000001")));
    // The higher id is created first, so naming lowID cannot be a result of creation order. Plain
    // createTask does not test titles, which is how two open twins can exist at all.
    for (const WorkTaskID& id : {highID, lowID})
        manager().createTask(id, m_session.id, std::nullopt, QStringLiteral("Twin"), std::nullopt, {}, std::nullopt,
                             WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt, at(2));

    // Creates a root draft at at(9) under a random id unless one is given. The flag is passed on
    // as the permission to create despite a duplicate.
    const auto checked = [&](const QString& name, bool allow, std::optional<WorkTaskID> id = std::nullopt) {
        return manager().createTaskChecked(id.value_or(WorkTaskID::random()), m_session.id, std::nullopt, name,
                                           std::nullopt, {}, std::nullopt, WorkTaskStatus::draft, std::nullopt,
                                           QStringLiteral("template-import"), std::nullopt, allow, at(9));
    };
    struct Case {
        QString name;
        std::optional<WorkTaskID> duplicateOf;
    };
    // Titles are compared without case, outer whitespace or repeated inner whitespace: "  WRITE
    // report\n" becomes "write report", as does "Write report". Punctuation still counts, so the
    // variant with a full stop is a different title. The "Elsewhere" case shows that another
    // session's tasks are not considered.
    const std::vector<Case> cases = {
        {QStringLiteral("  WRITE   report\n"), open.id},
        {QStringLiteral("Write report."), std::nullopt},
        {QStringLiteral("done thing"), std::nullopt},
        {QStringLiteral("Cancelled thing"), std::nullopt},
        {QStringLiteral("Elsewhere"), std::nullopt},
        {QStringLiteral("twin"), lowID},
    };
    // Accepted cases really add open drafts to the session, so a title that was accepted once
    // would be refused if a later case repeated it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const TaskCreation outcome = checked(c.name, false);
        if (!c.duplicateOf) {
            EXPECT_TRUE(outcome.isCreated());
            continue;
        }
        ASSERT_TRUE(outcome.refusal());
        EXPECT_EQ(outcome.refusal()->existingID, *c.duplicateOf);
    }
    // The refusal gives the name as it was asked for, the folded title that matched, and the id,
    // name and status of the open task in the way.
    const auto refusal = checked(QStringLiteral("  WRITE   report\n"), false).refusal();
    EXPECT_EQ(refusal, (TaskDuplicateRefusal{QStringLiteral("  WRITE   report\n"), QStringLiteral("write report"),
                                             open.id, open.name, WorkTaskStatus::running}));
    // Counted after the cases above have added their tasks. Of the two calls that follow, only the
    // second may raise it.
    const qsizetype count = manager().sessionTasks(m_session.id).size();
    // The task whose id is being created is not its own duplicate, and the flag skips the test.
    EXPECT_EQ(checked(QStringLiteral("write report"), false, open.id), TaskCreation::rejected());
    EXPECT_TRUE(checked(QStringLiteral("write report"), true).isCreated());
    EXPECT_EQ(manager().sessionTasks(m_session.id).size(), count + 1);
}

TEST_F(TaskCreationTest, SeedSpawnTask)
{
    // Seeding needs a session with no tasks at all. A single cancelled one is enough to stop it,
    // although cancelled tasks do not block a title in the duplicate test.
    const WorkSession cancelledOnly = addSession();
    add(QStringLiteral("Old"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::cancelled, cancelledOnly.id);
    EXPECT_FALSE(manager().seedSpawnTask(cancelledOnly.id, QStringLiteral("Go"), at(2)));
    EXPECT_FALSE(manager().seedSpawnTask(WorkSessionID::random(), QStringLiteral("Go"), at(2)));
    // Text of nothing but whitespace is refused. None of these refusals may leave a task in
    // m_session, or the seeding below would fail.
    EXPECT_FALSE(manager().seedSpawnTask(m_session.id, QStringLiteral(" \n\t "), at(2)));

    // The prompt becomes the task's name once trimmed. The task is an agent draft marked as
    // created by "spawn".
    const auto seeded = manager().seedSpawnTask(m_session.id, QStringLiteral("  fix the build \n"), at(3));
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->name, QStringLiteral("fix the build"));
    EXPECT_EQ(seeded->status, WorkTaskStatus::draft);
    EXPECT_EQ(seeded->createdBy, QStringLiteral("spawn"));
    EXPECT_EQ(seeded->executor, JobExecutor::agent());
    EXPECT_FALSE(seeded->metadata);
    // The seeded task now counts as the session's first, so a second call is refused whatever its
    // text.
    EXPECT_FALSE(manager().seedSpawnTask(m_session.id, QStringLiteral("again"), at(4)));
    EXPECT_EQ(stored().value(seeded->id), *seeded);
}

TEST_F(TaskCreationTest, PlanAdmission)
{
    const WorkTask goal = add(QStringLiteral("Goal"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::running);
    add(QStringLiteral("From a worker"), at(2), goal.id, QStringLiteral("worker"));
    const QList<Step> plan{step(QStringLiteral("One"))};

    // An empty plan and an unknown goal both give an empty list, the same answer as a plan that is
    // not admitted.
    EXPECT_TRUE(manager().planSteps({}, goal.id, {}, {}, at(3)).isEmpty());
    EXPECT_TRUE(manager().planSteps(plan, WorkTaskID::random(), {}, {}, at(3)).isEmpty());
    // Children added by workers do not stop a plan, whatever the status.
    EXPECT_EQ(names(manager().planSteps(plan, goal.id, {}, {}, at(3))), QList<QString>{QStringLiteral("One")});
    // The planner's children do, unless the task is in a planning wave.
    EXPECT_TRUE(manager().planSteps(plan, goal.id, {}, {}, at(4)).isEmpty());
    // The wave key alone does not admit another plan, because the goal is still running. Once the
    // status is planning as well, the same call succeeds despite the planner's child "One".
    change(goal.id, [](WorkTask& t) { t.setMetadata(SquadTaskKey::waveKey, QStringLiteral("1")); });
    EXPECT_TRUE(manager().planSteps(plan, goal.id, {}, {}, at(4)).isEmpty());
    change(goal.id, [](WorkTask& t) { t.status = WorkTaskStatus::planning; });
    EXPECT_EQ(manager().planSteps(plan, goal.id, {}, {}, at(5)).size(), 1);
    // Job binding is refused the same way.
    EXPECT_FALSE(manager().setTaskJob(goal.id, QStringLiteral("j"), std::nullopt, at(6)));
}

TEST_F(TaskCreationTest, PlannedStepsCarryJobsSchedulesRuntimeAndSeats)
{
    // Must be set before planning, since spoken times are resolved when the steps are created. A
    // fixed zone keeps the expected schedule independent of the machine's own.
    manager().setCalendar(Calendar(QTimeZone(QByteArrayLiteral("Europe/Berlin"))));
    const WorkTask goal = add(QStringLiteral("Goal"), at(1));
    // Set on the goal alone; the steps are expected to inherit it at both levels.
    change(goal.id, [](WorkTask& t) { t.setRuntimePreference(RuntimePreference::container()); });

    JobContract contract;
    contract.id = QStringLiteral("contract-1");
    contract.executor = JobExecutor::deterministic(QStringLiteral("render"), {QStringLiteral("--fast")});
    // Maps the job text of a step to a resolved job id and, where there is one, its contract.
    // "sol/unknown" is left out so that Sketch names a job that cannot be resolved.
    const QHash<QString, tasks::ResolvedPlanJob> jobs{
        {QStringLiteral("sol/render"), {QStringLiteral("render"), contract}},
        {QStringLiteral("sol/plain"), {QStringLiteral("plain"), std::nullopt}},
    };
    // Seats are looked up by step name. Inner has an entry although it is nested, to show that
    // being listed is not enough to receive a seat.
    const QHash<QString, SessionManager::SquadStepBinding> bindings{
        {QStringLiteral("Design"), {QStringLiteral("designer"), 1}},
        {QStringLiteral("Review"), {QStringLiteral("reviewer"), 3}},
        {QStringLiteral("Inner"), {QStringLiteral("designer"), 2}},
    };
    // Design has a job and children of its own, so its job must be dropped, while Inner, a leaf
    // with the same job, gets it.
    Step design = withJob(step(QStringLiteral("Design"),
                               {withJob(step(QStringLiteral("Inner")), QStringLiteral("sol/render")),
                                withJob(step(QStringLiteral("Sketch")), QStringLiteral("sol/unknown"))}),
                          QStringLiteral("sol/render"));
    design.when = QStringLiteral("whenever it suits");
    Step review = withJob(step(QStringLiteral("Review")), QStringLiteral("sol/plain"));
    review.when = QStringLiteral("every day at 7");
    review.tracker = QStringLiteral("#12");
    review.intent = QStringLiteral("check it");

    const QList<WorkTask> created = manager().planSteps({design, review}, goal.id, jobs, bindings, at(2));
    // Tasks come back depth first, each parent ahead of its children and siblings in plan order.
    // The assertion also protects the indexing below.
    ASSERT_EQ(names(created), (QList<QString>{QStringLiteral("Design"), QStringLiteral("Inner"),
                                              QStringLiteral("Sketch"), QStringLiteral("Review")}));
    const WorkTask& d = created[0];
    const WorkTask& inner = created[1];
    const WorkTask& sketch = created[2];
    const WorkTask& r = created[3];

    EXPECT_EQ(d.parentID, goal.id);
    EXPECT_EQ(inner.parentID, d.id);
    EXPECT_EQ(sketch.parentID, d.id);
    for (const WorkTask& t : created) {
        EXPECT_EQ(t.createdBy, QStringLiteral("planner"));
        EXPECT_EQ(t.status, WorkTaskStatus::draft);
        EXPECT_EQ(t.runtimePreference(), RuntimePreference::container());
    }
    // A job binds leaves only; an unknown job is ignored.
    EXPECT_FALSE(d.jobID());
    EXPECT_EQ(d.executor, JobExecutor::agent());
    EXPECT_EQ(inner.jobID(), QStringLiteral("render"));
    EXPECT_EQ(inner.contractID(), QStringLiteral("contract-1"));
    // A job with a contract brings the contract's executor along. Review's job has none, so just
    // the job id is set there.
    EXPECT_EQ(inner.executor, contract.executor);
    EXPECT_FALSE(sketch.jobID());
    EXPECT_EQ(r.jobID(), QStringLiteral("plain"));
    EXPECT_FALSE(r.contractID());
    // Seats on the first level only; ordinal 1 writes no number.
    EXPECT_EQ(d.metadataValue(SquadTaskKey::roleKey), QStringLiteral("designer"));
    EXPECT_FALSE(d.metadataValue(SquadTaskKey::ordinalKey));
    EXPECT_EQ(r.metadataValue(SquadTaskKey::roleKey), QStringLiteral("reviewer"));
    EXPECT_EQ(r.metadataValue(SquadTaskKey::ordinalKey), QStringLiteral("3"));
    EXPECT_FALSE(inner.metadataValue(SquadTaskKey::roleKey));
    // Spoken times in the manager's calendar; a phrase not understood leaves no schedule.
    EXPECT_FALSE(d.schedule);
    // "every day at 7" becomes a daily rule at 7:00 that stores the calendar's zone with it. The
    // first field, left empty here, is not used for a repeating time.
    EXPECT_EQ(r.schedule, (TaskSchedule{std::nullopt, ScheduleSpec::daily(7, 0), QStringLiteral("Europe/Berlin")}));
    EXPECT_EQ(r.trackerRef(), QStringLiteral("#12"));
    EXPECT_EQ(r.intent, QStringLiteral("check it"));

    // The goal lists only its direct steps and Design lists its own, both in plan order.
    EXPECT_EQ(manager().task(goal.id)->children, (QList<WorkTaskID>{d.id, r.id}));
    EXPECT_EQ(manager().task(d.id)->children, (QList<WorkTaskID>{inner.id, sketch.id}));
    const auto stepOf = [](const WorkTask& t) {
        return SessionPlanStep{t.id.rawValue().toString(QUuid::WithoutBraces).toUpper(), t.name};
    };
    // With one root the session's plan is that root's direct children. Inner and Sketch lie a
    // level deeper and do not appear.
    EXPECT_EQ(manager().session(m_session.id)->plannedSteps, (QList<SessionPlanStep>{stepOf(d), stepOf(r)}));
    const auto rows = reopened().taskIndex();
    for (const WorkTask& t : created)
        EXPECT_EQ(rows.value(t.id), manager().task(t.id));
}

TEST_F(TaskCreationTest, UnpinnedParentPassesNoRuntimeAndDeepPlansDoNotRecurse)
{
    const WorkTask goal = add(QStringLiteral("Goal"), at(1));
    // A chain far deeper than any plan the reader keeps.
    Step chain = step(QStringLiteral("Leaf"));
    // Each pass wraps the chain in one more parent, so "Level 1999" ends up outermost. With the
    // leaf that makes 2,000 + 1 = 2,001 tasks.
    for (int depth = 0; depth < 2'000; ++depth)
        chain = step(QStringLiteral("Level %1").arg(depth), {chain});
    const QList<WorkTask> created = manager().planSteps({chain}, goal.id, {}, {}, at(2));
    ASSERT_EQ(created.size(), 2'001);
    // Parents come first, so the innermost step is last in the list and its parent stands right
    // before it.
    EXPECT_EQ(created.back().name, QStringLiteral("Leaf"));
    EXPECT_EQ(created.back().parentID, created[created.size() - 2].id);
    // The goal has no runtime preference and the step no job or seat, so the metadata is absent
    // altogether and not an empty map.
    EXPECT_FALSE(created.front().metadata);
}

TEST_F(TaskCreationTest, JobsAndSchedules)
{
    const WorkTask t = add(QStringLiteral("T"), at(1));
    // Gives the task a command and a contract id from an earlier binding, so the next call has
    // something to replace.
    change(t.id, [](WorkTask& task) {
        task.executor = JobExecutor::deterministic(QStringLiteral("make"), {});
        task.setContractID(QStringLiteral("old"));
    });
    // Binding a job without a contract drops the old contract id and puts the executor back to the
    // agent, so nothing of the former binding survives.
    const auto bound = manager().setTaskJob(t.id, QStringLiteral("job-1"), std::nullopt, at(2));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->jobID(), QStringLiteral("job-1"));
    EXPECT_FALSE(bound->contractID());
    EXPECT_EQ(bound->executor, JobExecutor::agent());
    EXPECT_EQ(bound->updatedAt, at(2));
    // The same binding again is no change.
    EXPECT_EQ(manager().setTaskJob(t.id, QStringLiteral("job-1"), std::nullopt, at(3))->updatedAt, at(2));
    EXPECT_FALSE(manager().setTaskJob(WorkTaskID::random(), QStringLiteral("job-1"), std::nullopt, at(3)));

    // The job id was the last metadata entry, so clearing it removes the map itself. Clearing
    // again changes nothing and keeps at(4).
    const auto cleared = manager().clearTaskJob(t.id, at(4));
    EXPECT_FALSE(cleared->metadata);
    EXPECT_EQ(manager().clearTaskJob(t.id, at(5))->updatedAt, at(4));

    const TaskSchedule daily{std::nullopt, ScheduleSpec::daily(9, 0), QStringLiteral("Europe/Berlin")};
    EXPECT_EQ(manager().setTaskSchedule(t.id, daily, at(6))->schedule, daily);
    // A zone without a time or a rule never comes due, so setting it removes the daily schedule
    // instead of storing an empty one.
    const TaskSchedule zoneOnly{std::nullopt, std::nullopt, QStringLiteral("Europe/Berlin")};
    EXPECT_FALSE(manager().setTaskSchedule(t.id, zoneOnly, at(7))->schedule);
    EXPECT_EQ(stored().value(t.id), manager().task(t.id));
}

// The duplicate test reads an index of open titles and the planned steps a projection kept
// across changes: after every kind of change, and after a restart, both answer what a scan
// of the session's tasks answers.
TEST_F(TaskCreationTest, DuplicateTitlesAndPlannedStepsFollowEveryChange)
{
    const WorkSession other = addSession();
    // Ids in order of creation, which the cases use by position: 0 "Write  Report", 1 "Review", 2
    // "Ship", 3 "Prepare", 4 "Probe", 5 "Detail", 6 "WRITE report", 7 "Step", 8 "Later". A new
    // case that appends in the middle shifts the later positions.
    QList<WorkTaskID> made;
    const auto root = [&](const QString& name, double seconds) {
        made.append(add(name, at(seconds)).id);
        return made.last();
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        // False skips the plan comparison for that case in both sessions; the duplicate titles are
        // still compared.
        bool plansAgain = true;
    };
    // The cases are one running history, not separate setups: each starts from the tasks the
    // previous ones left, so their order matters.
    const std::vector<Case> cases = {
        {"first root: no plan", [&] { root(QStringLiteral("Write  Report"), 10); }},
        {"second root at the end", [&] { root(QStringLiteral("Review"), 11); }},
        {"third root at the end", [&] { root(QStringLiteral("Ship"), 12); }},
        {"a root created earlier goes first", [&] { root(QStringLiteral("Prepare"), 5); }},
        {"a root of a worker is no step",
         [&] { made.append(add(QStringLiteral("Probe"), at(13), std::nullopt, QStringLiteral("worker")).id); }},
        {"a child of one of several roots", [&] { made.append(add(QStringLiteral("Detail"), at(14), made[1]).id); }},
        {"rename", [&] { manager().renameTask(made[0], QStringLiteral("write report"), at(20)); }},
        {"sort index", [&] { change(made[2], [](WorkTask& task) { task.sortIndex = 1; }); }},
        {"status only", [&] { manager().setTaskStatus(made[1], WorkTaskStatus::running, std::nullopt, at(21)); }},
        {"cancel", [&] { manager().setTaskStatus(made[0], WorkTaskStatus::cancelled, std::nullopt, at(22)); }},
        {"same title again once cancelled", [&] { root(QStringLiteral("WRITE report"), 23); }},
        {"reopen", [&] { manager().setTaskStatus(made[0], WorkTaskStatus::queued, std::nullopt, at(24)); }},
        // A move refreshes the plan of the session the task went to only.
        {"moved to another session",
         [&] { change(made[2], [&](WorkTask& task) { task.sessionID = other.id; }); }, false},
        {"deleted with its child", [&] { manager().deleteTask(made[1], at(25)); }},
        {"deleted down to one goal", [&] {
             // "Review" and its child are gone and "Ship" has moved away by now. Removing both
             // tasks titled "write report" leaves "Prepare" as the goal, beside the worker's
             // "Probe", which is no step.
             manager().deleteTask(made[0], at(26));
             manager().deleteTask(made[6], at(26));
         }},
        {"a step under the single goal", [&] { made.append(add(QStringLiteral("Step"), at(27), made[3]).id); }},
        {"restart", [&] { reopened(); }},
        {"a root after the restart", [&] { root(QStringLiteral("Later"), 28); }},
    };
    // Covers each title the cases use, some in another case than the task's own. All are asked
    // after each change, so an entry left behind in the index shows as well as a missing one.
    const QStringList titles = {QStringLiteral("write report"), QStringLiteral("Review"), QStringLiteral("Ship"),
                                QStringLiteral("prepare"), QStringLiteral("Probe"), QStringLiteral("Detail"),
                                QStringLiteral("Step"), QStringLiteral("Later")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        for (const WorkSession& session : {m_session, other}) {
            const QList<WorkTask> tasks = manager().sessionTasks(session.id);
            for (const QString& title : titles)
                EXPECT_EQ(manager().activeDuplicate(title, session.id),
                          tasks::TaskDuplicateGuard::activeDuplicate(title, manager().openTasks(session.id)))
                    << title.toStdString();
            // Worked out afresh from the session's current tasks, as the reference for the plan
            // the manager has kept up to date step by step.
            const QList<SessionPlanStep> expected =
                WorkTaskProjection::plannedSteps(session.id, WorkTaskTree(tasks));
            // Steps are written when there are some; none leave the last ones in place.
            if (c.plansAgain && !expected.isEmpty()) {
                EXPECT_EQ(manager().session(session.id)->plannedSteps, expected);
            }
        }
    }
    // What the manager held reached the store.
    const auto held = manager().session(m_session.id)->plannedSteps;
    EXPECT_EQ(reopened().session(m_session.id)->plannedSteps, held);
}

} // namespace
} // namespace quillmar::sessions::tests
