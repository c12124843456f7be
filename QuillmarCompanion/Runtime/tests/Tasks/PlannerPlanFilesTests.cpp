// Applying the plan file a planning worker leaves in its outbox: where it goes (the goal it
// planned, or a crew member's own step), the job references bound, the steps created, the
// crew start, the file set aside or taken away, and the safe forms (no link followed, at most
// 1 MiB, an applied file that cannot be taken away never applied twice). Over a composed
// runtime's fleet, a memory-only session manager, fake catalogues and a recording crew owner.

#include "HubFixture.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Support/PlanFiles.h"
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Automation/ScheduleSpec.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogJobs.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSquads.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using tasks::SquadDelegation::Assignment;

// Records the crew starts and starts every crew until told otherwise.
std::shared_ptr<RecordingSquads> startingCrews()
{
    auto crews = std::make_shared<RecordingSquads>();
    crews->startsCrew = true;
    return crews;
}

// Builds a crew of a lead and two members, writer and checker. `writerPlans` decides whether the
// writer's seat may plan a crew of its own, and `maxDepth` how deep crews may go.
Squad crew(int maxDepth, bool writerPlans = false)
{
    return Squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans"_s),
                 {Squad::Role(u"writer"_s, u"Writer"_s, u"Writes"_s, std::nullopt, {}, 1, writerPlans),
                  Squad::Role(u"checker"_s, u"Checker"_s, u"Checks"_s)},
                 std::nullopt, Squad::kDefaultMaxWaves, maxDepth);
}

// Four steps in all, two at the top and two nested, with three job references of which two are
// distinct. Only `docs/outline` is known to the fixture's catalogue, so the last step cannot be
// bound.
const QByteArray kTwoSteps = R"({"steps": [
  {"name": "Draft the outline", "job": "docs/outline"},
  {"name": "Write the chapters", "steps": [{"name": "Chapter one", "job": "docs/outline"},
                                           {"name": "Chapter two", "job": "nowhere/missing"}]}
]})";

class PlannerPlanFilesTest : public ::testing::Test {
public:
    // Wires the plan files over a real outbox folder on disk. The lambda ports read the members
    // when called, so a test can set `leadSquad`, `rootSquad` or `goal` after construction. `jobs`
    // is handed over as it is, so its contents may be changed but the member not replaced.
    PlannerPlanFilesTest()
    {
        hub = fixture.compose(fixture.folder.filePath(QStringLiteral("support")));
        manager = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
        outbox = fixture.folder.filePath(u"outbox"_s);
        QDir().mkpath(outbox);
        jobs->jobs.insert(u"docs/outline"_s, SolutionJob(u"outline"_s, u"Outline"_s, u"doc"_s, u"general"_s,
                                                         std::nullopt, false, {}, std::nullopt, std::nullopt, {},
                                                         std::nullopt, std::nullopt, std::nullopt));
        PlannerPlanFiles::Ports& ports = files.ports();
        ports.sessions = [this] { return manager; };
        ports.fleet = &hub->fleet();
        ports.catalog = [this] { return contracts; };
        ports.jobs = jobs;
        ports.squads = [this] { return crewOwner; };
        // The real set-aside is used rather than a recorder, so the tests can check on disk that
        // the file was moved to its refused name.
        ports.setAside = [](const QString& planFile, const QString& reason) { setAsideRefusedPlan(planFile, reason); };
        // A copy: co_return of a non-const lvalue moves from it.
        ports.contractSquad = [this](WorkTask) -> QCoro::Task<std::optional<Squad>> { co_return std::as_const(leadSquad); };
        // Without a `rootSquad` the case has no crew job to plan under. With one, the goal is
        // dereferenced, so it must exist in the manager by the time a plan is applied.
        ports.squadRootTask = [this](WorkSessionID) -> QCoro::Task<std::optional<std::pair<Squad, WorkTask>>> {
            if (!rootSquad)
                co_return std::nullopt;
            co_return std::pair<Squad, WorkTask>(*rootSquad, *manager->task(goal));
        };
    }

    // The name is numbered by the directory's size, which keeps it distinct as tests add more
    // workers. The worker joins a case only when its id is passed to `openCase`.
    WorkerID addWorker(StringMap metadata = {})
    {
        Worker worker = makeWorker(u"planner-"_s + QString::number(hub->fleet().directory().workers().size()));
        if (!metadata.isEmpty())
            worker.metadata = metadata;
        QList<Worker> workers = hub->fleet().directory().workers();
        workers.append(worker);
        hub->fleet().directory().setWorkers(workers);
        return worker.id;
    }
    void openCase(const QList<WorkerID>& workers)
    {
        manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, workers, fixture.clock.now());
    }
    // The status is given directly, so a goal can begin as planning without a planning request
    // having been sent.
    WorkTaskID addTask(const QString& name, WorkTaskStatus status, std::optional<WorkTaskID> parent = std::nullopt,
                       std::optional<QString> createdBy = std::nullopt)
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(id, session, parent, name, std::nullopt, {}, JobExecutor::agent(), status,
                                        std::nullopt, createdBy, std::nullopt, fixture.clock.now()));
        return id;
    }
    [[nodiscard]] QString planPath() const { return QDir(outbox).filePath(u"quillmar-plan.json"_s); }
    [[nodiscard]] QString refusedPath() const { return QDir(outbox).filePath(u"quillmar-plan.refused.json"_s); }
    // Replaces whatever the plan file held. The file is closed when the function returns, so the
    // bytes are on disk before `apply` reads them.
    void writePlan(const QByteArray& bytes) const
    {
        QFile file(planPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    PlannerPlanOutcome apply(const WorkerID& worker) { return runWithin(files.applyPlannerPlan(worker, outbox)); }
    // In the parent's order.
    [[nodiscard]] QList<WorkTask> childrenOf(const WorkTaskID& parent) const
    {
        // Returns copies gathered before the caller acts on them, so tests may delete the children
        // while looping over the result. The parent must exist; a child the manager no longer
        // holds is skipped.
        QList<WorkTask> children;
        const QList<WorkTaskID> ids = manager->task(parent)->children;
        for (const WorkTaskID& child : ids) {
            if (const std::optional<WorkTask> task = manager->task(child))
                children.append(*task);
        }
        return children;
    }
    [[nodiscard]] qsizetype taskCount() const { return manager->sessionTasks(session).size(); }

    RuntimeFixture fixture;
    std::unique_ptr<CompanionRuntime> hub;
    std::shared_ptr<sessions::SessionManager> manager;
    // One object serves the whole test, since it has to remember between two calls that a file
    // which could not be taken away was already applied.
    PlannerPlanFiles files{fixture.clock};
    QString outbox;
    WorkSessionID session = WorkSessionID::random();
    WorkTaskID goal;
    std::shared_ptr<RecordingCatalogJobs> jobs = std::make_shared<RecordingCatalogJobs>();
    std::shared_ptr<RecordingCatalogMirror> contracts = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingSquads> crewOwner = startingCrews();
    std::optional<Squad> leadSquad;
    std::optional<Squad> rootSquad;
};

TEST_F(PlannerPlanFilesTest, APlanForThePlanningGoalBecomesItsStepsAndTheFileGoes)
{
    const WorkerID worker = addWorker();
    openCase({worker});
    goal = addTask(u"Write the book"_s, WorkTaskStatus::planning);
    writePlan(kTwoSteps);
    RuntimeLogCapture log;
    EXPECT_EQ(apply(worker), (PlannerPlanOutcome{.applied = true, .assignedMembers = false}));

    const QList<WorkTask> top = childrenOf(goal);
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0].name, u"Draft the outline"_s);
    EXPECT_EQ(top[0].jobID(), u"outline"_s);
    EXPECT_EQ(top[0].createdBy, u"planner"_s);
    const QList<WorkTask> nested = childrenOf(top[1].id);
    ASSERT_EQ(nested.size(), 2);
    EXPECT_EQ(nested[0].jobID(), u"outline"_s);
    // An unknown job does not cost the step: it is created without a job, and the log says so.
    EXPECT_EQ(nested[1].jobID(), std::nullopt);
    // One lookup per distinct reference, nested ones included.
    QStringList lookups = jobs->asked;
    // The order of the lookups is not part of what is promised, so they are sorted before the
    // comparison. `docs/outline` is used twice in the plan but asked for once.
    lookups.sort();
    EXPECT_EQ(lookups, (QStringList{u"docs/outline"_s, u"nowhere/missing"_s}));
    // Applying the plan ends the planning, and the goal returns to draft with its steps in place.
    EXPECT_EQ(manager->task(goal)->status, WorkTaskStatus::draft);
    EXPECT_FALSE(QFile::exists(planPath()));
    // Neither the plan name nor the applied name may remain: the file is first renamed and then
    // removed, and a leftover would show that the second half did not happen.
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath(PlannerPlanFiles::kAppliedFileName)));
    EXPECT_FALSE(QFile::exists(refusedPath()));
    EXPECT_EQ(log.lines, (QStringList{u"info planner: unknown job nowhere/missing \u2014 step left unbound"_s,
                                      u"info planner: applied 4 steps"_s}));
}

// A step's time the schedule rules read becomes its schedule; one they do not read leaves the
// step unscheduled, and the log says so.
TEST_F(PlannerPlanFilesTest, AStepsTimeBecomesItsScheduleAndOneNotReadIsSaid)
{
    const WorkerID worker = addWorker();
    openCase({worker});
    goal = addTask(u"Keep the office running"_s, WorkTaskStatus::planning);
    writePlan(R"({"steps":[{"name":"Read the news","when":"every day at 9"},)"
              R"({"name":"Water the plants","when":"every morning at 9"}]})");
    RuntimeLogCapture log;
    EXPECT_TRUE(apply(worker).applied);
    const QList<WorkTask> steps = childrenOf(goal);
    ASSERT_EQ(steps.size(), 2);
    ASSERT_TRUE(steps[0].schedule.has_value());
    // "every day at 9" is read as daily at 9:00. "every morning at 9" means much the same to a
    // person, but the rules do not read it, and the step is still created.
    EXPECT_EQ(steps[0].schedule->recurrence, ScheduleSpec::daily(9, 0));
    EXPECT_FALSE(steps[1].schedule.has_value());
    EXPECT_EQ(log.lines, (QStringList{u"info planner: \u201cevery morning at 9\u201d of the step \u201cWater the "
                                      u"plants\u201d is not a time this computer reads \u2014 the step has no "
                                      u"schedule"_s,
                                      u"info planner: applied 2 steps"_s}));
}

// A refused plan is moved to the refused name, its reason logged, and the goal left as it was.
// Where there is no regular file to read, nothing is touched and nothing logged: no file, a link,
// a folder.
TEST_F(PlannerPlanFilesTest, FilesThatAreNoPlanOrNotForHereAreSetAsideWithTheirReason)
{
    struct Row {
        const char* name;
        // How the plan file is made; the goal is planning unless `noGoal`.
        std::function<void(PlannerPlanFilesTest&)> make;
        // Leaves the goal in draft, so a well-formed plan arrives with no planning task to receive
        // it.
        bool noGoal;
        // The not-applied reason; none: the file is not touched and nothing is logged.
        std::optional<QString> reason;
    };
    const QList<Row> rows{
        {"no file", [](PlannerPlanFilesTest&) {}, false, std::nullopt},
        {"a link to a plan", [](PlannerPlanFilesTest& t) {
             // The target lies outside the outbox and holds a valid plan. The row can therefore
             // only pass because the link is not followed, not because the content is bad.
             const QString target = t.fixture.folder.filePath(u"elsewhere.json"_s);
             QFile file(target);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(kTwoSteps);
             file.close();
             ASSERT_TRUE(QFile::link(target, t.planPath()));
         }, false, std::nullopt},
        {"a folder", [](PlannerPlanFilesTest& t) { ASSERT_TRUE(QDir().mkpath(t.planPath())); }, false, std::nullopt},
        {"2 MiB", [](PlannerPlanFilesTest& t) { t.writePlan(QByteArray(2 * 1024 * 1024, ' ') + kTwoSteps); }, false,
         u"it is larger than 1 MiB"_s},
        {"not UTF-8", [](PlannerPlanFilesTest& t) { t.writePlan(QByteArray("\xff\xfe\x00\x81 steps", 10)); }, false,
         u"it could not be read as a plan"_s},
        {"empty steps", [](PlannerPlanFilesTest& t) { t.writePlan(R"({"steps": []})"); }, false,
         u"it could not be read as a plan"_s},
        {"a planner without a planning task", [](PlannerPlanFilesTest& t) { t.writePlan(kTwoSteps); }, true,
         u"this computer would not apply it"_s},
        {"a step named twice", [](PlannerPlanFilesTest& t) {
             // "Outline" at the top and " outline " in a nested step count as the same name: outer
             // spaces and letter case are ignored, and names must differ across the whole plan and
             // not just among siblings.
             t.writePlan(R"({"steps": [{"name": "Outline"}, {"name": "Draft", "steps": [{"name": " outline "}]}]})");
         }, false, u"it names the step \u201coutline\u201d twice"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears away the link, folder or refused file of the row before, any of which would upset
        // the checks on what exists afterwards.
        QDir(outbox).removeRecursively();
        QDir().mkpath(outbox);
        session = WorkSessionID::random();
        const WorkerID worker = addWorker();
        openCase({worker});
        goal = addTask(u"Write the book"_s, row.noGoal ? WorkTaskStatus::draft : WorkTaskStatus::planning);
        row.make(*this);
        // `exists()` follows a link and is false when the target is missing, so the link itself is
        // asked for as well.
        const bool existed = QFileInfo(planPath()).exists() || QFileInfo(planPath()).isSymLink();
        RuntimeLogCapture log;
        EXPECT_EQ(apply(worker), PlannerPlanOutcome{});
        // Each row has its own session, whose one task is the goal. More than 1 would mean that
        // part of a refused plan had been made.
        EXPECT_EQ(taskCount(), 1);
        if (row.reason) {
            EXPECT_EQ(log.lines, QStringList{u"info planner: a plan was not applied ("_s + *row.reason + u") \u2014 "_s +
                                             planPath()});
            // The goal keeps its state and nothing of the plan is made.
            EXPECT_EQ(manager->task(goal)->status, row.noGoal ? WorkTaskStatus::draft : WorkTaskStatus::planning);
            EXPECT_TRUE(QFile::exists(refusedPath()));
            EXPECT_FALSE(QFile::exists(planPath()));
        } else {
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
            EXPECT_FALSE(QFile::exists(refusedPath()));
            // An untouched file is still there, and a missing one has not been created.
            EXPECT_EQ(QFileInfo(planPath()).exists() || QFileInfo(planPath()).isSymLink(), existed);
        }
    }
}

TEST_F(PlannerPlanFilesTest, AnAppliedFileThatCannotBeTakenAwayIsNotAppliedAgain)
{
    const WorkerID worker = addWorker();
    openCase({worker});
    goal = addTask(u"Write the book"_s, WorkTaskStatus::planning);
    // Stands for a folder in which the applied file can be neither renamed nor removed, so the
    // plan stays under its own name after it was applied.
    files.ports().retireApplied = [](const QString&) { return false; };
    writePlan(kTwoSteps);
    RuntimeLogCapture log;
    EXPECT_TRUE(apply(worker).applied);
    EXPECT_TRUE(log.lines.contains(
        u"critical planner: the applied plan file could be neither renamed nor removed \u2014 it will not be applied again"_s));
    // The goal and its four steps. The second call below must leave this number as it is.
    const qsizetype afterFirst = taskCount();
    // The next turn end: the goal plans again, but the same file is passed over.
    manager->setTaskStatus(goal, WorkTaskStatus::planning, std::nullopt, fixture.clock.now());
    EXPECT_EQ(apply(worker), PlannerPlanOutcome{});
    EXPECT_EQ(taskCount(), afterFirst);
    // The file is passed over rather than refused, so it is still under the plan name and the real
    // function below has something to take away.
    EXPECT_TRUE(QFile::exists(planPath()));
    // The real one renames it away first.
    EXPECT_TRUE(PlannerPlanFiles::retireAppliedFile(planPath()));
    EXPECT_FALSE(QFile::exists(planPath()));
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath(PlannerPlanFiles::kAppliedFileName)));
}

// One lead and one goal are used for every row, with the crew owner's answer and the plan
// changing. The steps are applied in each case; `assignedMembers` is true only if there were
// members to start and the crew owner started them.
TEST_F(PlannerPlanFilesTest, ALeadsCrewPlanStartsItsMembersThroughTheCrewOwner)
{
    const WorkerID lead = addWorker();
    openCase({lead});
    goal = addTask(u"Ship the release"_s, WorkTaskStatus::planning);
    leadSquad = crew(2);
    // One member at a time: with two assignments, one is started and the other queued.
    crewOwner->capacity.bound = 1;
    struct Row {
        const char* name;
        QByteArray plan;
        bool answer;
        // Counts the calls to the crew owner, not the members started, so a plan for two members
        // still gives 1. A plan with only the lead's own role makes no call at all.
        qsizetype starts;
        PlannerPlanOutcome outcome;
    };
    const QList<Row> rows{
        {"two members, one at a time",
         R"([{"name": "Write it", "role": "writer"}, {"name": "Check it", "role": "checker"}])", true, 1,
         {.applied = true, .assignedMembers = true}},
        {"the crew is not started", R"([{"name": "Write more", "role": "writer"}])", false, 1,
         {.applied = true, .assignedMembers = false}},
        {"only the lead's own role", R"([{"name": "Think", "role": "lead"}])", true, 0,
         {.applied = true, .assignedMembers = false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        crewOwner->crewStarts.clear();
        crewOwner->startsCrew = row.answer;
        // The goal must be free of steps before the next plan, because a task that already has
        // steps takes no further ones.
        for (const WorkTask& child : childrenOf(goal))
            manager->deleteTask(child.id, fixture.clock.now());
        manager->setTaskStatus(goal, WorkTaskStatus::planning, std::nullopt, fixture.clock.now());
        writePlan(row.plan);
        EXPECT_EQ(apply(lead), row.outcome);
        // The text after a failure gives the sizes of the first call's started, queued and unknown
        // lists, in that order.
        ASSERT_EQ(crewOwner->crewStarts.size(), row.starts)
            << (crewOwner->crewStarts.isEmpty() ? std::string()
                                            : QString(QString::number(crewOwner->crewStarts[0].start.size()) + u' '
                                                      + QString::number(crewOwner->crewStarts[0].queued.size()) + u' '
                                                      + QString::number(crewOwner->crewStarts[0].unknown.size()))
                                                  .toStdString());
        if (row.starts == 0)
            continue;
        EXPECT_EQ(crewOwner->crewStarts[0].task, goal);
        EXPECT_EQ(crewOwner->crewStarts[0].session, session);
    }
    // The first row: the writer starts, the checker waits behind the bound of one.
    crewOwner->crewStarts.clear();
    for (const WorkTask& child : childrenOf(goal))
        manager->deleteTask(child.id, fixture.clock.now());
    manager->setTaskStatus(goal, WorkTaskStatus::planning, std::nullopt, fixture.clock.now());
    writePlan(R"([{"name": "Write it", "role": "writer"}, {"name": "Check it", "role": "checker"}])");
    crewOwner->startsCrew = true;
    EXPECT_TRUE(apply(lead).assignedMembers);
    ASSERT_EQ(crewOwner->crewStarts.size(), 1);
    // With a bound of 1 and two members, "Write it" fills the single place and "Check it" is
    // queued, following the plan's order.
    ASSERT_EQ(crewOwner->crewStarts[0].start.size(), 1);
    EXPECT_EQ(crewOwner->crewStarts[0].start[0].name, u"Write it"_s);
    ASSERT_EQ(crewOwner->crewStarts[0].queued.size(), 1);
    EXPECT_EQ(crewOwner->crewStarts[0].queued[0].name, u"Check it"_s);
    const QList<WorkTask> steps = childrenOf(goal);
    ASSERT_EQ(steps.size(), 2);
    // The role stays on the step as metadata, so it can be told later which seat the step belongs
    // to.
    EXPECT_EQ(steps[0].metadataValue(u"squadRole"_s), u"writer"_s);
}

// A member's plan goes to the step it has claimed, not to the goal, and passes only if its seat
// plans and the depth fits. Depth 2 fails against 1 and passes against 2; depth 5 fails against 4.
// The limit itself is thus still allowed.
TEST_F(PlannerPlanFilesTest, ACrewMemberPlansOnlyFromASeatThatPlansWithinTheJobsDepth)
{
    struct Row {
        const char* name;
        StringMap metadata;
        std::optional<Squad> root;
        std::optional<QString> line;
        bool applied;
    };
    // Carries no `squadDepth`, and the log then reports depth 2. The variant below sets it to 5
    // and is reported as 5.
    const StringMap writer{{u"squadMember"_s, u"1"_s}, {u"squadRole"_s, u"writer"_s}};
    StringMap deep = writer;
    deep.insert(u"squadDepth"_s, u"5"_s);
    const QList<Row> rows{
        {"no crew job", writer, std::nullopt,
         u"info planner: writer wrote a plan but this computer cannot find its step or its roster \u2014 the file is dropped"_s,
         false},
        {"a seat that does not plan", writer, crew(2, false),
         u"info planner: writer wrote a plan, but that seat does not plan \u2014 the file is dropped and its own work stands"_s,
         false},
        {"depth 2 where the job allows 1", writer, crew(1, true),
         u"info planner: writer is at depth 2 and this job allows 1 \u2014 no deeper crew is started"_s, false},
        {"depth 5 where the job allows 4", deep, crew(4, true),
         u"info planner: writer is at depth 5 and this job allows 4 \u2014 no deeper crew is started"_s, false},
        {"depth 2 where the job allows 2", writer, crew(2, true), std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        const WorkerID member = addWorker(row.metadata);
        openCase({member});
        goal = addTask(u"Ship the release"_s, WorkTaskStatus::planning);
        const WorkTaskID step = addTask(u"Write it"_s, WorkTaskStatus::queued, goal, u"planner"_s);
        // The claim is what ties the step to this worker. Through it the plan file can be matched
        // to a step although the goal is planning as well.
        ASSERT_TRUE(manager->claimDispatchedTask(step, member, fixture.clock.now()));
        rootSquad = row.root;
        writePlan(R"([{"name": "Part one"}, {"name": "Part two"}])");
        RuntimeLogCapture log;
        const PlannerPlanOutcome outcome = apply(member);
        EXPECT_EQ(outcome.applied, row.applied);
        if (row.line) {
            // Two lines are expected: first the particular cause, then the general one that goes
            // with setting the file aside.
            EXPECT_EQ(log.lines, (QStringList{*row.line, u"info planner: a plan was not applied (this computer would not apply it) \u2014 "_s + planPath()}));
            EXPECT_TRUE(childrenOf(step).isEmpty());
        } else {
            EXPECT_EQ(childrenOf(step).size(), 2);
            // Reopened to take the plan, then back to draft.
            EXPECT_EQ(manager->task(step)->status, WorkTaskStatus::draft);
        }
    }
}

TEST_F(PlannerPlanFilesTest, ASubPlannersStepThatYieldsNoStepEndsInDraft)
{
    const WorkerID member = addWorker({{u"squadMember"_s, u"1"_s}, {u"squadRole"_s, u"writer"_s}});
    openCase({member});
    goal = addTask(u"Ship the release"_s, WorkTaskStatus::planning);
    const WorkTaskID step = addTask(u"Write it"_s, WorkTaskStatus::queued, goal, u"planner"_s);
    ASSERT_TRUE(manager->claimDispatchedTask(step, member, fixture.clock.now()));
    // Steps of its own from an earlier plan: a new plan cannot add to them.
    addTask(u"Earlier part"_s, WorkTaskStatus::draft, step, u"planner"_s);
    // The step starts out done, so the draft seen at the end cannot simply be its old state. It is
    // reopened to take the plan and must not be left planning when nothing comes of it.
    manager->setTaskStatus(step, WorkTaskStatus::done, std::nullopt, fixture.clock.now());
    rootSquad = crew(2, true);
    writePlan(R"([{"name": "Part one"}])");
    RuntimeLogCapture log;
    EXPECT_EQ(apply(member), PlannerPlanOutcome{});
    EXPECT_EQ(manager->task(step)->status, WorkTaskStatus::draft);
    EXPECT_EQ(log.lines, QStringList{u"info planner: a plan was not applied (no steps could be made of it) \u2014 "_s + planPath()});
}

// A seat's ordinal is the offset of its role plus its place among the steps of that role, counted
// from 1. With an offset of 2 for the writer, A becomes 3 and B becomes 4; the checker has no
// offset and C gets 1.
TEST_F(PlannerPlanFilesTest, SeatsAndOrdinalsFollowTheCrewsSeatOffsets)
{
    const Squad squad = crew(2);
    SquadPlanTarget target;
    target.seatOffsets = {{u"writer"_s, 2}};
    const QList<tasks::TaskPlanEmission::Step> steps{
        {.name = u"A"_s, .intent = {}, .job = {}, .when = {}, .contract = {}, .role = u"writer"_s, .tracker = {}, .steps = {}},
        {.name = u"B"_s, .intent = {}, .job = {}, .when = {}, .contract = {}, .role = u"writer"_s, .tracker = {}, .steps = {}},
        {.name = u"C"_s, .intent = {}, .job = {}, .when = {}, .contract = {}, .role = u"checker"_s, .tracker = {}, .steps = {}},
    };
    const auto seats = PlannerPlanFiles::planSeats(steps, squad, target);
    EXPECT_EQ(seats.value(u"A"_s).ordinal, 3);
    EXPECT_EQ(seats.value(u"B"_s).ordinal, 4);
    EXPECT_EQ(seats.value(u"C"_s).role, u"checker"_s);
    EXPECT_EQ(seats.value(u"C"_s).ordinal, 1);
    // An offset of -5 on ordinal 1 would give -4. The result is held at 1, so an ordinal never
    // falls below the first seat.
    const QList<Assignment> shifted = PlannerPlanFiles::offsetAssignmentOrdinals(
        {Assignment(squad.members[0], u"A"_s, std::nullopt, 1)}, {{u"writer"_s, -5}});
    EXPECT_EQ(shifted[0].ordinal, 1);
}

} // namespace
} // namespace quillmar::runtime::tests
