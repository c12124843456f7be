// Running a case's task: which worker takes it, the summary of where it runs and why, the
// hand-over, the queue behind a live turn and the refusals; the contract lookups, the job
// bind, and the schedule pass and loop. Over a composed runtime's fleet, a memory-only session
// manager, a manual clock and stub adapters.

#include "HubFixture.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICommandJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingCredentialVault.h"
#include "support/RecordingRuntimeHosts.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using tasks::TaskRefusal;

// An attached agent that records what it was sent, or fails every send.
class RecordingAdapter final : public StubAgent {
public:
    // The throw happens inside the coroutine, so it is kept in the returned task and reaches the
    // caller at its co_await. A failing send leaves no entry in sent, which therefore holds just
    // the prompts that went through.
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

// Stands in for the runner of command jobs: it notes the id of the task it is given, starts no
// process and leaves the task's status alone.
class CommandJobLog final : public ICommandJobs {
public:
    QCoro::Task<void> runCommandJob(WorkTask task, WorkSessionID, Date) override
    {
        ran.append(task.id);
        co_return;
    }
    QList<WorkTaskID> ran;
};

// Wires a TaskRunDispatch to a composed runtime's fleet and to ports that record their calls and
// answer from the fixture's fields, so a test steers a run by setting a field. The usual order is
// addWorker(), newCase(), newTask(), run(): a case takes the workers gathered so far, and a task
// goes into the newest case.
class TaskRunDispatchTest : public ::testing::Test {
protected:
    // The ports are filled in the constructor's body, when the members declared after dispatch
    // exist as well. The lambdas read the fields at call time, so a test can change an answer
    // between two runs.
    TaskRunDispatchTest()
    {
        hub = fixture.compose(fixture.folder.filePath(QStringLiteral("support")));
        manager = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
        TaskRunDispatch::Ports& ports = dispatch.ports();
        ports.sessions = [this] { return manager; };
        // A plain pointer into the hub, which therefore has to outlive the dispatch.
        ports.fleet = &hub->fleet();
        ports.parkedContainers = [this] { return parked; };
        // Notes the request whether or not the worker then attaches, so a test can tell a wake
        // that failed from one that was not asked for.
        ports.wakeIfParked = [this](WorkerID worker) -> QCoro::Task<void> {
            woken.append(worker);
            if (wakeAttaches)
                attach(worker);
            co_return;
        };
        // Takes the prompt that has to wait behind a live turn. Nothing delivers it here, so a
        // queued prompt does not turn up in sentTo().
        ports.queuePrompt = [this](WorkerID worker, QString text, WorkTaskID task) {
            queued.append({worker, text, task});
        };
        // Adds no worker and does not run the task; it answers whether a start is under way. After
        // a true answer the task therefore stays as the dispatch left it.
        ports.startWorkerForTask = [this](WorkSessionID, WorkTaskID task, Date) -> QCoro::Task<bool> {
            starts.append(task);
            co_return startSucceeds;
        };
        ports.bootSummary = [this](const WorkSessionID&) { return bootSummary; };
        // Clears the one summary whatever case is named, since a test has one case in play at a
        // time.
        ports.dropBootSummary = [this](const WorkSessionID&) { bootSummary.reset(); };
        ports.catalog = [this] { return shelf; };
        ports.vault = vault;
        ports.commandJobs = commandJobs;
        ports.setLastScheduleTickAt = [this](std::optional<Date> at) { ticks.append(at); };
    }

    // Puts a worker in the fleet's directory and in the list that the next newCase() hands to its
    // case. A worker added after newCase() is in the directory but not in that case. With attached
    // false it has no adapter, so it is not live.
    WorkerID addWorker(const QString& name, std::optional<QString> backend, bool attached = true,
                       WorkerStatus status = WorkerStatus::idle)
    {
        Worker worker = makeWorker(name);
        worker.setBackend(backend);
        worker.status = status;
        // The directory is changed by editing a copy of its list and setting the whole list again.
        QList<Worker> workers = hub->fleet().directory().workers();
        workers.append(worker);
        hub->fleet().directory().setWorkers(workers);
        caseWorkers.append(worker.id);
        if (attached)
            attach(worker.id);
        return worker.id;
    }
    // The fleet and the adapters map share one adapter, so what the dispatch sends through the
    // fleet can be read back with sentTo(). Attaching again puts a new adapter with an empty
    // record in its place.
    void attach(const WorkerID& worker)
    {
        auto adapter = std::make_shared<RecordingAdapter>();
        adapters.insert(worker, adapter);
        hub->fleet().editAdapters([&](IFleet::Adapters& all) { all[worker].adapter = adapter; });
    }
    // Makes the new case the current one: newTask() and run() use session from here on. The tasks
    // of an earlier case keep their own session and should not be passed to run() afterwards.
    WorkSessionID newCase()
    {
        session = WorkSessionID::random();
        manager->sessionOrCreate(session, QStringLiteral("Case"), DeviceID::random(), std::nullopt, caseWorkers,
                                 fixture.clock.now());
        return session;
    }
    // Creates a draft without a worker of its own in the current case. The metadata is how a test
    // ties a task to a contract, as in contractID = crew.
    WorkTaskID newTask(const QString& name = QStringLiteral("Write the weekly report"),
                       std::optional<JobExecutor> executor = JobExecutor::agent(), StringMap metadata = {})
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(id, session, std::nullopt, name, std::nullopt, {}, executor,
                                        WorkTaskStatus::draft, std::nullopt, std::nullopt, metadata,
                                        fixture.clock.now()));
        return id;
    }
    void run(const WorkTaskID& task) { runWithin(dispatch.runTask(task, session, fixture.clock.now())); }
    // Reads a fresh copy from the manager, so a value taken before a run does not change with it.
    // The id has to be one the manager knows, because the result is dereferenced unchecked.
    [[nodiscard]] WorkTask taskOf(const WorkTaskID& id) const { return *manager->task(id); }
    // Needs a worker that was attached at least once; for another id the map yields a null adapter
    // and the dereference is undefined.
    [[nodiscard]] QStringList sentTo(const WorkerID& worker) const { return adapters.value(worker)->sent; }

    struct Queued {
        WorkerID worker;
        QString text;
        WorkTaskID task;
    };

    // Declared first and so destroyed last: the hub is composed from it and the dispatch is built
    // on its clock.
    RuntimeFixture fixture;
    std::unique_ptr<CompanionRuntime> hub;
    std::shared_ptr<sessions::SessionManager> manager;
    // Declared after the hub, so it is destroyed before the fleet its port points to.
    TaskRunDispatch dispatch{fixture.clock};
    WorkSessionID session = WorkSessionID::random();
    QList<WorkerID> caseWorkers;
    QHash<WorkerID, std::shared_ptr<RecordingAdapter>> adapters;
    // Holds names, not ids: a worker counts as parked when its name is in here.
    QSet<QString> parked;
    QList<WorkerID> woken;
    // When true, a wake attaches an adapter before it returns, as a container that comes up would;
    // when false, the wake returns with the worker still unattached.
    bool wakeAttaches = false;
    QList<Queued> queued;
    QList<WorkTaskID> starts;
    bool startSucceeds = true;
    // The summary left by a worker's boot, offered to the next run. The dispatch clears it through
    // dropBootSummary.
    std::optional<ExecutionSummary> bootSummary;
    std::shared_ptr<RecordingCatalogMirror> shelf = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
    std::shared_ptr<CommandJobLog> commandJobs = std::make_shared<CommandJobLog>();
    // One entry for each stamp of the schedule loop, so its size counts the passes begun.
    QList<std::optional<Date>> ticks;
    bool thrown = false;
};

// --- Where a worker runs

TEST_F(TaskRunDispatchTest, WorkersMatchPreferencesByTheirBackend)
{
    const WorkerID none = addWorker(u"plain"_s, std::nullopt);
    const WorkerID sandbox = addWorker(u"boxed"_s, u"sandbox:local"_s);
    const WorkerID docker = addWorker(u"docked"_s, u"docker:local"_s);
    const WorkerID cloud = addWorker(u"far"_s, u"remote:cloud"_s);
    {
        Worker far = *std::find_if(hub->fleet().directory().workers().cbegin(),
                                   hub->fleet().directory().workers().cend(), [&](const Worker& w) { return w.id == cloud; });
        // addWorker() sets no host, so it is added here; the rows for a cloud preference with a
        // named host compare against h1.
        far.setRuntimeHostID(u"h1"_s);
        QList<Worker> workers = hub->fleet().directory().workers();
        // The cloud worker was the fourth one added, hence index 3.
        workers.replace(3, far);
        hub->fleet().directory().setWorkers(workers);
    }
    // An id the directory does not know. It still matches the two preferences that name no
    // runtime, and it matches none of the others.
    const WorkerID missing = WorkerID::random();
    struct Row {
        RuntimePreference preference;
        QList<WorkerID> matching;
    };
    // A container preference takes both local backends, while a docker one takes docker:local
    // alone. A cloud preference with no host, or an empty one, takes a remote worker on whatever
    // host; with a host named, the ids must be equal, so h2 matches nobody.
    const QList<Row> rows{
        {RuntimePreference::automatic(), {none, sandbox, docker, cloud, missing}},
        {RuntimePreference::existingWorker(), {none, sandbox, docker, cloud, missing}},
        {RuntimePreference::mac(), {none}},
        {RuntimePreference::container(), {sandbox, docker}},
        {RuntimePreference::dockerContainer(), {docker}},
        {RuntimePreference::cloud(), {cloud}},
        {RuntimePreference::cloud(u""_s), {cloud}},
        {RuntimePreference::cloud(u"h1"_s), {cloud}},
        {RuntimePreference::cloud(u"h2"_s), {}},
    };
    for (const Row& row : rows) {
        for (const WorkerID& worker : {none, sandbox, docker, cloud, missing})
            EXPECT_EQ(dispatch.workerMatchesRuntime(row.preference, worker), row.matching.contains(worker))
                << row.preference.label().toStdString();
    }
    // The opposite direction, from a worker to the runtime reported for it. A worker without a
    // backend is reported as mac, the remote one carries its host id along, and an unknown id is
    // reported as a container.
    EXPECT_EQ(dispatch.runtimeOfWorker(none), RuntimePreference::mac());
    EXPECT_EQ(dispatch.runtimeOfWorker(sandbox), RuntimePreference::container());
    EXPECT_EQ(dispatch.runtimeOfWorker(docker), RuntimePreference::dockerContainer());
    EXPECT_EQ(dispatch.runtimeOfWorker(cloud), RuntimePreference::cloud(u"h1"_s));
    EXPECT_EQ(dispatch.runtimeOfWorker(missing), RuntimePreference::container());
}

// Checks three things that have to agree for a run: which worker got the prompt, which runtime the
// summary names, and the reason given when that differs from the pinned one.
TEST_F(TaskRunDispatchTest, TheChosenWorkerAndTheSummaryFollowThePinnedRuntime)
{
    struct Row {
        const char* name;
        RuntimePreference pinned;
        bool ownWorkerIsDocker;
        bool withBootSummary;
        int expectedWorker; // index into [docker, plain]
        RuntimePreference runtime;
        std::optional<QString> reason;
    };
    // Its reason, latency and workspace source differ from what the dispatch writes itself, so a
    // summary taken over from the boot can be told from a new one.
    const ExecutionSummary boot{.runtime = RuntimePreference::container(),
                                .statedRuntime = RuntimePreference::container(),
                                .fallbackReason = u"booted for the schedule"_s,
                                .launchLatency = 4.0,
                                .workspaceSource = WorkspaceSource::containerLayer};
    // The docker worker comes first in the case, so the first row shows that a mac pin passes over
    // it to the plain one. A task's own worker is kept even against its pin, with the reason that
    // the pinned runtime wasn't available. A cloud pin without a host falls to the first worker,
    // and its no-host reason outranks a boot summary; the wasn't-available reason does not.
    const QList<Row> rows{
        {"mac: the plain worker, honoured", RuntimePreference::mac(), false, false, 1, RuntimePreference::mac(),
         std::nullopt},
        {"own docker worker pinned to mac", RuntimePreference::mac(), true, false, 0,
         RuntimePreference::existingWorker(), RuntimePreference::mac().label().toLower() + u" wasn't available"},
        {"cloud without a host", RuntimePreference::cloud(), false, false, 0, RuntimePreference::dockerContainer(),
         TaskRunDispatch::kNoRemoteMachine},
        {"cloud with a boot summary keeps the no-host reason", RuntimePreference::cloud(), false, true, 0,
         RuntimePreference::dockerContainer(), TaskRunDispatch::kNoRemoteMachine},
        {"own docker worker pinned to mac, boot summary", RuntimePreference::mac(), true, true, 0, boot.runtime,
         boot.fallbackReason},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each row a case of two fresh workers. Those of earlier rows stay in the directory
        // but belong to other cases, so they cannot take this row's task.
        caseWorkers.clear();
        const WorkerID docker = addWorker(u"docked"_s, u"docker:local"_s);
        const WorkerID plain = addWorker(u"plain"_s, std::nullopt);
        newCase();
        bootSummary = row.withBootSummary ? std::optional<ExecutionSummary>(boot) : std::nullopt;
        const WorkTaskID task = newTask();
        manager->setTaskRuntimePreference(task, row.pinned, fixture.clock.now());
        if (row.ownWorkerIsDocker)
            manager->updateTask(task, fixture.clock.now(), [&](WorkTask& t) { t.workerID = docker; });
        run(task);
        const WorkerID expected = row.expectedWorker == 0 ? docker : plain;
        EXPECT_EQ(sentTo(expected).size(), 1);
        EXPECT_EQ(sentTo(expected == docker ? plain : docker).size(), 0);
        const std::optional<ExecutionSummary> summary = quillmar::executionSummary(taskOf(task));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->runtime, row.runtime);
        EXPECT_EQ(summary->fallbackReason, row.reason);
        // Skips the last row alone, where the boot summary was taken over whole: its stated
        // runtime is container although the task is pinned to mac. The fourth row has a boot
        // summary too, but its reason is the no-host one, so it is checked here.
        if (!row.withBootSummary || row.reason != boot.fallbackReason) {
            EXPECT_EQ(summary->statedRuntime, row.pinned);
            EXPECT_EQ(summary->workspaceSource, WorkspaceSource::sessionWorkspace);
            EXPECT_EQ(summary->launchLatency, std::nullopt);
        }
        EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);
        // The hand-over leaves a note of the turn to expect from this worker, naming the task;
        // that note is how the worker's next turn can be tied back to it.
        EXPECT_EQ(manager->takeExpectedTurn(expected), sessions::SessionManager::ExpectedTurn::dispatch(task));
    }
}

// The task's own worker has no adapter and is not parked, so it is passed over. Another live
// worker of the case comes before starting a new one.
TEST_F(TaskRunDispatchTest, ATaskWhoseOwnWorkerIsGoneGoesToAnotherLiveOne)
{
    const WorkerID gone = addWorker(u"gone"_s, std::nullopt, false);
    const WorkerID live = addWorker(u"live"_s, std::nullopt);
    newCase();
    const WorkTaskID task = newTask();
    manager->updateTask(task, fixture.clock.now(), [&](WorkTask& t) { t.workerID = gone; });
    run(task);
    EXPECT_EQ(sentTo(live).size(), 1);
    EXPECT_TRUE(starts.isEmpty());
}

TEST_F(TaskRunDispatchTest, AnHonouredRunDropsTheBootSummary)
{
    // The task has no pin, so the plain worker satisfies it and the boot's summary has nothing
    // left to explain. If it stayed, a later run of the case could pick it up.
    addWorker(u"plain"_s, std::nullopt);
    newCase();
    bootSummary = ExecutionSummary{};
    run(newTask());
    EXPECT_EQ(bootSummary, std::nullopt);
}

// --- Waking, queueing, handing over

TEST_F(TaskRunDispatchTest, AParkedWorkerIsWokenAndRefusedWhenItDoesNotAttach)
{
    // Unattached but parked under its name, which is enough to be chosen for a task; the wake has
    // to come before the hand-over.
    const WorkerID worker = addWorker(u"sleeper"_s, u"sandbox:local"_s, false);
    parked.insert(u"sleeper"_s);
    newCase();
    EXPECT_TRUE(dispatch.isLiveOrParked(worker));
    const WorkTaskID refused = newTask();
    run(refused);
    // One wake for the refused run: the dispatch asks once and then looks for an adapter, without
    // asking again.
    EXPECT_EQ(woken, QList<WorkerID>{worker});
    EXPECT_EQ(taskOf(refused).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(refused).error, TaskRefusal::of(TaskRefusal::Kind::workerDidNotWake).sentence());
    // The summary is written before the wake, so the refusal still says where it was meant to run.
    EXPECT_TRUE(quillmar::executionSummary(taskOf(refused)));

    // The same worker now attaches during the wake, so the run goes on to the hand-over. Until
    // then it had no adapter, and sentTo() could not have been asked about it.
    wakeAttaches = true;
    const WorkTaskID handed = newTask();
    run(handed);
    EXPECT_EQ(sentTo(worker).size(), 1);
    EXPECT_EQ(taskOf(handed).status, WorkTaskStatus::queued);
}

TEST_F(TaskRunDispatchTest, ALiveTurnQueuesThePromptAndOtherStatusesSendIt)
{
    // The first two statuses mean a turn is under way; the other four do not. An attached worker
    // marked offline or in error is therefore still sent its prompt directly.
    for (WorkerStatus status : {WorkerStatus::waitingApproval, WorkerStatus::working, WorkerStatus::idle,
                                WorkerStatus::paused, WorkerStatus::offline, WorkerStatus::error}) {
        SCOPED_TRACE(rawValue(status).toStdString());
        // Leaves one worker in the new case, so the status under test is the one that decides.
        caseWorkers.clear();
        queued.clear();
        const WorkerID worker = addWorker(u"w"_s, std::nullopt, true, status);
        newCase();
        const WorkTaskID task = newTask();
        RuntimeLogCapture log;
        run(task);
        const bool live = status == WorkerStatus::waitingApproval || status == WorkerStatus::working;
        // Queued in both branches: the task's status does not tell whether the prompt went out or
        // waits behind a turn.
        EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);
        if (live) {
            ASSERT_EQ(queued.size(), 1);
            EXPECT_EQ(queued.first().worker, worker);
            EXPECT_EQ(queued.first().task, task);
            EXPECT_TRUE(queued.first().text.contains(u"Write the weekly report"_s));
            EXPECT_TRUE(sentTo(worker).isEmpty());
            // No turn is expected yet, because the prompt has not been sent. A note made now would
            // be there for the taking when the live turn, which belongs to other work, is still
            // running.
            EXPECT_EQ(manager->expectedTurnCount(worker), 0);
            EXPECT_TRUE(log.lines.join(u'\n').contains(u"task-run: queued leaf behind the live turn for " +
                                                       uuidText(worker.rawValue()).toUpper()));
        } else {
            EXPECT_TRUE(queued.isEmpty());
            EXPECT_EQ(sentTo(worker).size(), 1);
            EXPECT_EQ(manager->expectedTurnCount(worker), 1);
        }
    }
}

TEST_F(TaskRunDispatchTest, AFailedSendDropsTheExpectedTurnAndRefusesTheTask)
{
    // The worker is still attached and idle, so it is chosen as usual and the failure comes at the
    // send itself.
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    adapters.value(worker)->fails = true;
    newCase();
    const WorkTaskID task = newTask();
    RuntimeLogCapture log;
    run(task);
    // The note of the expected turn must go with the failed send; left behind, it would credit the
    // worker's next turn to a task it was not given.
    EXPECT_EQ(manager->expectedTurnCount(worker), 0);
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(task).error, TaskRefusal::of(TaskRefusal::Kind::handoffFailed).sentence());
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"task-run: dispatch failed for " +
                                               uuidText(worker.rawValue()).toUpper() +
                                               u" \u2014 task \u201cWrite the weekly report\u201d " +
                                               uuidText(task.rawValue()).toUpper()));
}

TEST_F(TaskRunDispatchTest, WithoutAWorkerOneIsStartedOrTheTaskRefused)
{
    // In the case but neither attached nor parked, so the case has a worker and yet none that can
    // take the task.
    addWorker(u"gone"_s, std::nullopt, false);
    newCase();
    const WorkTaskID started = newTask();
    run(started);
    EXPECT_EQ(starts, QList<WorkTaskID>{started});
    // The start of a worker was accepted, so the task is left a draft for that worker to take up.
    // No summary exists either, because no worker was chosen yet.
    EXPECT_EQ(taskOf(started).status, WorkTaskStatus::draft);
    EXPECT_FALSE(quillmar::executionSummary(taskOf(started)));

    // When the start is declined nobody will come for the task, so it is refused with a reason
    // instead of being left a draft.
    startSucceeds = false;
    const WorkTaskID refused = newTask();
    run(refused);
    EXPECT_EQ(taskOf(refused).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(refused).error, TaskRefusal::of(TaskRefusal::Kind::noWorkerToRun).sentence());
}

// A worker moved to a runtime host and cut off from it by the last run's stop is started there
// again with the task's prompt; a host no longer registered, or a worker that ran here, leaves
// the start of a new worker, and a restart that fails says why on the task.
TEST_F(TaskRunDispatchTest, ACaseCutOffFromItsHostIsStartedThereAgain)
{
    // The hosts port is set in this test alone. Just one host, vm, is registered, and the workers
    // below name either it or one that is not.
    auto hosts = std::make_shared<RecordingRuntimeHosts>();
    VerifiedRuntimeHost vm;
    vm.address = u"127.0.0.1"_s;
    vm.manifest.host = u"vm"_s;
    hosts->registered = {vm};
    dispatch.ports().hosts = hosts;
    struct Restart {
        WorkerID worker;
        QString host;
        QString prompt;
        WorkTaskID task;
    };
    QList<Restart> restarts;
    std::optional<QString> failure;
    // Takes the place of a real restart: it notes the arguments and answers with failure. An empty
    // answer means the worker was started; a text is the reason it was not.
    dispatch.ports().restartOnHost = [&](Worker worker, VerifiedRuntimeHost host, QString prompt,
                                         WorkTaskID task) -> QCoro::Task<std::optional<QString>> {
        restarts.append({worker.id, host.manifest.host, prompt, task});
        std::optional<QString> answered = failure;
        co_return answered;
    };
    // Adds a remote worker without an adapter and writes its host into the metadata under
    // runtimeHost, the entry that ties it to a registered host.
    const auto onHost = [&](const QString& name, const QString& host, WorkerStatus status) {
        const WorkerID id = addWorker(name, u"remote:cloud"_s, false, status);
        QList<Worker> workers = hub->fleet().directory().workers();
        for (Worker& worker : workers) {
            if (worker.id == id)
                worker.metadata->insert(u"runtimeHost"_s, host);
        }
        hub->fleet().directory().setWorkers(workers);
        return id;
    };

    const WorkerID cutOff = onHost(u"mover"_s, u"vm"_s, WorkerStatus::offline);
    newCase();
    const WorkTaskID task = newTask();
    run(task);
    ASSERT_EQ(restarts.size(), 1);
    EXPECT_EQ(restarts[0].worker, cutOff);
    EXPECT_EQ(restarts[0].host, u"vm"_s);
    // The prompt is built again from the task as it is after the run and is still the same, so the
    // status and summary written by the run do not enter it.
    EXPECT_EQ(restarts[0].prompt, tasks::TaskRunPrompt::prompt(taskOf(task)));
    EXPECT_EQ(restarts[0].task, task);
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);
    // A restart on the host takes the place of a new worker; doing both would give the task two
    // workers.
    EXPECT_TRUE(starts.isEmpty());

    // The restart's reason is the task's.
    const QString unreadable = u"Couldn't read the SSH key at ~/.ssh/vm."_s;
    failure = unreadable;
    const WorkTaskID refused = newTask();
    run(refused);
    // Two in all: the first run's restart is still in the list.
    EXPECT_EQ(restarts.size(), 2);
    EXPECT_EQ(taskOf(refused).status, WorkTaskStatus::waiting);
    // The restart's text is stored as it came, not wrapped in one of the fixed refusal sentences,
    // and no new worker is started after the failure.
    EXPECT_EQ(taskOf(refused).error, unreadable);
    EXPECT_TRUE(starts.isEmpty());

    // A worker in the error its last turn left is cut off as well.
    restarts.clear();
    failure.reset();
    // The offline worker of the first case would otherwise join the new one and could be picked
    // for the restart.
    caseWorkers.clear();
    const WorkerID failed = onHost(u"failed"_s, u"vm"_s, WorkerStatus::error);
    newCase();
    run(newTask());
    ASSERT_EQ(restarts.size(), 1);
    EXPECT_EQ(restarts[0].worker, failed);

    // A host that is no longer registered, or a worker of this computer: a new worker.
    restarts.clear();
    for (const auto& [backend, host] : QList<std::pair<QString, QString>>{{u"remote:cloud"_s, u"gone"_s},
                                                                          {u"docker:local"_s, u"vm"_s}}) {
        caseWorkers.clear();
        starts.clear();
        const WorkerID id = onHost(u"other"_s, host, WorkerStatus::offline);
        QList<Worker> workers = hub->fleet().directory().workers();
        for (Worker& worker : workers) {
            // onHost() makes each worker remote:cloud, so the docker row needs its backend
            // replaced. Its runtimeHost entry stays and names a registered host, which shows that
            // the backend decides as well.
            if (worker.id == id)
                worker.setBackend(backend);
        }
        hub->fleet().directory().setWorkers(workers);
        newCase();
        const WorkTaskID started = newTask();
        run(started);
        EXPECT_TRUE(restarts.isEmpty()) << backend.toStdString();
        EXPECT_EQ(starts, QList<WorkTaskID>{started}) << backend.toStdString();
    }
}

TEST_F(TaskRunDispatchTest, SilentStopsLeaveTheTaskAsItWas)
{
    // Attached and idle, so a run that sends nothing was stopped by the task and not by the lack
    // of a worker.
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    const WorkTaskID blank = newTask(u"   "_s);
    const WorkTaskID noExecutor = newTask(u"Read it"_s, std::nullopt);
    const WorkTaskID closed = newTask();
    // Closed takes both a tracker reference and the status done here; this is the one stop of the
    // four whose log line is checked.
    manager->setTaskMetadata(closed, u"trackerRef"_s, u"acme/app#12"_s, fixture.clock.now());
    manager->setTaskStatus(closed, WorkTaskStatus::done, std::nullopt, fixture.clock.now());
    // A deterministic executor goes to the command job runner and not to a worker.
    const WorkTaskID command =
        newTask(u"Build"_s, JobExecutor::deterministic(u"make"_s, {u"all"_s}));
    RuntimeLogCapture log;
    for (const WorkTaskID& task : {blank, noExecutor, closed, command}) {
        // The whole task is compared, so a stop that wrote a status, an error or a summary would
        // show.
        const WorkTask before = taskOf(task);
        run(task);
        EXPECT_EQ(taskOf(task), before);
    }
    // An id the manager does not know: the run ends without sending, starting or throwing
    // anything.
    run(WorkTaskID::random());
    EXPECT_TRUE(sentTo(worker).isEmpty());
    EXPECT_TRUE(starts.isEmpty());
    EXPECT_EQ(commandJobs->ran, QList<WorkTaskID>{command});
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"run refused: the tracker shows this step is already closed"_s));
}

// --- Contracts

JobContract contractWithSquad(const QString& id)
{
    JobContract contract;
    contract.id = id;
    // A lead and one further role. The label Writer is what the squad test looks for in the brief.
    contract.squad = Squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans the work"_s),
                           {Squad::Role(u"writer"_s, u"Writer"_s, u"Writes"_s)});
    return contract;
}

TEST_F(TaskRunDispatchTest, ASquadJobGetsTheLeadBriefAndEndsInPlanning)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    shelf->contracts.insert(u"crew"_s, contractWithSquad(u"crew"_s));
    const WorkTaskID task = newTask(u"Write the weekly report"_s, JobExecutor::agent(), {{u"contractID"_s, u"crew"_s}});
    run(task);
    ASSERT_EQ(sentTo(worker).size(), 1);
    const QString prompt = sentTo(worker).first();
    // The brief for the lead comes first, then this rule, then the task's ordinary prompt. A
    // position above 0 shows that the brief is not empty.
    const qsizetype rule = prompt.indexOf(u"\n\n---\n\n"_s);
    ASSERT_GT(rule, 0);
    EXPECT_TRUE(prompt.left(rule).contains(u"Writer"_s));
    // The rule is 7 characters long, two line breaks, three dashes and two line breaks, so rule +
    // 7 is where the task's own prompt begins.
    EXPECT_EQ(prompt.mid(rule + 7), *tasks::TaskRunPrompt::prompt(taskOf(task)));
    // A squad job ends in planning, where a plain task would be queued, because the lead is first
    // to split the work.
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::planning);
}

TEST_F(TaskRunDispatchTest, ConnectorsAreReadyWhenTheirKeysAreStored)
{
    // Three connector slots that differ in one point: notes-app needs no key, stripe needs one,
    // and the last names no connector.
    JobContract contract;
    contract.id = u"sync"_s;
    JobContract::Slot free;
    free.id = u"notes"_s;
    free.label = u"Notes"_s;
    free.kind = JobContract::SlotKind::connector;
    free.required = true;
    free.connectorID = u"notes-app"_s;
    JobContract::Slot keyed = free;
    keyed.id = u"billing"_s;
    keyed.label = u"Billing"_s;
    keyed.connectorID = u"stripe"_s;
    JobContract::Slot bare = free;
    bare.id = u"bare"_s;
    bare.label = u"Bare"_s;
    bare.connectorID = std::nullopt;
    contract.inputs = {free, keyed, bare};
    // The catalog lists a required key for stripe alone. A connector without an entry counts as
    // ready at once, which is why notes-app is in the first result.
    shelf->requiredEnv.insert(u"stripe"_s, {u"STRIPE_SECRET_KEY"_s});
    EXPECT_EQ(runWithin(dispatch.readyConnectors(contract)), QSet<QString>{u"notes-app"_s});
    // Storing the key is enough: the second call asks the vault again, so readiness follows what
    // is stored at that moment.
    vault->keys.insert(u"STRIPE_SECRET_KEY"_s, u"sk-stored"_s);
    EXPECT_EQ(runWithin(dispatch.readyConnectors(contract)), (QSet<QString>{u"notes-app"_s, u"stripe"_s}));

    // An unmet slot refuses the run with its label, after the summary is written.
    vault->keys.clear();
    shelf->contracts.insert(u"sync"_s, contract);
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    const WorkTaskID task = newTask(u"Sync"_s, JobExecutor::agent(), {{u"contractID"_s, u"sync"_s}});
    // Asked directly first, so that the labels in the refusal can be compared with what the same
    // check returns.
    const QList<JobSlotCheck::Unmet> unmet = runWithin(dispatch.unmetContractSlots(taskOf(task)));
    ASSERT_FALSE(unmet.isEmpty());
    run(task);
    QStringList labels;
    for (const JobSlotCheck::Unmet& slot : unmet)
        labels.append(slot.label);
    EXPECT_TRUE(labels.contains(u"Billing"_s));
    EXPECT_FALSE(labels.contains(u"Notes"_s));
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(task).error, TaskRefusal::unmetSlots(labels).sentence());
    // The worker is attached and idle, so the missing key is what kept the prompt back.
    EXPECT_TRUE(sentTo(worker).isEmpty());

    // A contract the catalog does not have: no squad, nothing unmet.
    const WorkTaskID unknown = newTask(u"Other"_s, JobExecutor::agent(), {{u"contractID"_s, u"nowhere"_s}});
    EXPECT_EQ(runWithin(dispatch.contractSquad(taskOf(unknown))), std::nullopt);
    EXPECT_TRUE(runWithin(dispatch.unmetContractSlots(taskOf(unknown))).isEmpty());
}

// --- Job bind

TEST_F(TaskRunDispatchTest, BindingAJobTakesTheContractOrRefusesAnUnknownOne)
{
    newCase();
    // The contract is filed under crew but calls itself crew-v2, so the test can see which of the
    // two ids the task takes.
    JobContract known = contractWithSquad(u"crew-v2"_s);
    known.squad.reset();
    known.executor = JobExecutor::deterministic(u"make"_s, {});
    shelf->contracts.insert(u"crew"_s, known);

    const WorkTaskID bound = newTask();
    {
        RuntimeLogCapture log;
        runWithin(dispatch.bindJob(bound, u"weekly"_s, u"crew"_s, fixture.clock.now()));
        EXPECT_TRUE(log.lines.join(u'\n').contains(u"job bind: weekly \u2192 crew"_s));
    }
    // The id stored is the contract's own, not the one that was asked for, and the contract's
    // executor replaces the agent the task was created with.
    EXPECT_EQ(taskOf(bound).contractID(), u"crew-v2"_s);
    EXPECT_TRUE(taskOf(bound).executor->isDeterministic());

    // No contract (or an empty one): an agent task again, nothing logged.
    for (const std::optional<QString>& none : {std::optional<QString>{}, std::optional<QString>{u""_s}}) {
        // The first round undoes the binding made above. The second starts from a task already
        // unbound, so it shows that an empty id is taken as no contract and not looked up as an
        // unknown one.
        RuntimeLogCapture log;
        runWithin(dispatch.bindJob(bound, u"weekly"_s, none, fixture.clock.now()));
        EXPECT_EQ(taskOf(bound).contractID(), std::nullopt);
        ASSERT_TRUE(taskOf(bound).executor);
        EXPECT_FALSE(taskOf(bound).executor->isDeterministic());
        EXPECT_FALSE(log.lines.join(u'\n').contains(u"job bind"_s));
    }

    // A separate, unbound task, to show that a refused bind writes the error and the waiting
    // status but leaves no contract id behind.
    const WorkTaskID refused = newTask();
    RuntimeLogCapture log;
    runWithin(dispatch.bindJob(refused, u"weekly"_s, u"nowhere"_s, fixture.clock.now()));
    EXPECT_EQ(taskOf(refused).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(refused).error, TaskRefusal::unknownJob(u"weekly"_s).sentence());
    EXPECT_EQ(taskOf(refused).contractID(), std::nullopt);
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"job bind refused: unknown contract nowhere"_s));
}

// --- The schedule

TEST(TaskRunScheduleSleep, TheDelayIsClampedBetweenAFloorAndAMinute)
{
    // With nothing due the loop sleeps the full 60 seconds. A task due in 2 gives 2, one due in
    // 600 is cut to 60, and one due now or 5 seconds ago gives 0.05, a floor that keeps an overdue
    // task from turning the loop into a busy one.
    const Date now = Date::fromUnixSeconds(1'000'000.0);
    EXPECT_EQ(TaskRunDispatch::sleepSeconds(std::nullopt, now), 60.0);
    EXPECT_EQ(TaskRunDispatch::sleepSeconds(now.addingSeconds(2), now), 2.0);
    EXPECT_EQ(TaskRunDispatch::sleepSeconds(now.addingSeconds(600), now), 60.0);
    EXPECT_EQ(TaskRunDispatch::sleepSeconds(now.addingSeconds(-5), now), 0.05);
    EXPECT_EQ(TaskRunDispatch::sleepSeconds(now, now), 0.05);
}

TEST_F(TaskRunDispatchTest, ADueOneOffTaskIsQueuedAndRunItself)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    const WorkTaskID task = newTask();
    // Due in 30 seconds and not recurring: the first pass comes too early, and the second, at 31,
    // is just past the time.
    manager->setTaskSchedule(task, TaskSchedule{.at = fixture.clock.now().addingSeconds(30), .recurrence = std::nullopt, .timeZoneID = std::nullopt}, fixture.clock.now());
    // True although nothing was due, so the result does not mean that a task was fired.
    EXPECT_TRUE(runWithin(dispatch.fireDueTasks()));
    EXPECT_TRUE(sentTo(worker).isEmpty());

    fixture.clock.advanceSeconds(31);
    runWithin(dispatch.fireDueTasks());
    EXPECT_EQ(sentTo(worker).size(), 1);
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);
    // The expected turn names the scheduled task itself: a one-off is run directly, without the
    // separate run task that a recurring one gets.
    EXPECT_EQ(manager->takeExpectedTurn(worker), sessions::SessionManager::ExpectedTurn::dispatch(task));
}

TEST_F(TaskRunDispatchTest, RecurringRunsFireTogetherAndWaitWhileTheirPreviousRunIsUnfinished)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    // An interval of 3600 seconds and no fixed time, so the first firing falls an hour after the
    // schedule is set; the clock goes one second beyond.
    const TaskSchedule hourly{std::nullopt, ScheduleSpec::interval(3600), std::nullopt};
    const WorkTaskID mail = newTask(u"Sync mail"_s);
    const WorkTaskID notes = newTask(u"Sort notes"_s);
    manager->setTaskSchedule(mail, hourly, fixture.clock.now());
    manager->setTaskSchedule(notes, hourly, fixture.clock.now());
    fixture.clock.advanceSeconds(3601);
    runWithin(dispatch.fireDueTasks());
    // Both go to the one worker in the same pass. Its status in the directory stays idle, as the
    // stub agent reports no turn, so neither prompt is queued.
    ASSERT_EQ(sentTo(worker).size(), 2);
    const QList<WorkTask> tasks = manager->allTasks();
    QList<WorkTask> runs;
    // A firing of a recurring task makes a new task whose runOf names the scheduled one; runOf is
    // empty on the two tasks created above.
    std::copy_if(tasks.cbegin(), tasks.cend(), std::back_inserter(runs), [](const WorkTask& t) { return t.runOf; });
    ASSERT_EQ(runs.size(), 2);
    for (const WorkTask& run : runs)
        EXPECT_EQ(run.status, WorkTaskStatus::queued);
    const WorkTask& mailRun = *std::find_if(runs.cbegin(), runs.cend(), [&](const WorkTask& t) { return t.runOf == mail; });
    // Marks the mail run as still at work when its next hour comes. The notes run stays queued,
    // which is unfinished too.
    manager->setTaskStatus(mailRun.id, WorkTaskStatus::running, std::nullopt, fixture.clock.now());

    fixture.clock.advanceSeconds(3600);
    RuntimeLogCapture log;
    runWithin(dispatch.fireDueTasks());
    // Still the two prompts of the first pass: neither a running nor a queued run lets its
    // schedule fire again. The log is checked for the mail run only.
    EXPECT_EQ(sentTo(worker).size(), 2);
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"schedule: skipped a firing \u2014 running run " +
                                               uuidText(mailRun.id.rawValue()).toUpper() + u" still holds this name"));
}

TEST_F(TaskRunDispatchTest, TasksThatWaitedForTheNewWorkerRunOnIt)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    const WorkTaskID task = newTask();
    // The note shown while a worker is being started. It has to be cleared once the task runs, or
    // the task would go on saying that it waits.
    manager->setTaskRuntimeNote(task, u"Starting a worker\u2026"_s, fixture.clock.now());
    runWithin(dispatch.runWaitingTasks(*manager->session(session), {task}));
    EXPECT_EQ(taskOf(task).runtimeNote(), std::nullopt);
    EXPECT_EQ(sentTo(worker).size(), 1);
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);
}

// A case's new worker is filed into it a moment before its agent is attached: its waiting task
// waits for it and runs there, not on a second worker started beside it; the same task run
// again while it is under way (a Retry pressed twice) is sent nothing more.
TEST_F(TaskRunDispatchTest, AWaitingTaskWaitsForItsNewWorkerAndARunAgainIsNotSentTwice)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt, false);
    newCase();
    const WorkTaskID task = newTask();
    // Hides the fixture's list of the same name; the port set below counts here, and the list
    // stays empty in this test.
    int starts = 0;
    dispatch.ports().startWorkerForTask = [&starts](WorkSessionID, WorkTaskID, Date) -> QCoro::Task<bool> {
        ++starts;
        co_return true;
    };
    // Fires from the event loop while runWithin() is waiting on the task below, so the agent
    // arrives in the middle of the wait and not before it.
    QTimer::singleShot(std::chrono::milliseconds(200), [&] { attach(worker); });
    runWithin(dispatch.runWaitingTasks(*manager->session(session), {task}));
    EXPECT_EQ(starts, 0);
    ASSERT_EQ(sentTo(worker).size(), 1);
    EXPECT_EQ(taskOf(task).status, WorkTaskStatus::queued);

    // The task is queued by now, and running it again ends without a send. One prompt in total is
    // what keeps the worker from doing the job twice.
    for (int press = 0; press < 2; ++press)
        runWithin(dispatch.runTask(task, session, fixture.clock.now()));
    EXPECT_EQ(sentTo(worker).size(), 1);
    EXPECT_EQ(starts, 0);
}

TEST_F(TaskRunDispatchTest, TheLoopStampsEachPassAndEndsWhenCancelled)
{
    async::CancellationSource cancel;
    // The coroutine runs on the spot until it first has to wait, so the first pass is stamped
    // before this call returns.
    QCoro::Task<void> loop = dispatch.runScheduleLoop(cancel.token());
    ASSERT_EQ(ticks.size(), 1);
    EXPECT_EQ(ticks.first(), fixture.clock.now());
    // Moving the clock makes the loop's sleep end; the event loop is then turned a few times so
    // that the resumed coroutine can finish its pass.
    const auto advance = [this](double seconds) {
        fixture.clock.advanceSeconds(seconds);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    };
    // With nothing scheduled the sleep is 60 seconds: after 59 there is no new stamp, and the next
    // second brings it.
    advance(59);
    EXPECT_EQ(ticks.size(), 1);
    advance(1);
    ASSERT_EQ(ticks.size(), 2);
    EXPECT_EQ(ticks.last(), fixture.clock.now());
    // Capture starts just before the cancel, so what it holds comes from the loop's end.
    RuntimeLogCapture log;
    cancel.cancel();
    // Waits until the loop has really ended. Cancelling is a normal end: it adds no stamp and logs
    // no exit.
    runWithin(std::move(loop));
    EXPECT_EQ(ticks.size(), 2);
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"schedule loop exited"_s));
}

TEST_F(TaskRunDispatchTest, APassThatThrowsIsLoggedAndTheLoopTicksOn)
{
    // The first read of the store throws and later ones succeed, which limits the failure to the
    // first pass.
    int reads = 0;
    dispatch.ports().sessions = [this, &reads] {
        if (reads++ == 0)
            throw std::runtime_error("the store is closed");
        return manager;
    };
    async::CancellationSource cancel;
    RuntimeLogCapture log;
    QCoro::Task<void> loop = dispatch.runScheduleLoop(cancel.token());
    // The pass is stamped although it failed, so the stamp tells that the loop is alive and not
    // that its work succeeded.
    ASSERT_EQ(ticks.size(), 1);
    EXPECT_EQ(log.lines.filter(u"schedule: a pass failed"_s),
              QStringList{u"critical schedule: a pass failed: the store is closed \u2014 the loop goes on at its next tick"_s});
    // A failed pass is followed by the usual sleep, not by an immediate retry, so a full minute
    // has to go by before the second stamp.
    fixture.clock.advanceSeconds(60);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(ticks.size(), 2);
    EXPECT_EQ(log.lines.filter(u"schedule: a pass failed"_s).size(), 1);
    // The loop must end inside the test: the sessions port refers to the local reads, which is
    // gone once the test returns.
    cancel.cancel();
    runWithin(std::move(loop));
}

TEST_F(TaskRunDispatchTest, ARunThatThrowsIsLoggedAndTheLoopGoesOn)
{
    const WorkerID worker = addWorker(u"w"_s, std::nullopt);
    newCase();
    const WorkTaskID broken = newTask(u"Broken sync"_s);
    const WorkTaskID fine = newTask(u"Fine sync"_s);
    // Due at 1 and 90 seconds, in separate passes, so the exception meets the broken task first
    // and the other one's run comes well after it.
    manager->setTaskSchedule(broken, TaskSchedule{fixture.clock.now().addingSeconds(1), std::nullopt, std::nullopt},
                             fixture.clock.now());
    manager->setTaskSchedule(fine, TaskSchedule{fixture.clock.now().addingSeconds(90), std::nullopt, std::nullopt},
                             fixture.clock.now());
    // The tracker sync before a run throws for the first run only, the broken task's, due first.
    dispatch.ports().syncTrackerIfDue = [this](WorkSessionID, Date) -> QCoro::Task<void> {
        // The throw comes from a port called within the run, so it is the run that fails and not
        // the pass around it; the log line then names the task.
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("the tracker store is locked");
        }
        co_return;
    };
    async::CancellationSource cancel;
    RuntimeLogCapture log;
    QCoro::Task<void> loop = dispatch.runScheduleLoop(cancel.token());
    const auto advance = [this](double seconds) {
        fixture.clock.advanceSeconds(seconds);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    };
    advance(2);
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"schedule: the run of \u201cBroken sync\u201d " +
                                               uuidText(broken.rawValue()).toUpper() +
                                               u" failed: the tracker store is locked"));
    // The sync comes before the hand-over, so a run that fails there has sent nothing.
    EXPECT_TRUE(sentTo(worker).isEmpty());
    // The clock goes from 2 to 62 and then to 92 seconds, past the second task's 90. Two steps are
    // used because the loop sleeps a minute at most and works out its next delay after waking.
    advance(60);
    advance(30);
    const QStringList sent = sentTo(worker);
    // Looks for the one prompt instead of counting, so the test does not depend on whether the
    // broken task was sent later as well.
    EXPECT_TRUE(std::any_of(sent.cbegin(), sent.cend(), [](const QString& p) { return p.contains(u"Fine sync"_s); }));
    EXPECT_EQ(taskOf(fine).status, WorkTaskStatus::queued);
    cancel.cancel();
    runWithin(std::move(loop));
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"schedule loop exited"_s));
}

} // namespace
} // namespace quillmar::runtime::tests
