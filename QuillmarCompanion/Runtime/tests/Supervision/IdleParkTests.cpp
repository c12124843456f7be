// The idle-park sweep and the wake: which workers have their container stopped (the engines'
// programs recorded), the parked set through a failing stop and wake, the wait after a wake on
// the manual clock, and a real container parked and woken under Podman.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"


#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Fills in just the worker and a fresh id, which keeps several requests apart; the other fields
// keep their defaults.
ApprovalRequest pendingFor(const WorkerID& worker)
{
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = worker;
    return request;
}

// Answers from a list that the tests edit between sweeps, so one started hub can be taken through
// several approval states.
class PendingApprovals final : public IApprovalFacts {
public:
    QList<ApprovalRequest> pendingApprovals() const override { return pending; }
    QList<ApprovalRequest> pending;
};

class IdleParkTest : public ::testing::Test, protected RemovalFixture {
protected:
    // The hook must be in place before `startHub()`. The hub gets the same shared object that the
    // test holds, so later edits of `approvals->pending` reach it. A failed assertion here keeps
    // the test body from running.
    void SetUp() override
    {
        adjustEnvironment = [this, removal = adjustEnvironment](Environment& environment) {
            removal(environment);
            environment.approvalFacts = approvals;
        };
        ASSERT_TRUE(startHub());
    }

    SandboxService& sandbox() const { return hub->sandbox(); }

    // An idle worker in a container of `backend`, last heard from `idleFor` ago.
    Worker idleWorker(const QString& name, const QString& backend, std::optional<double> idleFor = 600)
    {
        // The container name differs from the worker's name, so the recorded commands show which
        // of the two was used.
        Worker worker = workerWith(name, {{u"backend"_s, backend}, {u"containerName"_s, name + u"-box"_s}});
        worker.status = WorkerStatus::idle;
        // With `idleFor` empty, the last event stays as `workerWith()` left it. The default of 600
        // seconds lies beyond the times to live these tests set, 300 and 60.
        if (idleFor)
            worker.lastEventAt = Date::fromUnixSeconds(clock.now().unixSeconds() - *idleFor);
        return worker;
    }

    // Clears the record first, so the result holds the engine commands of this one pass and an
    // empty list means that nothing was stopped.
    QStringList sweep()
    {
        calls->clear();
        runWithin(sandbox().sweepIdleContainers());
        return calls->filter(u"run "_s);
    }

    std::shared_ptr<PendingApprovals> approvals = std::make_shared<PendingApprovals>();
};

TEST_F(IdleParkTest, onlyAnIdleLocalContainerWorkerPastTheTimeToLiveIsParked)
{
    sandbox().setContainerEngine(kApple);
    defaults->setDouble(kContainerIdleTTLKey.toString(), 300);
    struct Case {
        const char* name;
        std::function<void(Worker&)> change;
        bool parked;
    };
    // The first row is the baseline that gets parked, and each later row changes one thing that
    // must hold the worker back. At the cutoff the comparison is strict: with a time to live of
    // 300, a worker idle for exactly 300 seconds stays up, while the baseline's 600 is stopped.
    const QList<Case> cases{
        {"idle past the cutoff", [](Worker&) {}, true},
        {"working", [](Worker& w) { w.status = WorkerStatus::working; }, false},
        {"a current task", [](Worker& w) { w.currentTaskID = TaskID::random(); }, false},
        {"finished", [](Worker& w) { w.setFinished(true); }, false},
        {"never heard from", [](Worker& w) { w.lastEventAt.reset(); }, false},
        {"last event exactly at the cutoff",
         [this](Worker& w) { w.lastEventAt = Date::fromUnixSeconds(clock.now().unixSeconds() - 300); }, false},
        {"a cloud server", [](Worker& w) { w.setBackend(u"remote:cloud"_s); }, false},
        {"a native worker", [](Worker& w) { w.setBackend(std::nullopt); }, false},
        {"an approval waits for the user", [this](Worker& w) {
             approvals->pending = {pendingFor(w.id)};
         }, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        approvals->pending.clear();
        // An approval of another worker holds nobody back.
        approvals->pending.append(pendingFor(WorkerID::random()));
        Worker worker = idleWorker(u"w"_s + QString::number(++index), u"sandbox:local"_s);
        // The change comes before the worker is listed, so the sweep sees it in its altered state.
        // It also comes after the approvals are reset, because the last row replaces that list
        // with a request of its own worker.
        c.change(worker);
        list(worker);

        const QStringList runs = sweep();

        const QString box = worker.containerName();
        EXPECT_EQ(runs, c.parked ? QStringList{u"run container stop "_s + box} : QStringList{});
        EXPECT_EQ(sandbox().parkedContainers().contains(box), c.parked);
        // Parked once: a second pass leaves it be.
        EXPECT_EQ(sweep(), QStringList{});
        // Takes the worker out of the registry and brings the fleet in line, so that the sweeps of
        // the next case have only their own worker to consider.
        hub->stores().registry()->removeWorker(worker.id);
        runWithin(hub->fleet().syncRegistry(false));
    }
}

TEST_F(IdleParkTest, withoutAUsableTimeToLiveOrPrimaryEngineNothingIsStopped)
{
    // This one worker, idle for 600 seconds, serves the whole test. That it is stopped at the end
    // shows that it was eligible once the setting and both engines were in place.
    list(idleWorker(u"Docked"_s, u"docker:local"_s));
    sandbox().setContainerEngine(kApple);
    // The empty string stands for a missing setting and removes the key. The others are stored as
    // text: zero, a negative number, a word, and two values that parse as doubles but are not
    // finite.
    for (const QString& setting : {QString(), u"0"_s, u"-30"_s, u"soon"_s, u"nan"_s, u"inf"_s}) {
        SCOPED_TRACE(setting.toStdString());
        if (setting.isEmpty())
            defaults->remove(kContainerIdleTTLKey.toString());
        else
            defaults->setString(kContainerIdleTTLKey.toString(), setting);
        EXPECT_EQ(sweep(), QStringList{});
    }
    defaults->setDouble(kContainerIdleTTLKey.toString(), 60);
    // The primary engine must be known, even for a worker the Docker engine runs.
    sandbox().setContainerEngine(std::nullopt);
    sandbox().setDockerEngine(kDocker);
    EXPECT_EQ(sweep(), QStringList{});
    // A primary engine whose kind is known but which has no program path does not count as known
    // either.
    sandbox().setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, std::nullopt});
    EXPECT_EQ(sweep(), QStringList{});
    // With both known, a Docker worker goes through the Docker engine.
    sandbox().setContainerEngine(kApple);
    EXPECT_EQ(sweep(), QStringList{u"run docker stop Docked-box"_s});
}

TEST_F(IdleParkTest, aFailingStopUnparksAndAFailingWakeStaysParked)
{
    sandbox().setContainerEngine(kApple);
    defaults->setDouble(kContainerIdleTTLKey.toString(), 60);
    const Worker worker = idleWorker(u"Stubborn"_s, u"sandbox:local"_s);
    list(worker);
    // Makes the engine commands fail while they are still recorded, so the test can tell a failed
    // stop from one never tried.
    engines.exitCode = 1;
    RuntimeLogCapture log;
    EXPECT_EQ(sweep(), QStringList{u"run container stop Stubborn-box"_s});
    // The name must not stay in the parked set after a failed stop, as the container may still be
    // running and a later sweep would pass it over.
    EXPECT_FALSE(sandbox().parkedContainers().contains(u"Stubborn-box"_s));
    EXPECT_EQ(log.lines.filter(u"critical idle-park: stop failed for Stubborn-box: "_s).size(), 1);

    // Parked by hand, since the failed stop left the name out and a wake does nothing for a worker
    // that is not parked.
    sandbox().addParkedContainer(u"Stubborn-box"_s);
    calls->clear();
    // The clock stands still here, so the call can only return because a failed start skips the
    // wait that follows a successful one.
    runWithin(sandbox().wakeIfParked(worker.id));
    EXPECT_EQ(*calls, QStringList{u"run container start Stubborn-box"_s});
    // Still parked, so the next wake tries the start again instead of taking the container to be
    // up.
    EXPECT_TRUE(sandbox().parkedContainers().contains(u"Stubborn-box"_s));
    EXPECT_EQ(log.lines.filter(u"critical idle-park: wake failed for Stubborn-box: "_s).size(), 1);
}

TEST_F(IdleParkTest, aWakeWaitsTwoSecondsAndAnUnparkedWorkerIsNotWaitedFor)
{
    sandbox().setContainerEngine(kApple);
    const Worker worker = idleWorker(u"Sleeper"_s, u"sandbox:local"_s);
    list(worker);

    // Not parked: nothing runs and nothing waits on the clock, which does not move here.
    calls->clear();
    // Ready straight after the call, before the event loop has run: the unparked path must finish
    // without suspending, or each call to a running worker would be held up.
    QCoro::Task<void> unparked = sandbox().wakeIfParked(worker.id);
    EXPECT_TRUE(unparked.isReady());
    EXPECT_EQ(calls->filter(u"run "_s), QStringList{});

    sandbox().addParkedContainer(u"Sleeper-box"_s);
    QCoro::Task<void> wake = sandbox().wakeIfParked(worker.id);
    // The name leaves the parked set as soon as the start has succeeded, before the wait is over,
    // so this marks the point from which the two seconds are measured.
    ASSERT_TRUE(waitUntil([&] { return !sandbox().parkedContainers().contains(u"Sleeper-box"_s); }));
    EXPECT_EQ(calls->filter(u"run "_s), QStringList{u"run container start Sleeper-box"_s});
    QTest::qWait(20);
    EXPECT_FALSE(wake.isReady());
    // 1900 ms must not be enough, and the next 100 complete the 2000. The short real waits let the
    // task run, so a wake that ended early would show.
    clock.advance(std::chrono::milliseconds(1900));
    QTest::qWait(20);
    EXPECT_FALSE(wake.isReady());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(waitUntil([&] { return wake.isReady(); }));
}

// --- A real container.

class PodmanIdleParkTest : public PodmanRuntimeTest {
protected:

    // Asks Podman itself rather than the service, so the parked set is checked against the
    // container's real state. The output ends in a line break, which is trimmed before the
    // comparison.
    [[nodiscard]] QString state(const QString& name) const
    {
        return podmanOutput({u"inspect"_s, u"--format"_s, u"{{.State.Status}}"_s, name}).second.trimmed();
    }
};

TEST_F(PodmanIdleParkTest, anIdleContainerIsParkedAndWokenAgain)
{
    const QString container = m_run + u"-idle"_s;
    ASSERT_EQ(podman({u"run"_s, u"-d"_s, u"--name"_s, container, m_image}, 60000).first, 0);
    SandboxService& sandbox = hub->sandbox();
    // Podman takes the same commands as Docker, so it is passed as the program of a Docker engine.
    // No separate Docker engine is set: the primary one serves the `docker:local` worker.
    sandbox.setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, m_podman});
    defaults->setDouble(kContainerIdleTTLKey.toString(), 120);
    Worker worker = workerWith(u"Idler"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, container}});
    // One second past the time to live of 120, the smallest whole step that the strict cutoff lets
    // through.
    worker.lastEventAt = Date::fromUnixSeconds(clock.now().unixSeconds() - 121);
    list(worker);

    runWithin(sandbox.sweepIdleContainers(), std::chrono::seconds(60));
    EXPECT_EQ(state(container), u"exited"_s);
    EXPECT_TRUE(sandbox.parkedContainers().contains(container));

    // Held rather than awaited, because the wake ends only when the manual clock moves. The start
    // of the container itself takes real time, hence the long limit on the next line.
    QCoro::Task<void> wake = sandbox.wakeIfParked(worker.id);
    ASSERT_TRUE(waitUntil([&] { return !sandbox.parkedContainers().contains(container); }, 60000));
    EXPECT_EQ(state(container), u"running"_s);
    EXPECT_FALSE(wake.isReady());
    // Uses the service's own constant, so this test follows if the length of the wait changes.
    clock.advance(SandboxService::kWakeSettle);
    EXPECT_TRUE(waitUntil([&] { return wake.isReady(); }));
}

} // namespace
} // namespace quillmar::runtime::tests
