// The runtime health watchdog: readings kept in the attachments, a turn into crashed reported
// once (status line and error event), a probe that does not answer bounded, the loop of the
// start-up reaching it and idle-park, and real agents whose processes die.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// An attached runtime whose readings the test lists; past the list it reads the last one.
// One that `hangs` answers only when released.
class ScriptedHealth final : public StubAgent {
public:
    // The list must not be empty: `health()` evaluates `readings.last()` on each answered probe,
    // even when the index is still in range.
    explicit ScriptedHealth(QList<RuntimeHealth> readings) : StubAgent(u"Scripted Agent"_s), readings(std::move(readings)) {}
    // Counts the call before anything else, so a test can see that a probe has begun even while it
    // hangs. The count is one-based: with {healthy, crashed}, the first two calls read indexes 0
    // and 1, and the third asks for index 2, past the end, and gets crashed again.
    QCoro::Task<RuntimeHealth> health() override
    {
        ++probes;
        if (hangs) {
            try {
                // The hour runs on the system clock, so moving the fixture's manual clock never
                // ends this wait; cancelling `release` does. The exception that a cancelled wait
                // throws is swallowed here, so the coroutine still ends with a value.
                co_await async::sleepFor(SystemClock::shared(), std::chrono::hours(1), release.token());
            } catch (const std::exception&) {
            }
            co_return RuntimeHealth::unknown;
        }
        co_return readings.value(probes - 1, readings.last());
    }

    QList<RuntimeHealth> readings{RuntimeHealth::healthy};
    bool hangs = false;
    int probes = 0;
    async::CancellationSource release;
};

class HealthWatchdogTest : public ::testing::Test, protected RemovalFixture {
protected:
    // Ends the probes that still hang, then runs the event loop for a moment so that their
    // coroutines can finish while the adapters and the fixture still exist.
    void TearDown() override
    {
        for (const auto& adapter : std::as_const(scripted))
            adapter->release.cancel();
        QTest::qWait(20);
    }

    // Puts the adapter straight into the fleet's attachments as running, without starting it or
    // listing a worker. The random id returned is the key by which the other helpers find its
    // attachment and its events.
    WorkerID attach(std::shared_ptr<IAgentAdapter> adapter)
    {
        const WorkerID worker = WorkerID::random();
        hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker, AttachedRuntime{.adapter = std::move(adapter), .lifecycle = RuntimeLifecycle::running});
        });
        return worker;
    }
    // Keeps a second owner in `scripted`, so that `TearDown()` can still release an adapter whose
    // attachment a test has removed.
    std::shared_ptr<ScriptedHealth> scriptedAgent(QList<RuntimeHealth> readings)
    {
        auto adapter = std::make_shared<ScriptedHealth>(std::move(readings));
        scripted.append(adapter);
        return adapter;
    }
    // Returns a snapshot by value, so it has to be asked for again after each pass. An id that is
    // not attached gives a default attachment.
    [[nodiscard]] AttachedRuntime attachment(const WorkerID& worker) const { return hub->fleet().adapters().value(worker); }
    [[nodiscard]] qsizetype crashEvents(const WorkerID& worker) const { return storedKinds(worker).count(u"error"_s); }
    // Drives one whole pass without moving the manual clock. A pass that had to wait for that
    // clock would not end within the limit.
    void scan() { runWithin(supervision().watchRuntimeHealth(), std::chrono::seconds(30)); }

    QList<std::shared_ptr<ScriptedHealth>> scripted;
};

TEST_F(HealthWatchdogTest, aTurnIntoCrashedIsReportedOncePerTurn)
{
    using H = RuntimeHealth;
    // `reports` counts the turns into crashed over three passes, and `lifecycle` is what the
    // attachment holds after the last one.
    struct Case {
        const char* name;
        QList<RuntimeHealth> readings;
        qsizetype reports;
        RuntimeLifecycle lifecycle;
    };
    // In the second row the idle reading between two crashes makes the later one a new turn, hence
    // two reports. In the third row the last reading is healthy but the lifecycle stays crashed: a
    // better reading does not set it back.
    const QList<Case> cases{
        {"healthy, crashed, crashed", {H::healthy, H::crashed, H::crashed}, 1, RuntimeLifecycle::crashed},
        {"crashed, idle, crashed", {H::crashed, H::idle, H::crashed}, 2, RuntimeLifecycle::crashed},
        {"crashed, then healthy again", {H::crashed, H::healthy, H::healthy}, 1, RuntimeLifecycle::crashed},
        {"never crashed", {H::busy, H::idle, H::offline}, 0, RuntimeLifecycle::running},
    };
    ASSERT_TRUE(startHub());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends in the same crash line, so one left from the case before would make this
        // case's line no change and the spy would miss it. The reset comes before the spy is made,
        // so it is not counted itself.
        hub->status().setStatusMessage(std::nullopt);
        const WorkerID worker = attach(scriptedAgent(c.readings));
        QSignalSpy lines(&hub->status(), &StatusService::statusMessageChanged);

        // Three passes use up the three readings of each row, so the last pass reads
        // `readings.last()`.
        for (int pass = 0; pass < 3; ++pass)
            scan();

        EXPECT_EQ(attachment(worker).lastHealth, c.readings.last());
        EXPECT_EQ(attachment(worker).lifecycle, c.lifecycle);
        // The stored events are polled, since a report may reach the store after the pass has
        // ended.
        EXPECT_TRUE(waitUntil([&] { return crashEvents(worker) == c.reports; })) << crashEvents(worker);
        // The same line set twice notifies once.
        EXPECT_EQ(lines.size(), c.reports == 0 ? 0 : 1);
        if (c.reports > 0) {
            EXPECT_EQ(hub->status().statusMessage(), u"Scripted Agent runtime crashed"_s);
        }
        // Left attached, this adapter would be probed again by the passes of the next case.
        hub->fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.remove(worker); });
    }
}

TEST_F(HealthWatchdogTest, aProbeThatDoesNotAnswerReadsUnknownAfterFiveSecondsAndTheNextIsStillProbed)
{
    ASSERT_TRUE(startHub());
    const auto hung = scriptedAgent({RuntimeHealth::healthy});
    hung->hangs = true;
    const WorkerID silent = attach(hung);
    // A real command job, running.
    const QString tree = gitWorkTree();
    // The job is the second attachment in the pass: its busy reading shows that a silent neighbour
    // does not keep it from being probed.
    const auto id = launch(sleepingJob(), {.name = u"Sleeper"_s, .folder = tree});
    ASSERT_TRUE(id);
    ASSERT_GT(waitForGroup(tree), 0);
    RuntimeLogCapture log;

    // The task is held rather than awaited, so that the test can move the clock while the pass is
    // under way.
    QCoro::Task<void> pass = supervision().watchRuntimeHealth();
    ASSERT_TRUE(waitUntil([&] { return hung->probes == 1; }));
    // Gives the pass time to set its time limit before the clock moves; a limit set after the
    // advance would count from the later time.
    QTest::qWait(20);
    EXPECT_FALSE(pass.isReady());
    // Brackets the limit: at 4900 ms the pass must still be waiting, and the next 100 ms bring it
    // to exactly 5000.
    clock.advance(std::chrono::milliseconds(4900));
    QTest::qWait(20);
    EXPECT_FALSE(pass.isReady());
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitUntil([&] { return pass.isReady(); }));

    EXPECT_EQ(attachment(silent).lastHealth, RuntimeHealth::unknown);
    EXPECT_EQ(attachment(*id).lastHealth, RuntimeHealth::busy);
    EXPECT_EQ(log.lines.filter(u"health: the probe of worker "_s + silent.description()).size(), 1);

    // Still unanswered at the next scan: it reads unknown at once, with no second probe.
    scan();
    EXPECT_EQ(hung->probes, 1);
    EXPECT_EQ(attachment(silent).lastHealth, RuntimeHealth::unknown);
}

TEST_F(HealthWatchdogTest, theStartUpLoopsReachTheWatchdogAndTheIdleParkSweep)
{
    // The fixture's hook is copied into the closure because the assignment replaces it; calling
    // `adjustEnvironment` from inside would call this lambda again without end. It runs first, so
    // the null set after it is what stands.
    adjustEnvironment = [removal = adjustEnvironment](Environment& environment) {
        removal(environment);
        environment.startup.owners.upkeep = nullptr;
    };
    ASSERT_TRUE(startHub());
    const auto adapter = scriptedAgent({RuntimeHealth::healthy});
    const WorkerID worker = attach(adapter);
    SandboxService& sandbox = hub->sandbox();
    sandbox.setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::appleContainer,
                                                             u"/usr/local/bin/container"_s});
    defaults->setDouble(kContainerIdleTTLKey.toString(), 60);
    // No container name is given, so the worker's own name is what appears in the parked set and
    // in the stop command.
    Worker idle = workerWith(u"Idler"_s, {{u"backend"_s, u"sandbox:local"_s}});
    idle.lastEventAt = clock.now();
    list(idle);

    // The test never calls the watchdog or the sweep itself: moving the clock is all that sets
    // them off. The first probe is due after 30 seconds.
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(waitUntil([&] { return adapter->probes == 1; }));
    EXPECT_EQ(attachment(worker).lastHealth, RuntimeHealth::healthy);
    // Brings the total to 300 seconds since the worker's last event, well past its time to live of
    // 60, by which time a sweep must have run.
    clock.advance(std::chrono::seconds(270));
    ASSERT_TRUE(waitUntil([&] { return sandbox.parkedContainers().contains(u"Idler"_s); }));
    EXPECT_TRUE(calls->contains(u"run container stop Idler"_s));
}

// --- A real claude, its process group killed.

class ClaudeHealthTest : public ::testing::Test, protected RemovalFixture {
protected:
    // The server starts before the run is built on it. The hook is only changed here, and the test
    // starts the hub afterwards.
    void SetUp() override
    {
        server.start();
        run.emplace(quillmar::testing::AgentProgram::claude, server);
        adjustEnvironment = [removal = adjustEnvironment](Environment& environment) {
            removal(environment);
            environment.startup.owners.upkeep = nullptr;
        };
    }

    // Declared before `run`, so it is destroyed after it: members go in reverse order.
    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> run;
};

TEST_F(ClaudeHealthTest, aKilledClaudeIsReportedWithinOnePeriod)
{
    ASSERT_TRUE(startHub());
    const auto claude = claude::ClaudeCodeAdapter::create(
        quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude), SystemClock::shared());
    // Set before `start()`, so that the process is launched with the run's environment.
    claude->setExtraEnvironment(quillmar::tests::environmentMap(run->environment()));
    const Worker worker = makeWorker(u"Writer"_s);
    runWithin(claude->start(worker, run->workFolder()), std::chrono::seconds(30));
    // Attached without its pump, which would take the attachment down as the stream ends:
    // the watchdog is what reports a runtime that died without a last word.
    hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(worker.id, AttachedRuntime{.adapter = std::make_shared<AttachedAgent>(claude),
                                                   .lifecycle = RuntimeLifecycle::running});
    });
    QSet<qint64> groups;
    // The condition assigns `groups` on each poll, so the set holds what the last successful look
    // found.
    ASSERT_TRUE(waitUntil([&] { return !(groups = groupsWorkingIn(run->workFolder())).isEmpty(); }, 30000));
    // A negative pid signals the whole process group, so children of the agent die with it, and
    // SIGKILL cannot be caught.
    for (const qint64 group : std::as_const(groups))
        ::kill(pid_t(-group), SIGKILL);
    // The adapter must have noticed the death before the clock moves. Only one period is advanced,
    // so a pass that still read a live agent would not be followed by another.
    ASSERT_TRUE(waitUntil([&] { return runWithin(claude->health()) == RuntimeHealth::crashed; }, 30000));

    clock.advance(std::chrono::seconds(30));

    ASSERT_TRUE(waitUntil([&] { return hub->fleet().adapters().value(worker.id).lifecycle == RuntimeLifecycle::crashed; }));
    EXPECT_EQ(hub->status().statusMessage(), u"Claude Code runtime crashed"_s);
    EXPECT_TRUE(waitUntil([&] { return storedKinds(worker.id).contains(u"error"_s); }));
}

} // namespace
} // namespace quillmar::runtime::tests
