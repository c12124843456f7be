// Planning a goal: which worker of the case is asked (or woken, or booted), the refusals on
// the goal, and the recipe auto-boot with its name, its session hint and its failure callback.
// Over a composed runtime's fleet, a memory-only session manager, a manual clock, stub
// adapters, a recording sandboxed spawn and a counting catalogue.

#include "HubFixture.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSandboxSpawn.h"

#include <QRegularExpression>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using tasks::TaskRefusal;

// Stands in for a worker's agent and keeps each prompt it accepted, so a test can tell who was
// asked and how often. The failure is checked before the prompt is stored, so a failed send leaves
// `sent` unchanged.
class PromptRecorder final : public StubAgent {
public:
    // Being a coroutine, it does not throw into the plain call: the exception is kept in the
    // returned task and comes out where that task is awaited. The dispatch therefore meets the
    // failure at its `co_await`.
    QCoro::Task<> send(QString prompt) override
    {
        if (fails)
            throw std::runtime_error("the pipe is closed");
        sent.append(prompt);
        co_return;
    }
    bool fails = false;
    QStringList sent;
};

class PlanDispatchTest : public ::testing::Test {
protected:
    // Builds the dispatch over a composed runtime's fleet. Most ports are lambdas that read the
    // fixture's members when they are called, so a test may still change `engine`, `parked`,
    // `wakeAttaches` or `catalog` after construction. `ports.sandbox` holds the spawner itself, so
    // a test must alter that object and not replace the member.
    PlanDispatchTest()
    {
        hub = fixture.compose(fixture.folder.filePath(QStringLiteral("support")));
        manager = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
        dispatch = std::make_unique<PlanDispatch>(fixture.clock);
        PlanDispatch::Ports& ports = dispatch->ports();
        ports.sessions = [this] { return manager; };
        ports.fleet = &hub->fleet();
        ports.parkedContainers = [this] { return parked; };
        // Records every call, also for a worker that is not parked, so `woken` shows whom the
        // dispatch tried and not who really slept. An adapter appears only for a parked worker
        // while `wakeAttaches` is set; otherwise the wake ends without one.
        ports.wakeIfParked = [this](WorkerID worker) -> QCoro::Task<void> {
            woken.append(worker);
            if (wakeAttaches && parked.contains(nameOf(worker)))
                attach(worker);
            co_return;
        };
        ports.catalog = [this] { return catalog; };
        ports.sandbox = spawner;
        ports.sandboxEngine = [this] { return engine; };
        // Keeps the start task instead of awaiting it, which lets a test look at the state between
        // the hand-over and the end of the start. The goal's status is noted at the hand-over;
        // tests that call `autoBoot` directly set no goal, hence the empty case.
        ports.launch = [this](QString, QCoro::Task<void> task) {
            goalStatusAtLaunch = manager->task(goal) ? std::optional(manager->task(goal)->status) : std::nullopt;
            launched.push_back(std::move(task));
        };
    }

    // Puts a worker into the fleet directory and, when `listed`, into the list `openCase` hands to
    // the case. Call it before `openCase`, because workers added later are not passed on.
    // `attached` decides whether the worker has an adapter to receive a prompt, and `inSession`
    // whether the worker itself names the session.
    WorkerID addWorker(const QString& name, bool attached, bool listed = true, bool inSession = true)
    {
        Worker worker = makeWorker(name);
        if (inSession)
            worker.setSessionID(session);
        QList<Worker> workers = hub->fleet().directory().workers();
        workers.append(worker);
        hub->fleet().directory().setWorkers(workers);
        names.insert(worker.id, name);
        if (listed)
            caseWorkers.append(worker.id);
        if (attached)
            attach(worker.id);
        return worker.id;
    }
    QString nameOf(const WorkerID& worker) const { return names.value(worker); }
    // The recorder is shared between the fleet and `adapters`, so what the dispatch sends through
    // the fleet can be read here. Attaching again replaces the recorder and so starts with an
    // empty `sent`.
    void attach(const WorkerID& worker)
    {
        auto adapter = std::make_shared<PromptRecorder>();
        adapters.insert(worker, adapter);
        hub->fleet().editAdapters([&](IFleet::Adapters& all) { all[worker].adapter = adapter; });
    }
    // The title matters: a worker booted for this case is named after it, and the tests expect the
    // slug `quarterly-report-q3` from it.
    void openCase()
    {
        manager->sessionOrCreate(session, QStringLiteral("Quarterly Report: Q3"), DeviceID::random(), std::nullopt,
                                 caseWorkers, fixture.clock.now());
    }
    // Creates the task as a draft. With `parent` set it becomes a step of that task, which is how
    // a goal is given steps before it is planned.
    WorkTaskID addGoal(const QString& name, std::optional<WorkTaskID> parent = std::nullopt,
                       std::optional<QString> createdBy = std::nullopt)
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(id, session, parent, name, std::nullopt, {}, JobExecutor::agent(),
                                        WorkTaskStatus::draft, std::nullopt, createdBy, std::nullopt,
                                        fixture.clock.now()));
        return id;
    }
    // Waits for the planning request itself. A worker boot is only handed to the launch port by
    // then, so `runLaunched` must follow to carry the start to its end.
    void plan(const WorkTaskID& task) { runWithin(dispatch->planTask(task, session, fixture.clock.now())); }
    // Each task is moved out and erased before it is awaited, since the launch port may append to
    // the same vector while a task runs. Looping until the vector is empty also covers tasks added
    // that way.
    void runLaunched()
    {
        while (!launched.empty()) {
            QCoro::Task<void> task = std::move(launched.front());
            launched.erase(launched.begin());
            runWithin(std::move(task));
        }
    }
    // Dereferences the lookup without a check, so the id must belong to a task the manager holds.
    [[nodiscard]] WorkTask taskOf(const WorkTaskID& id) const { return *manager->task(id); }
    [[nodiscard]] static QString sentence(TaskRefusal::Kind kind) { return TaskRefusal::of(kind).sentence(); }

    RuntimeFixture fixture;
    std::unique_ptr<CompanionRuntime> hub;
    std::shared_ptr<sessions::SessionManager> manager;
    std::unique_ptr<PlanDispatch> dispatch;
    WorkSessionID session = WorkSessionID::random();
    // The launch port looks up this task, so a test that wants `goalStatusAtLaunch` must set it
    // before calling `plan`.
    WorkTaskID goal;
    QList<WorkerID> caseWorkers;
    QHash<WorkerID, QString> names;
    QHash<WorkerID, std::shared_ptr<PromptRecorder>> adapters;
    QSet<QString> parked;
    QList<WorkerID> woken;
    bool wakeAttaches = true;
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingSandboxSpawn> spawner = std::make_shared<RecordingSandboxSpawn>();
    std::optional<sandbox::ContainerEngine> engine = sandbox::ContainerEngine::docker;
    std::vector<QCoro::Task<void>> launched;
    std::optional<WorkTaskStatus> goalStatusAtLaunch;
};

// --- Plan dispatch

TEST_F(PlanDispatchTest, ACaseWithoutWorkersBootsAGeneralWorkerNamedAfterTheCase)
{
    openCase();
    goal = addGoal(u"Ship the report"_s);
    plan(goal);

    // The goal is already planning when the start is handed over. A start that fails later relies
    // on this, as it refuses only a goal that is still planning.
    EXPECT_EQ(goalStatusAtLaunch, WorkTaskStatus::planning);
    ASSERT_EQ(launched.size(), 1u);
    runLaunched();
    ASSERT_EQ(spawner->spawns.size(), 1);
    const SandboxedSpawn& spawn = spawner->spawns.first();
    EXPECT_EQ(spawn.recipeID, u"general"_s);
    // "Quarterly Report: Q3" gives the stem `quarterly-report-q3`, followed by a hyphen and five
    // hex digits. The digits differ from boot to boot, so only their form can be checked.
    EXPECT_TRUE(QRegularExpression(u"^quarterly-report-q3-[0-9a-f]{5}$"_s).match(spawn.name).hasMatch())
        << spawn.name.toStdString();
    EXPECT_EQ(spawn.metadata, (StringMap{{u"recipeID"_s, u"general"_s}}));
    ASSERT_TRUE(spawn.prompt);
    EXPECT_TRUE(spawn.prompt->contains(u"Ship the report"_s));
    // A successful start does not remove the hint. It has to last until the new worker is filed,
    // because it ties the worker's name to the case that asked for it.
    EXPECT_EQ(dispatch->pendingSessionHintByName().value(spawn.name), session);
    EXPECT_EQ(taskOf(goal).status, WorkTaskStatus::planning);
    EXPECT_EQ(catalog->snapshots, 1);
}

TEST_F(PlanDispatchTest, ABootsHintIsDroppedOnceItsWorkerIsFiled)
{
    // As the composition wires it: the launch service files the registering worker and tells
    // the dispatch, which keeps the hint no longer.
    hub->stores().setSessions(manager);
    QObject::connect(&hub->launch(), &LaunchService::workerFiled, dispatch.get(), &PlanDispatch::dropSessionHint);
    openCase();
    ASSERT_TRUE(dispatch->autoBoot(session, u"general"_s, u"Weekly digest"_s, {}, std::nullopt, {}));
    runLaunched();
    ASSERT_EQ(spawner->spawns.size(), 1);
    const QString name = spawner->spawns.first().name;
    ASSERT_TRUE(dispatch->pendingSessionHintByName().contains(name));

    // Filing a worker with another name must leave the hint alone; otherwise whichever worker
    // registers first would cost the booting one its case.
    Worker other = makeWorker(u"someone-else"_s);
    runWithin(hub->launch().fileWorkerIntoSession(other, other.name, std::nullopt));
    EXPECT_TRUE(dispatch->pendingSessionHintByName().contains(name));

    // This worker carries the name given to the spawn. That match is what lets the filing find the
    // hint and drop it.
    Worker booted = makeWorker(name);
    booted.setSessionID(session);
    runWithin(hub->launch().fileWorkerIntoSession(booted, name, std::nullopt));
    EXPECT_EQ(booted.sessionID(), session);
    EXPECT_FALSE(dispatch->pendingSessionHintByName().contains(name));
}

// Each row opens a case of its own and follows one request through the choice of worker, the wake,
// the prompt and the goal's final state. In "parked before live", worker 0 is parked and worker 1
// is live, yet worker 0 is woken and asked: the first usable worker in the case's order wins, and
// a parked one counts as usable.
TEST_F(PlanDispatchTest, TheWorkerChoiceAndTheRefusalsFollowTheCase)
{
    struct Row {
        const char* name;
        // Per worker: attached, parked.
        QList<std::pair<bool, bool>> workers;
        bool wakeAttaches;
        // The worker that receives the prompt (index), or none.
        std::optional<int> asked;
        // Indexes of the workers passed to the wake port, in order. A live worker is listed too,
        // since the dispatch calls the port for the worker it picked without regard to whether it
        // is parked.
        QList<int> woken;
        std::optional<TaskRefusal::Kind> refusal;
        WorkTaskStatus status;
    };
    const QList<Row> rows{
        {"live worker", {{true, false}}, true, 0, {0}, std::nullopt, WorkTaskStatus::planning},
        {"workers listed but gone", {{false, false}, {false, false}}, true, std::nullopt, {},
         TaskRefusal::Kind::noWorkerToPlanWith, WorkTaskStatus::waiting},
        {"parked before live", {{false, true}, {true, false}}, true, 0, {0}, std::nullopt, WorkTaskStatus::planning},
        {"parked worker that does not wake", {{false, true}}, false, std::nullopt, {0},
         TaskRefusal::Kind::workerDidNotWake, WorkTaskStatus::waiting},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        caseWorkers.clear();
        woken.clear();
        parked.clear();
        catalog->snapshots = 0;
        wakeAttaches = row.wakeAttaches;
        QList<WorkerID> ids;
        for (qsizetype index = 0; index < row.workers.size(); ++index) {
            // The directory is not emptied between rows, so part of the session's id goes into the
            // name to keep the rows' workers apart. Parking is looked up by name, which makes this
            // more than a matter of looks.
            const QString name = u"worker-"_s + QString::number(index) + u'-' + uuidText(session.rawValue()).left(4);
            ids.append(addWorker(name, row.workers[index].first));
            if (row.workers[index].second)
                parked.insert(name);
        }
        openCase();
        goal = addGoal(u"Plan the launch"_s);
        plan(goal);

        // A case that lists workers is never given a new one here, not even when both of them are
        // gone: the goal is refused instead.
        EXPECT_TRUE(launched.empty());
        // The catalogue is read once in every row, also in those where no worker can be asked in
        // the end.
        EXPECT_EQ(catalog->snapshots, 1);
        QList<WorkerID> expectedWoken;
        for (int index : row.woken)
            expectedWoken.append(ids[index]);
        EXPECT_EQ(woken, expectedWoken);
        for (qsizetype index = 0; index < ids.size(); ++index) {
            // A worker that was never attached has no recorder, which counts as nothing sent.
            const qsizetype sent = adapters.contains(ids[index]) ? adapters.value(ids[index])->sent.size() : 0;
            // An empty `asked` compares unequal to every index, so the rows without a receiver
            // expect 0 for each worker.
            EXPECT_EQ(sent, row.asked == index ? 1 : 0) << index;
            // The expected turn goes together with the prompt: the worker asked has exactly one,
            // while the passed-over and the unwoken have none.
            EXPECT_EQ(manager->expectedTurnCount(ids[index]), row.asked == index ? 1 : 0) << index;
        }
        const WorkTask after = taskOf(goal);
        EXPECT_EQ(after.status, row.status);
        EXPECT_EQ(after.error, row.refusal ? std::optional(sentence(*row.refusal)) : std::nullopt);
    }
}

TEST_F(PlanDispatchTest, ThePlannerIsOfferedTheCatalogsJobsBySolutionWithoutAContractFetched)
{
    const WorkerID worker = addWorker(u"planner"_s, true);
    JobContract brief;
    brief.id = u"brief"_s;
    JobContract::Slot needed;
    needed.id = u"b"_s;
    needed.label = u"Brand brief"_s;
    // Copied from the required slot and then made optional, so the two slots differ in whether
    // they are needed as well as in id and label. Only the required one may be named in the
    // prompt.
    JobContract::Slot optional = needed;
    optional.id = u"n"_s;
    optional.label = u"Notes"_s;
    optional.required = false;
    brief.inputs = {needed, optional};
    catalog->contracts.insert(brief.id, brief);
    const auto job = [](const QString& id, const QString& name, QStringList capabilities = {},
                        std::optional<QString> contract = std::nullopt) {
        SolutionJob made;
        made.id = id;
        made.name = name;
        made.capabilities = std::move(capabilities);
        made.contractID = std::move(contract);
        return made;
    };
    Solution writing;
    writing.id = u"writing"_s;
    writing.name = u"Writing"_s;
    writing.jobs = {job(u"post"_s, u"Blog post"_s)};
    Solution design;
    design.id = u"design"_s;
    design.name = u"Design"_s;
    design.jobs = {job(u"logo"_s, u"Logo"_s, {u"branding"_s}, u"brief"_s), job(u"card"_s, u"Card"_s, {}, u"unknown"_s)};
    // Writing is listed first on purpose, while the prompt must show design first. Within design,
    // logo stays before card as given, so the jobs are not put in alphabetical order.
    catalog->solutions = {writing, design};
    openCase();
    goal = addGoal(u"Plan the launch"_s);
    plan(goal);

    ASSERT_EQ(adapters.value(worker)->sent.size(), 1);
    const QString prompt = adapters.value(worker)->sent.first();
    const qsizetype logo = prompt.indexOf(u"- design/logo — Logo (Design): branding · needs Brand brief"_s);
    const qsizetype card = prompt.indexOf(u"- design/card — Card (Design)"_s);
    const qsizetype post = prompt.indexOf(u"- writing/post — Blog post (Writing)"_s);
    // Only the first position needs this check. A missing text gives -1, and the two comparisons
    // below force card above logo and post above card, so neither of them can be -1 unnoticed.
    EXPECT_GE(logo, 0) << prompt.toStdString();
    EXPECT_LT(logo, card);
    EXPECT_LT(card, post);
    EXPECT_FALSE(prompt.contains(u"Notes"_s));
    // What a job needs is known from the snapshot alone; planning must not cause a contract lookup
    // for each job.
    EXPECT_TRUE(catalog->contractsAsked.isEmpty());
    EXPECT_EQ(catalog->snapshots, 1);
}

TEST_F(PlanDispatchTest, AnotherPlanningGoalRefusesWithoutTheCatalogueAndTheSameGoalIsSentAgain)
{
    const WorkerID worker = addWorker(u"planner"_s, true);
    openCase();
    const WorkTaskID first = addGoal(u"Plan the launch"_s);
    const WorkTaskID second = addGoal(u"Plan the party"_s);
    goal = first;
    plan(first);
    // A goal that is already planning does not stand in its own way: the second request sends the
    // prompt again and reads the catalogue again, hence 2 for both.
    plan(first);
    EXPECT_EQ(adapters.value(worker)->sent.size(), 2);
    EXPECT_EQ(taskOf(first).status, WorkTaskStatus::planning);
    EXPECT_EQ(catalog->snapshots, 2);

    plan(second);
    // Still 2, because the refusal is decided before the catalogue is read. The refused goal's
    // error names the goal that is in the way.
    EXPECT_EQ(catalog->snapshots, 2);
    EXPECT_EQ(adapters.value(worker)->sent.size(), 2);
    EXPECT_EQ(taskOf(second).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(second).error, TaskRefusal::alreadyPlanning(u"Plan the launch"_s).sentence());
}

TEST_F(PlanDispatchTest, AGoalWithStepsOfItsOwnIsLeftUntouched)
{
    addWorker(u"planner"_s, true);
    openCase();
    goal = addGoal(u"Plan the launch"_s);
    addGoal(u"Book the hall"_s, goal, u"planner"_s);
    // Taken after the step was added, so the comparison shows what `plan` alone does to the goal.
    const WorkTask before = taskOf(goal);
    plan(goal);
    EXPECT_EQ(taskOf(goal).status, before.status);
    EXPECT_EQ(taskOf(goal).error, std::nullopt);
    EXPECT_EQ(catalog->snapshots, 0);
}

TEST_F(PlanDispatchTest, AFailedSendLeavesTheExpectedTurnsAsTheyWere)
{
    const WorkerID worker = addWorker(u"planner"_s, true);
    adapters.value(worker)->fails = true;
    // A chat turn is already expected before the plan is sent. The failed send must take back its
    // own turn and not this one; the count of 1 alone could not tell them apart, so the remaining
    // turn is checked as well.
    manager->expectTurn(sessions::SessionManager::ExpectedTurn::chat(), worker);
    openCase();
    goal = addGoal(u"Plan the launch"_s);
    plan(goal);
    EXPECT_EQ(manager->expectedTurnCount(worker), 1);
    EXPECT_EQ(manager->takeExpectedTurn(worker), sessions::SessionManager::ExpectedTurn::chat());
    EXPECT_EQ(taskOf(goal).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(goal).error, sentence(TaskRefusal::Kind::planRequestFailed));
}

TEST_F(PlanDispatchTest, WithoutSandboxesTheGoalIsRefusedAndNoNameIsKept)
{
    engine.reset();
    openCase();
    goal = addGoal(u"Plan the launch"_s);
    // The capture starts after the case and the goal are made, which leaves only the planning
    // request's own lines to compare.
    RuntimeLogCapture log;
    plan(goal);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(dispatch->pendingSessionHintByName().isEmpty());
    EXPECT_EQ(taskOf(goal).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(goal).error, sentence(TaskRefusal::Kind::couldNotStartPlanningWorker));
    EXPECT_EQ(log.lines, QStringList{u"info auto-boot skipped: sandboxed runtimes unavailable"_s});
}

// --- Recipe auto-boot

TEST_F(PlanDispatchTest, BootNamesAreTheLabelsSlugAndFiveHexDigits)
{
    struct Row {
        QString label;
        QString stem;
    };
    const QString longLabel = u"An extraordinarily long automation name that goes on and on"_s;
    const QList<Row> rows{
        {u"Quarterly Report: Q3"_s, u"quarterly-report-q3"_s},
        {u"!!! ???"_s, u"job"_s},
        {longLabel, Worker::nameSlug(longLabel)},
    };
    // Makes sure the long label really reaches the limit; with a shorter slug the row would not
    // exercise the cut.
    EXPECT_EQ(Worker::nameSlug(longLabel).size(), 40);
    for (const Row& row : rows) {
        const QString name = PlanDispatch::bootName(row.label);
        EXPECT_TRUE(QRegularExpression(u"^"_s + QRegularExpression::escape(row.stem) + u"-[0-9a-f]{5}$"_s)
                        .match(name)
                        .hasMatch())
            << name.toStdString();
    }
    // The hint is kept under the slug of the whole name, itself at most 40 characters.
    openCase();
    ASSERT_TRUE(dispatch->autoBoot(session, u"general"_s, longLabel, {}, std::nullopt, {}));
    ASSERT_EQ(dispatch->pendingSessionHintByName().size(), 1);
    const QString key = dispatch->pendingSessionHintByName().keys().value(0);
    EXPECT_EQ(key.size(), 40);
    // The boot name is the 40-character stem, a hyphen and five digits, 46 in all. Cutting its
    // slug to 40 drops the suffix again, so the key equals the label's own slug.
    EXPECT_EQ(key, Worker::nameSlug(longLabel));
    runLaunched();
    ASSERT_EQ(spawner->spawns.size(), 1);
    EXPECT_EQ(spawner->spawns.first().prompt, PlanDispatch::defaultBootPrompt());
}

// Each refusal is immediate: `autoBoot` returns false, launches nothing and keeps no hint. The
// second row has neither a known recipe nor sandboxes and logs only the recipe, which shows that
// the recipe is checked first.
TEST_F(PlanDispatchTest, AutoBootIsRefusedAtOnceForACaseWithAWorkerAnUnknownRecipeOrNoSandbox)
{
    struct Row {
        const char* name;
        bool caseHasWorker;
        QString recipe;
        bool sandboxes;
        QStringList lines;
    };
    const QList<Row> rows{
        {"a worker that is not running", true, u"general"_s, true, {}},
        {"unknown recipe, sandboxes or not", false, u"nope"_s, false, {u"critical auto-boot: no recipe nope"_s}},
        {"no sandboxes", false, u"n8n-runner"_s, false, {u"info auto-boot skipped: sandboxed runtimes unavailable"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        // No case is opened here, so the directory entry with its session id is all that tells of
        // the worker. That is enough for a refusal, though the worker has no adapter.
        if (row.caseHasWorker)
            addWorker(u"idle-"_s + uuidText(session.rawValue()).left(4), false, false);
        engine = row.sandboxes ? std::optional(sandbox::ContainerEngine::docker) : std::nullopt;
        RuntimeLogCapture log;
        EXPECT_FALSE(dispatch->autoBoot(session, row.recipe, u"Label"_s, {}, std::nullopt, {}));
        EXPECT_EQ(log.lines, row.lines);
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(dispatch->pendingSessionHintByName().isEmpty());
    }
}

TEST_F(PlanDispatchTest, TheFailureCallbackRunsExactlyOnceWhenTheStartDoesNotStartTheWorker)
{
    struct Row {
        const char* name;
        bool starts;
        bool throws;
        bool runtimeStops;
        int callbacks;
    };
    const QList<Row> rows{
        {"started", true, false, false, 0},
        {"not started", false, false, false, 1},
        {"the start throws", false, true, false, 1},
        {"the runtime stops during the start", false, false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        spawner->starts = row.starts;
        spawner->throws = row.throws;
        // In the last row the dispatch is destroyed in the middle of the start. The callback must
        // still run once, so the rest of the start may not depend on the dispatch being alive.
        spawner->during = row.runtimeStops ? std::function<void()>([this] { dispatch.reset(); }) : nullptr;
        int callbacks = 0;
        RuntimeLogCapture log;
        ASSERT_TRUE(dispatch->autoBoot(session, u"general"_s, u"Weekly digest"_s, {{u"KEY"_s, u"value"_s}},
                                       u"Explain it."_s, [&] { ++callbacks; }));
        // Read before the start runs, because afterwards the hint may be dropped or the dispatch
        // itself gone.
        const QString name = dispatch->pendingSessionHintByName().keys().value(0);
        runLaunched();
        EXPECT_EQ(callbacks, row.callbacks);
        ASSERT_FALSE(spawner->spawns.isEmpty());
        EXPECT_EQ(spawner->spawns.last().credentials, (StringMap{{u"KEY"_s, u"value"_s}}));
        EXPECT_EQ(spawner->spawns.last().prompt, u"Explain it."_s);
        // The replacement made here gets no ports, which is enough only because this is the last
        // row. A row added after it would need them wired as below.
        if (!dispatch) {
            dispatch = std::make_unique<PlanDispatch>(fixture.clock);
            continue;
        }
        // The hint outlives a start that worked and is dropped by one that did not, since no
        // worker will come to claim it.
        EXPECT_EQ(dispatch->pendingSessionHintByName().contains(name), row.starts);
        if (!row.starts) {
            EXPECT_TRUE(log.lines.contains(u"critical auto-boot failed to start "_s + spawner->spawns.last().name));
        }
        // A fresh dispatch holds no hints. Without it the hint of the "started" row would remain,
        // and taking the first key in the next row could pick the wrong name.
        dispatch = std::make_unique<PlanDispatch>(fixture.clock);
        PlanDispatch::Ports& ports = dispatch->ports();
        ports.fleet = &hub->fleet();
        ports.sandbox = spawner;
        ports.sandboxEngine = [this] { return engine; };
        ports.launch = [this](QString, QCoro::Task<void> task) { launched.push_back(std::move(task)); };
    }
}

TEST_F(PlanDispatchTest, AStartThatFailsLaterRefusesTheGoalOnlyWhileItIsStillPlanning)
{
    spawner->starts = false;
    openCase();
    goal = addGoal(u"Plan the launch"_s);
    plan(goal);
    runLaunched();
    EXPECT_EQ(taskOf(goal).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(goal).error, sentence(TaskRefusal::Kind::planningWorkerNeverStarted));

    // The first goal is now waiting, so it does not block this one. The second goal is set to done
    // before its start is run; the late failure must then change neither its status nor its error.
    const WorkTaskID moved = addGoal(u"Plan the party"_s);
    goal = moved;
    manager->setTaskStatus(goal, WorkTaskStatus::draft, std::nullopt, fixture.clock.now());
    plan(goal);
    manager->setTaskStatus(goal, WorkTaskStatus::done, std::nullopt, fixture.clock.now());
    runLaunched();
    EXPECT_EQ(taskOf(goal).status, WorkTaskStatus::done);
    EXPECT_EQ(taskOf(goal).error, std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
