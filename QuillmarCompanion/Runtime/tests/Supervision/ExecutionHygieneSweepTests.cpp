// The container census over real Podman and over engines that fail or hang, and the execution
// hygiene sweep over the real session and event stores: which running steps are closed as
// died, put back to waiting as silent or over budget, or left alone.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QtPrinters.h"
#include "support/RecordingAutomationCentre.h"

#include "models/Coding/Uuid.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// --- The census.

class CensusTest : public ::testing::Test, protected RemovalFixture {
protected:
    void SetUp() override
    {
        engines.live = true;
        ASSERT_TRUE(startHub());
    }

    SandboxService& sandbox() const { return hub->sandbox(); }

    // An engine program that is a script of the test's own.
    QString script(const QString& name, const QByteArray& body) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        // Adds the right to execute to the permissions the file already has; without it the script
        // could not be started at all.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(CensusTest, anEngineThatFailsOrHangsLeavesEveryWorkerUncheckedAndRunningNamesAbsent)
{
    // Known to the census by its container name, while the worker below has no container and
    // appears under its own name.
    list(workerWith(u"Boxed"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"boxed-1"_s}}));
    list(workerWith(u"Native"_s, {}));
    struct Case {
        const char* name;
        QByteArray body;
    };
    // The exec makes the sleep take the shell's place, so ending the engine process ends the sleep
    // too and leaves no child running. Its 30 seconds are far beyond the 1 second the census is
    // given below.
    const QList<Case> cases{{"fails", "exit 1"}, {"hangs", "exec sleep 30"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::ContainerEngineStatus status{sandbox::ContainerEngine::docker,
                                                    script(QString::fromUtf8(c.name), c.body)};
        // Both slots hold the same engine, which is asked only once; hence the single log line
        // expected at the end of the loop.
        sandbox().setContainerEngine(status);
        sandbox().setDockerEngine(status);
        RuntimeLogCapture log;
        const ContainerCensus census = runWithin(sandbox().containerCensus(std::chrono::seconds(1)));
        // Absent and not an empty set. An empty set would say that no container runs, and every
        // boxed worker would then look as if it had died.
        EXPECT_FALSE(census.runningNames.has_value());
        EXPECT_EQ(census.checkedNames, QSet<QString>{});
        // With no listing to compare against, even the worker with a container counts as
        // unchecked, so the sweep can draw no conclusion about it.
        EXPECT_EQ(census.uncheckedNames, (QSet<QString>{u"boxed-1"_s, u"Native"_s}));
        EXPECT_EQ(log.lines.filter(u"did not answer its listing"_s).size(), 1);
    }
    // No engine known at all: the same, without a listing.
    sandbox().setContainerEngine(std::nullopt);
    sandbox().setDockerEngine(std::nullopt);
    // Emptied so that the last check counts only what this census started.
    calls->clear();
    const ContainerCensus none = runWithin(sandbox().containerCensus());
    EXPECT_FALSE(none.runningNames.has_value());
    EXPECT_EQ(none.uncheckedNames.size(), 2);
    EXPECT_EQ(calls->filter(u"run "_s), QStringList{});
}

class PodmanCensusTest : public PodmanRuntimeTest {
protected:
    SandboxService& sandbox() const { return hub->sandbox(); }
    // Called by the test itself and not in a SetUp, once the containers it needs exist.
    void usePodman() const
    {
        // Docker only: both slots hold the one engine, which is listed once.
        const sandbox::ContainerEngineStatus podmanStatus{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(podmanStatus);
        sandbox().setDockerEngine(podmanStatus);
    }
};

TEST_F(PodmanCensusTest, runningNamesCheckedWorkersAndNamesProtectedOnBothSidesOfTheListing)
{
    const QString up = m_run + u"-up"_s;
    const QString down = m_run + u"-down"_s;
    ASSERT_EQ(podman({u"run"_s, u"-d"_s, u"--name"_s, up, m_image}, 60000).first, 0);
    // Created but never started, so the container exists without running. It has to be counted as
    // checked, yet be missing from the running names.
    ASSERT_EQ(podman({u"create"_s, u"--name"_s, down, m_image}, 60000).first, 0);
    usePodman();
    list(workerWith(u"Up"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, up}}));
    list(workerWith(u"Down"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, down}}));
    // Apple Container's placement while only the Docker family is known: checked against it.
    list(workerWith(u"Sandboxed"_s, {{u"backend"_s, u"sandbox:local"_s}, {u"containerName"_s, m_run + u"-gone"_s}}));
    list(workerWith(u"Native"_s, {}));
    // Runs on a remote backend that the local engine can't speak for, so its container name
    // belongs with the unchecked ones.
    list(workerWith(u"Cloud"_s, {{u"backend"_s, u"remote:cloud"_s}, {u"containerName"_s, u"cloud-box"_s}}));
    // A finished worker shows up in neither set, as there is nothing left to judge about it.
    Worker finished = workerWith(u"Done"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"done-box"_s}});
    finished.setFinished(true);
    list(finished);

    sandbox().addParkedContainer(u"parked-before"_s);
    calls->clear();
    // The coroutine runs up to its first wait and then hands control back, so the changes below
    // take place while the listing is still under way.
    QCoro::Task<ContainerCensus> taking = sandbox().containerCensus();
    // While the engine lists: one name unparked, another parked, a box begun.
    sandbox().removeParkedContainer(u"parked-before"_s);
    sandbox().addParkedContainer(u"parked-during"_s);
    // A box that is still being made is protected as well: it may be missing from the listing only
    // because the engine had not got to it yet.
    sandbox().pendingSandboxNames().insert(u"being-made"_s, sandbox::ContainerEngine::docker);
    const ContainerCensus census = runWithin(std::move(taking), std::chrono::seconds(60));

    EXPECT_EQ(calls->filter(u"run podman ps"_s).size(), 1);
    ASSERT_TRUE(census.runningNames.has_value());
    EXPECT_TRUE(census.runningNames->contains(up));
    EXPECT_FALSE(census.runningNames->contains(down));
    // Checked means that the engine could answer for the name, not that the container was found:
    // of these three only the first runs, the second is stopped and the third was never made.
    EXPECT_EQ(census.checkedNames, (QSet<QString>{up, down, m_run + u"-gone"_s}));
    EXPECT_EQ(census.uncheckedNames, (QSet<QString>{u"Native"_s, u"cloud-box"_s}));
    // The protected names are gathered on both sides of the listing and joined. The name unparked
    // meanwhile still counts, and so do the two added meanwhile, because the listing may show the
    // state before or after either change.
    EXPECT_EQ(census.protectedNames, (QSet<QString>{u"parked-before"_s, u"parked-during"_s, u"being-made"_s}));
}

// --- The sweep.

const QString kDiedSentence = u"The worker's container stopped before this step finished."_s;

// The sweep's steps over a started runtime's stores; `runtime` is the test's own fixture.
struct SweepFixture {
    // Held by reference, since the hub inside it does not exist until startHub(). The helpers
    // below go through it at the time of the call and must not be used earlier.
    RemovalFixture& runtime;
    // A centre with an engine, answering each worker's deadline from its table; the hook runs
    // inside the first question, between the listing of the steps and their judging.
    std::shared_ptr<RecordingAutomationCentre> centre = [] {
        // The engine is on from the outset because a centre without one is not asked for
        // deadlines, and the hook would then never run.
        auto withEngine = std::make_shared<RecordingAutomationCentre>();
        withEngine->engine = true;
        return withEngine;
    }();
    // Null until openSession() has succeeded.
    std::shared_ptr<sessions::SessionManager> manager;
    WorkSession session;

    // Has to run before startHub(), which is when the environment is put together. The hook that
    // was there is copied into the new one before being replaced; it runs first, and the centre is
    // set after it so that it is not overwritten. The copy is called without a check, so the
    // fixture must already have a hook.
    explicit SweepFixture(RemovalFixture& runtime) : runtime(runtime)
    {
        runtime.adjustEnvironment = [this, removal = runtime.adjustEnvironment](Environment& environment) {
            removal(environment);
            environment.automationCentre = centre;
        };
    }

    // After the hub started: the case the steps belong to.
    bool openSession()
    {
        // Returns false when the hub has no session manager, and both SetUp methods assert on it
        // so that no test goes on with a null manager.
        manager = runtime.hub->stores().sessions();
        if (!manager)
            return false;
        session = manager->sessionOrCreate(WorkSessionID::random(), u"Release"_s, runtime.identity->id, std::nullopt,
                                           {}, runtime.clock.now());
        return true;
    }

    Date ago(double seconds) const { return Date::fromUnixSeconds(runtime.clock.now().unixSeconds() - seconds); }

    // A listed worker whose last event was `quietFor` ago, running a step it claimed as long ago.
    WorkTaskID runningStep(const Worker& worker, double quietFor = 0)
    {
        // Works on a copy with the last event moved back. Worker and claim get the same age, so
        // with 7200 seconds neither looks recent, and with 0 the step can't be taken for silent.
        Worker listed = worker;
        listed.lastEventAt = ago(quietFor);
        runtime.list(listed);
        return stepClaimedBy(worker.id, ago(quietFor));
    }

    // Goes through queued and then claimed, as a dispatched step does, and leaves it running under
    // the given worker. The worker need not be listed, which one of the tests makes use of.
    WorkTaskID stepClaimedBy(const WorkerID& worker, Date at)
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(id, session.id, std::nullopt, u"Step"_s, std::nullopt, {}, std::nullopt,
                                        WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, at));
        EXPECT_TRUE(manager->claimDispatchedTask(id, worker, at));
        return id;
    }

    // Expects the task to exist; value() throws when it does not.
    WorkTask taskOf(const WorkTaskID& id) const { return manager->task(id).value(); }

    // The sweep's own events, read back from the event store.
    QList<WorkerEvent> storedEvents() const
    {
        QList<WorkerEvent> events = runWithin(runtime.hub->stores().store()->recentEvents(1000));
        // The sweep reports a died step as a finish and a silent or late one as an unknown event,
        // so other kinds in the store are dropped before counting.
        events.removeIf([](const WorkerEvent& event) {
            return !event.kind.is<WorkerEventKind::FinishedTask>() && !event.kind.is<WorkerEventKind::Unknown>();
        });
        return events;
    }

    // Runs one pass and returns how often the registry was read for a snapshot: 1 for a pass that
    // went through, 0 for one that ended before it. The limit bounds the waiting of the test and
    // is not passed to the sweep.
    int sweep(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        runtime.calls->clear();
        runWithin(runtime.supervision().sweepExecutionHygiene(runtime.clock.now()), limit);
        return int(runtime.calls->filter(u"snapshot v"_s).size());
    }
};

class HygieneSweepTest : public ::testing::Test, protected RemovalFixture, protected SweepFixture {
protected:
    // RemovalFixture comes before SweepFixture in the list of bases and is therefore constructed
    // first, so its hook is in place when SweepFixture wraps it.
    HygieneSweepTest() : SweepFixture(static_cast<RemovalFixture&>(*this)) {}
    void SetUp() override
    {
        ASSERT_TRUE(startHub());
        ASSERT_TRUE(openSession());
    }
};

TEST_F(HygieneSweepTest, silentAndOverBudgetStepsGoBackToWaitingInCandidateOrderAndTheRegistryIsSyncedOnce)
{
    const Worker quiet = makeWorker(u"Quiet"_s);
    const Worker late = workerWith(u"Late"_s, {{u"backend"_s, u"docker:local"_s}});
    const Worker ended = makeWorker(u"Ended"_s);
    const Worker busy = makeWorker(u"Busy"_s);
    // 2 * 3600 seconds are the 120 minutes named in the expected sentence. The steps with 60
    // seconds are far too recent to be silent.
    const WorkTaskID quietStep = runningStep(quiet, 2 * 3600);
    const WorkTaskID lateStep = runningStep(late, 60);
    const WorkTaskID endedStep = runningStep(ended, 2 * 3600);
    const WorkTaskID busyStep = runningStep(busy, 60);
    // The deadline passed 125 seconds ago, which the sentence gives as 2 whole minutes.
    centre->deadlines.insert(late.id, ago(125));
    // Just as quiet as the first worker, but removed by the user, so its step must be left out of
    // the judging.
    hub->fleet().userTerminatedWorkers().insert(ended.id);
    // A running step of a worker no one lists, and one without a worker, are never judged.
    const WorkTaskID unlistedStep = stepClaimedBy(WorkerID::random(), ago(9000));
    const WorkTaskID noWorker = WorkTaskID::random();
    // Created as running straight away, since a claim would give it a worker.
    ASSERT_TRUE(manager->createTask(noWorker, session.id, std::nullopt, u"Loose"_s, std::nullopt, {}, std::nullopt,
                                    WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, ago(9000)));

    EXPECT_EQ(sweep(), 1);

    const QString silent = u"No activity for 120 minutes \u2014 the agent may be stuck. Check on it, or stop the "
                           u"worker to release this step."_s;
    const QString overBudget = u"This step has run 2 minutes past the time its job allows. Let it continue, or "
                               u"stop the worker to release the step."_s;
    EXPECT_EQ(taskOf(quietStep).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(quietStep).error, silent);
    EXPECT_EQ(taskOf(lateStep).status, WorkTaskStatus::waiting);
    EXPECT_EQ(taskOf(lateStep).error, overBudget);
    for (const WorkTaskID& untouched : {endedStep, busyStep, unlistedStep, noWorker})
        EXPECT_EQ(taskOf(untouched).status, WorkTaskStatus::running);
    // Deadlines are asked for every judged worker, one after another, in the step order.
    EXPECT_EQ(centre->deadlinesAsked.size(), 3);
    EXPECT_FALSE(centre->deadlinesAsked.contains(ended.id));

    const QList<WorkerEvent> events = storedEvents();
    ASSERT_EQ(events.size(), 2);
    // The test does not assume which of the two steps comes first. It reads the order from the
    // deadlines asked and expects the events to have been stored in that same order.
    const bool quietFirst = centre->deadlinesAsked.indexOf(quiet.id) < centre->deadlinesAsked.indexOf(late.id);
    const WorkerEvent& first = events[quietFirst ? 0 : 1];
    const WorkerEvent& second = events[quietFirst ? 1 : 0];
    EXPECT_EQ(first.workerID, quiet.id);
    EXPECT_EQ(first.kind, WorkerEventKind::unknown(silent));
    EXPECT_EQ(second.workerID, late.id);
    EXPECT_EQ(second.kind, WorkerEventKind::unknown(overBudget));
    EXPECT_FALSE(first.taskID.has_value());

    // Back to waiting, nothing runs any more that could be judged: a second pass changes nothing.
    EXPECT_EQ(sweep(), 1);
    EXPECT_EQ(storedEvents().size(), 2);
}

TEST_F(HygieneSweepTest, withoutARunningStepOrAnEngineTheSweepIsShortened)
{
    // With no step running, the pass ends before it even syncs the registry.
    EXPECT_EQ(sweep(), 0);
    // No automation engine: no budget is asked for, and a late step stays running.
    centre->engine = false;
    const Worker late = makeWorker(u"Late"_s);
    const WorkTaskID step = runningStep(late, 60);
    // Ten minutes over its budget, so the step would go back to waiting if the deadline were asked
    // for.
    centre->deadlines.insert(late.id, ago(600));
    EXPECT_EQ(sweep(), 1);
    EXPECT_TRUE(centre->deadlinesAsked.isEmpty());
    EXPECT_EQ(taskOf(step).status, WorkTaskStatus::running);
}

TEST_F(HygieneSweepTest, aStepThatStoppedRunningOrChangedHandsBeforeItsFindingIsLeftAlone)
{
    const Worker quiet = makeWorker(u"Quiet"_s);
    const Worker other = makeWorker(u"Other"_s);
    const WorkTaskID quietStep = runningStep(quiet, 2 * 3600);
    // Acts between the listing and the judging: the step is running again when it is judged, but
    // under another worker. Checking the status alone would miss this, so the finding has to
    // compare the worker as well.
    centre->duringDeadline = [&] {
        manager->setTaskStatus(quietStep, WorkTaskStatus::queued, std::nullopt, clock.now());
        ASSERT_TRUE(manager->claimDispatchedTask(quietStep, other.id, clock.now()));
    };
    sweep();
    EXPECT_EQ(taskOf(quietStep).status, WorkTaskStatus::running);
    EXPECT_EQ(taskOf(quietStep).workerID, other.id);
    EXPECT_TRUE(storedEvents().isEmpty());

    const WorkTaskID waitingStep = runningStep(makeWorker(u"Waits"_s), 2 * 3600);
    // Replaces the first hook. This time the worker stays the same and the status changes, to the
    // very status the sweep would have set, so only the error text can show whether the sweep
    // wrote over it.
    centre->duringDeadline = [&] { manager->setTaskStatus(waitingStep, WorkTaskStatus::waiting, u"asked"_s, clock.now()); };
    sweep();
    EXPECT_EQ(taskOf(waitingStep).error, u"asked"_s);
    EXPECT_TRUE(storedEvents().isEmpty());
}

TEST_F(HygieneSweepTest, noEngineAnsweringClosesNothing)
{
    const QString script = folder.filePath(u"failing-engine"_s);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 1\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    // The script above fails on every call, so no listing ever succeeds.
    engines.live = true;
    const sandbox::ContainerEngineStatus failing{sandbox::ContainerEngine::docker, script};
    SandboxService& sandbox = hub->sandbox();
    sandbox.setContainerEngine(failing);
    sandbox.setDockerEngine(failing);
    // The container doesn't exist, so a listing that worked would count this step as died. The
    // step is also fresh, which rules out silence, and leaves the failed listing as the only thing
    // that decides.
    const WorkTaskID step = runningStep(workerWith(u"Absent"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"never-made"_s}}));
    sweep();
    EXPECT_TRUE(storedEvents().isEmpty());
    EXPECT_EQ(taskOf(step).status, WorkTaskStatus::running);
}

// --- Over real Podman: a container removed behind the companion's back.

class PodmanSweepTest : public PodmanRuntimeTest, protected SweepFixture {
protected:
    // As in the other sweep class, the base that owns the hook is constructed before SweepFixture
    // wraps it.
    PodmanSweepTest() : SweepFixture(static_cast<RemovalFixture&>(*this)) {}
    void SetUp() override
    {
        PodmanRuntimeTest::SetUp();
        // A skip or a fatal failure in the base's SetUp only returns from that function, so it has
        // to be checked here. Otherwise the rest would run against a hub that may never have
        // started.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(openSession());
        const sandbox::ContainerEngineStatus podmanStatus{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(podmanStatus);
        sandbox().setDockerEngine(podmanStatus);
    }
    SandboxService& sandbox() const { return hub->sandbox(); }

    Worker boxed(const QString& name, const QString& container)
    {
        return workerWith(name, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, container}});
    }
};

TEST_F(PodmanSweepTest, aRemovedContainerClosesItsStepOnceAndAParkedOneIsPresent)
{
    const QString gone = m_run + u"-gone"_s;
    const QString parked = m_run + u"-parked"_s;
    const QString up = m_run + u"-up"_s;
    for (const QString& name : {gone, parked, up})
        ASSERT_EQ(podman({u"run"_s, u"-d"_s, u"--name"_s, name, m_image}, 60000).first, 0);
    const Worker goneWorker = boxed(u"Gone"_s, gone);
    const WorkTaskID goneStep = runningStep(goneWorker);
    const WorkTaskID parkedStep = runningStep(boxed(u"Parked"_s, parked));
    const WorkTaskID upStep = runningStep(boxed(u"Up"_s, up));
    // Removes the container while its worker is still listed and its step is still running, which
    // is the case the sweep has to notice.
    if (const auto [code, error] = podmanSettled({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, gone}); code != 0)
        FAIL() << error.toStdString();
    // Parked before it is stopped, so at no time is the container down without being protected.
    sandbox().addParkedContainer(parked);
    if (const auto [code, error] = podmanSettled({u"stop"_s, u"--time"_s, u"1"_s, parked}); code != 0)
        FAIL() << error.toStdString();

    RuntimeLogCapture log;
    EXPECT_EQ(sweep(std::chrono::seconds(60)), 1);

    const QList<WorkerEvent> events = storedEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].workerID, goneWorker.id);
    EXPECT_FALSE(events[0].taskID.has_value());
    // A failed finish carrying the sentence, so the step is closed in the same form as one whose
    // worker reported the failure itself.
    EXPECT_EQ(events[0].kind, WorkerEventKind::finishedTask(false, kDiedSentence));
    // Exactly one line, with the task ID in upper case as the log writes it.
    EXPECT_EQ(log.lines.filter(u"closing task "_s + uuidText(goneStep.rawValue()).toUpper()
                               + u" \u2014 its container is gone"_s).size(), 1);
    for (const WorkTaskID& step : {parkedStep, upStep})
        EXPECT_EQ(taskOf(step).status, WorkTaskStatus::running);
    // Closed as failed with the sentence: the next pass finds nothing more to close.
    EXPECT_EQ(taskOf(goneStep).status, WorkTaskStatus::failed);
    EXPECT_EQ(taskOf(goneStep).error, kDiedSentence);
    // The closed step is no longer running and so is not listed again, though its container is
    // still gone and its worker still listed.
    sweep(std::chrono::seconds(60));
    EXPECT_EQ(storedEvents().size(), 1);
}

TEST_F(PodmanSweepTest, aDiedFindingForAStepThatChangedHandsPublishesNothing)
{
    // No container of this name is made, so the listing can't contain it and the worker's step is
    // found to have died.
    const QString gone = m_run + u"-moved"_s;
    const Worker goneWorker = boxed(u"Moved"_s, gone);
    const WorkTaskID step = runningStep(goneWorker);
    const Worker other = makeWorker(u"Taker"_s);
    // Hands the step to another worker after it was listed but before the finding is acted on.
    // Closing it then would end the work of a worker whose container was never in question.
    centre->duringDeadline = [&] {
        manager->setTaskStatus(step, WorkTaskStatus::queued, std::nullopt, clock.now());
        ASSERT_TRUE(manager->claimDispatchedTask(step, other.id, clock.now()));
    };
    RuntimeLogCapture log;
    sweep(std::chrono::seconds(60));
    // Shows that the step was listed and the hook did run; without this the two empty results
    // below could also come from a sweep that never looked at the step.
    EXPECT_EQ(centre->deadlinesAsked, QList<WorkerID>{goneWorker.id});
    EXPECT_TRUE(storedEvents().isEmpty());
    EXPECT_TRUE(log.lines.filter(u"closing task"_s).isEmpty());
}


} // namespace
} // namespace quillmar::runtime::tests
