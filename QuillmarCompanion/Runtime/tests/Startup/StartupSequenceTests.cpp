/*
 * Runs a composed runtime's start-up over fakes that log their calls, then checks the log, the
 * status shown and the files left on disk. A test sets the fixture's defaults, failures or held
 * step first, because composeStartup builds the hub from them, and then starts the hub and
 * compares the log with kFullOrder or a prefix of it. The start-up and its probes end at two
 * separate points, so tests that look between them tell startAndSettle not to wait for the probes.
 * Sleeps run on a manual clock, which a test moves itself or leaves to a ClockDriver. The
 * listen-port tests swap the fake server for a real loopback listener, and the last test drives
 * that listener alone.
 */
#include "QuillmarCompanion/Runtime/Startup/PlaceholderSessionServer.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "StartupFixture.h"
#include "ThreadCount.h"
#include "support/RecordingStartupUpkeep.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runTask;
using quillmar::tests::runWithin;
using std::chrono::milliseconds;

// The log of a start-up with the fixture's defaults, each entry a call with its arguments. Opening
// the stores leaves no entry of its own: it falls between "runtimeStatus" and
// "createWorkflowProjector", which is why a store failure ends the log at "runtimeStatus". Steps
// that depend on a setting or a fact, such as "enableBrowserCapture" or "startContainerEngine",
// are absent here. A new, moved or renamed step must be changed in this list, since most tests
// compare against it whole or in part.
const QStringList kFullOrder{
    QStringLiteral("installHooks"),
    QStringLiteral("restoreTrustedPeers"),
    QStringLiteral("giveFailureDiagnosis"),
    QStringLiteral("runtimeStatus"),
    QStringLiteral("createWorkflowProjector"),
    QStringLiteral("setUpSkillPacks"),
    QStringLiteral("createUsageLedger usage-runs.json 1000"),
    QStringLiteral("reconcilePendingApprovals"),
    QStringLiteral("createVoiceRouter"),
    QStringLiteral("loadTransportIdentity Quillmar"),
    QStringLiteral("server start 0"),
    QStringLiteral("runScheduleLoop 1"),
    QStringLiteral("startSignalIngress"),
    QStringLiteral("signalIngressToken"),
    QStringLiteral("recoverSessions"),
    QStringLiteral("reattachTerminalWorkers"),
    QStringLiteral("sweepSessionWorkspaces"),
    QStringLiteral("rebuildSurfacedLedger"),
    QStringLiteral("rescanOwnedOutboxes"),
    QStringLiteral("startRelayUplink"),
    QStringLiteral("restorePolicy"),
    // Audit retention and workspace reclamation make their first pass at once.
    QStringLiteral("loop 2"),
    QStringLiteral("loop 3"),
    QStringLiteral("sweepStagedSSHKeys"),
    QStringLiteral("startApprovalGateway"),
    QStringLiteral("startIngestGateway"),
    QStringLiteral("startEgressProxy"),
    QStringLiteral("startTagGateway"),
    // The probes, launched as the start-up ends.
    QStringLiteral("discover 0"),
    QStringLiteral("discover 1"),
    QStringLiteral("discover 2"),
    QStringLiteral("discover 3"),
    QStringLiteral("discover 4"),
    QStringLiteral("discover 5"),
    QStringLiteral("discover 6"),
    QStringLiteral("discover 7"),
    QStringLiteral("discover 8"),
    QStringLiteral("redetectContainerEngines"),
    // The janitors once the engines are known.
    QStringLiteral("runContainerJanitors"),
    QStringLiteral("givePackHealthEngine none"),
    QStringLiteral("probeScreenTool"),
    QStringLiteral("configureAutomation ttl 3600"),
};

// The log up to and including `call`.
QStringList upTo(const QString& call)
{
    // The entry must match in full, arguments included. "runtimeStatus" is at index 3, so mid(0,
    // 4) gives the first four calls. An unknown entry gives index -1 and so an empty list, which
    // makes the comparison with a real log fail.
    return kFullOrder.mid(0, kFullOrder.indexOf(call) + 1);
}

// The plain successful run: a single change to running, the port written back, both database files
// made and the transport identity dropped at the end.
TEST(StartupSequence, runsEveryStepInOrderOnceAndEndsRunning)
{
    StartupFixture fixture;
    const auto hub = fixture.composeStartup();
    // The spy is made before the start, so the first change to running is counted too.
    QSignalSpy runningChanges(hub.get(), &CompanionRuntime::isRunningChanged);

    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    // A second start on a runtime that already runs must add nothing: the log below still holds
    // each step once and the running state has changed only once.
    hub->start();

    EXPECT_EQ(*fixture.calls, kFullOrder);
    EXPECT_TRUE(hub->isRunning());
    EXPECT_EQ(runningChanges.count(), 1);
    EXPECT_EQ(hub->statusText(), QStringLiteral("Listening on port 51000"));
    EXPECT_EQ(hub->statusMessage(), std::nullopt);
    // No port was saved, so the log shows a start on port 0; the port the server then reports is
    // stored for the next run.
    EXPECT_EQ(fixture.defaults->intValue(QStringLiteral("companion.listenPort"), -1), 51000);
    StartupService& startup = hub->startup();
    EXPECT_TRUE(startup.computerUseReachable());
    EXPECT_EQ(startup.peekabooReadiness(), computeruse::PeekabooHost::Readiness::notInstalled());
    EXPECT_EQ(startup.discoveredAgent(StartupAgent::kimi)->executablePath, QStringLiteral("/usr/bin/kimi"));
    EXPECT_EQ(startup.discoveredAgent(StartupAgent::dsh), std::nullopt);
    EXPECT_FALSE(startup.hasTransportIdentity()) << "the start-up lets the identity go at its end";
    EXPECT_TRUE(hub->stores().store() && hub->stores().bus() && hub->stores().registry() && hub->stores().sessions());
    EXPECT_TRUE(hub->stores().sessions()->persistence().persistent);
    EXPECT_TRUE(QFile::exists(fixture.dataFolder() + u"/quillmar.sqlite"));
    EXPECT_TRUE(QFile::exists(fixture.dataFolder() + u"/sessions.sqlite"));
    // The virtual machine probe goes out over HTTP and leaves no entry in the call log, so its
    // request is counted at the scripted service instead.
    EXPECT_EQ(fixture.vmService.requests().size(), 1);
}

// A held call is logged first and then waits until the hold is cleared, so the log shows exactly
// how far the others got meanwhile. Holding a launched task lets the log run to its end; holding
// an awaited step stops the log at that step.
TEST(StartupSequence, awaitedStepsHoldTheNextStepLaunchedTasksDoNot)
{
    // The hold has to name the call before the start-up reaches it, so it is set ahead of
    // composing and starting.
    StartupFixture fixture;
    *fixture.owners->hold = QStringLiteral("runContainerJanitors");
    const auto hub = fixture.composeStartup();
    // Neither the start-up nor the probes' other steps wait for the janitors: only the probes'
    // end does.
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub, std::chrono::seconds(10), false));
    ASSERT_TRUE(fixture.waitForCall(kFullOrder.last()));
    EXPECT_EQ(*fixture.calls, kFullOrder) << "the janitor pass is launched, not awaited";
    EXPECT_TRUE(hub->startup().probesRunning());
    fixture.owners->hold->clear();
    ASSERT_TRUE(StartupFixture::probesSettle(*hub));

    StartupFixture held;
    *held.owners->hold = QStringLiteral("reattachTerminalWorkers");
    const auto second = held.composeStartup();
    // Made before the start, so the spy is already connected whenever the end is told.
    QSignalSpy ended(&second->startup(), &StartupService::startupEnded);
    second->start();
    ASSERT_TRUE(held.waitForCall(QStringLiteral("reattachTerminalWorkers")));
    // The held step is itself the last entry, and nothing from "sweepSessionWorkspaces" on may
    // appear while it waits.
    EXPECT_EQ(*held.calls, upTo(QStringLiteral("reattachTerminalWorkers")));
    EXPECT_TRUE(second->startup().startupRunning());
    held.owners->hold->clear();
    // QSignalSpy::wait succeeds only for a signal that arrives during the wait. Clearing the hold
    // does not turn the event loop, so the end is still to come when the wait begins.
    ASSERT_TRUE(ended.wait(5000));
    ASSERT_TRUE(StartupFixture::probesSettle(*second));
    EXPECT_EQ(*held.calls, kFullOrder);
}

// The agent searches run one after another, so holding "discover 1" keeps back "discover 2" and
// everything behind it, while the runtime already counts as running and shows its port.
TEST(StartupSequence, theStartUpEndsWithoutWaitingForItsProbesAndTheStopEndsThem)
{
    StartupFixture fixture;
    *fixture.owners->hold = QStringLiteral("discover 1");
    const auto hub = fixture.composeStartup();
    StartupService& startup = hub->startup();
    // Connected before the start, so that changes from the first searches are counted as well.
    QSignalSpy agents(&startup, &StartupService::discoveredAgentsChanged);
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub, std::chrono::seconds(10), false));
    // "discover 0" has finished and "discover 1" is out: the end of the start-up did not wait for
    // either the held search or the ones after it.
    EXPECT_EQ(*fixture.calls, upTo(QStringLiteral("discover 1")));
    EXPECT_TRUE(hub->isRunning());
    EXPECT_EQ(hub->statusText(), QStringLiteral("Listening on port 51000"));
    EXPECT_TRUE(startup.probesRunning());

    // Results are applied as they come; the rest waits for the held probe.
    fixture.owners->hold->clear();
    ASSERT_TRUE(StartupFixture::probesSettle(*hub));
    EXPECT_EQ(*fixture.calls, kFullOrder);
    EXPECT_TRUE(startup.discoveredAgent(StartupAgent::kimi));
    EXPECT_GE(agents.count(), 1);

    // A stop while a probe is out ends the probes after it, and the stop stays clean.
    StartupFixture stopped;
    *stopped.owners->hold = QStringLiteral("discover 1");
    const auto second = stopped.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*second, std::chrono::seconds(10), false));
    // The stop is asked for while "discover 1" is still held, so it is in place by the time that
    // search gets its answer. The search already out may finish; the next one must not begin. Were
    // the hold cleared and the probes left to run first, the two checks on later calls would prove
    // nothing.
    auto stopping = second->startup().shutDown();
    stopped.owners->hold->clear();
    EXPECT_EQ(runWithin(std::move(stopping)), 0);
    EXPECT_FALSE(second->startup().probesRunning());
    EXPECT_FALSE(stopped.calls->contains(QStringLiteral("discover 2")));
    EXPECT_FALSE(stopped.calls->contains(QStringLiteral("configureAutomation ttl 3600")));
    EXPECT_EQ(second->statusText(), QStringLiteral("Stopped"));
}

// The probes' first search, which starts another program, comes after the end is told (the
// headless program prints its ready line there); a stop asked for as the end is told runs none.
TEST(StartupSequence, theProbesBeginOnceTheEndIsToldAndAStopThenRunsNone)
{
    StartupFixture fixture;
    const auto hub = fixture.composeStartup();
    QStringList callsAtEnd;
    bool probingAtEnd = false;
    // The handler runs inside the emission of startupEnded, so the copy of the log is what had
    // been called at that very moment, before any later turn of the event loop could add a search.
    QObject::connect(&hub->startup(), &StartupService::startupEnded, hub.get(), [&] {
        callsAtEnd = *fixture.calls;
        probingAtEnd = hub->startup().probesRunning();
    });
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    // "startTagGateway" is the last step of the start-up proper; "discover 0" comes right after it
    // in the full order and must not be there yet.
    EXPECT_EQ(callsAtEnd, upTo(QStringLiteral("startTagGateway")));
    EXPECT_TRUE(probingAtEnd) << "the probes count as running from the end on";
    EXPECT_EQ(*fixture.calls, kFullOrder);

    StartupFixture stopped;
    const auto second = stopped.composeStartup();
    QSignalSpy probed(&second->startup(), &StartupService::probesEnded);
    // The stop is requested from within the signal, which is the last moment before the probes
    // would begin.
    QObject::connect(&second->startup(), &StartupService::startupEnded, second.get(),
                     [&] { second->startup().requestStop(); });
    ASSERT_TRUE(StartupFixture::startAndSettle(*second, std::chrono::seconds(10), false));
    // The end of the probes is told once even though none ran, so code that waits for that signal
    // is not left waiting.
    EXPECT_EQ(probed.count(), 1);
    EXPECT_FALSE(second->startup().probesRunning());
    // A launched probe would have made its first search before the end's signal returned.
    EXPECT_EQ(*stopped.calls, upTo(QStringLiteral("startTagGateway")));
}

// Two ways to break off in the middle of an awaited step: a request to stop, after which the end
// is still told, and the destruction of the runtime, after which the waiting step may resume but
// must start nothing more.
TEST(StartupSequence, stopRequestEndsAfterTheCurrentStepAndAGoneRuntimeEndsItQuietly)
{
    {
        StartupFixture fixture;
        *fixture.owners->hold = QStringLiteral("reattachTerminalWorkers");
        const auto hub = fixture.composeStartup();
        QSignalSpy ended(&hub->startup(), &StartupService::startupEnded);
        hub->start();
        ASSERT_TRUE(fixture.waitForCall(QStringLiteral("reattachTerminalWorkers")));
        // Asked for while the step is held: the step is allowed to finish, the next one is not
        // started, and startupEnded still arrives.
        hub->startup().requestStop();
        fixture.owners->hold->clear();
        ASSERT_TRUE(ended.wait(5000));
        EXPECT_EQ(*fixture.calls, upTo(QStringLiteral("reattachTerminalWorkers")));
    }
    {
        StartupFixture fixture;
        *fixture.owners->hold = QStringLiteral("reattachTerminalWorkers");
        auto hub = fixture.composeStartup();
        hub->start();
        ASSERT_TRUE(fixture.waitForCall(QStringLiteral("reattachTerminalWorkers")));
        // The runtime goes while one of its steps is suspended. The fixture outlives it and keeps
        // the log and the fakes, so the step can still be let go and its effects read afterwards.
        hub.reset();
        fixture.owners->hold->clear();
        // No signal can be awaited here since its sender is gone, so the event loop is turned for
        // a short while to give a wrongly continued start-up the chance to log something.
        QTest::qWait(50);
        // The schedule loop was launched earlier, at "runScheduleLoop 1", and losing the runtime
        // cancels it. That entry is checked and taken off so that the rest can be compared with
        // the plain order.
        EXPECT_EQ(fixture.calls->last(), QStringLiteral("scheduleLoop 1 cancelled"));
        fixture.calls->removeLast();
        EXPECT_EQ(*fixture.calls, upTo(QStringLiteral("reattachTerminalWorkers")));
    }
}

// After a complete start-up the stop has to undo it in order: launched tasks first, then the
// listener, then the stores.
TEST(StartupSequence, shutDownEndsTheLaunchedTasksStopsTheListenerAndClosesTheStores)
{
    StartupFixture fixture;
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    // Emptied so that the log below holds the stop's own calls alone.
    fixture.calls->clear();

    EXPECT_EQ(runWithin(hub->startup().shutDown()), 0);

    EXPECT_EQ(*fixture.calls, (QStringList{QStringLiteral("scheduleLoop 1 cancelled"), QStringLiteral("server stop")}));
    EXPECT_EQ(hub->startup().launched().running(), 0);
    EXPECT_FALSE(hub->isRunning());
    EXPECT_EQ(hub->statusText(), QStringLiteral("Stopped"));
    EXPECT_EQ(hub->stores().registry(), nullptr);
    // Opening the same file again and checking its chain shows that the stop closed the event
    // store and left its records whole on disk.
    const eventstore::EventStore reopened =
        runWithin(eventstore::EventStore::open(fixture.dataFolder() + u"/quillmar.sqlite"));
    EXPECT_TRUE(runWithin(reopened.verifyChain()).isIntact());
    reopened.close();
}

// One way for the start-up to fail for good. arrange runs on the fixture before the hub is
// composed, so it can prepare the disk, the defaults or the fake server.
struct FatalCase {
    // Also becomes the suffix of the test's name, so it has to be unique among the cases and made
    // of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::function<void(StartupFixture&)> arrange;
    // Only the beginning of the message is compared, because the text after it can carry the
    // details of the underlying error.
    QString statusPrefix;
    // The last call of the log.
    QString lastCall;
    // Tells on which side of the store opening the failure lies. False means that the event store,
    // bus, registry and server are all absent at the end; true means that all four exist, since
    // they are made before the server is asked to listen.
    bool storesMade;

    // GoogleTest finds this through argument-dependent lookup and prints the case's name in
    // failure messages instead of the raw bytes of the struct.
    friend void PrintTo(const FatalCase& fatalCase, std::ostream* os) { *os << fatalCase.name; }
};

class StartupFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(StartupFatal, endsTheStartUpWithItsStatusAndNothingAfter)
{
    const FatalCase& fatalCase = GetParam();
    StartupFixture fixture;
    fatalCase.arrange(fixture);
    const auto hub = fixture.composeStartup();
    QSignalSpy messages(hub.get(), &CompanionRuntime::statusMessageChanged);
    QSignalSpy runningChanges(hub.get(), &CompanionRuntime::isRunningChanged);
    // Waiting for a port sleeps on the fixture's manual clock. The driver keeps that clock moving,
    // without which the case where no port ever appears would not get through its polls.
    ClockDriver driver(fixture.clock);

    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));

    ASSERT_TRUE(hub->statusMessage());
    EXPECT_TRUE(hub->statusMessage()->startsWith(fatalCase.statusPrefix)) << hub->statusMessage()->toStdString();
    EXPECT_EQ(messages.count(), 1);
    EXPECT_FALSE(hub->isRunning());
    // A successful start changes the running state once; here it is set at the start and taken
    // back at the failure, which makes two changes.
    EXPECT_EQ(runningChanges.count(), 2) << "true at start, false once at the failure";
    EXPECT_EQ(fixture.calls->last(), fatalCase.lastCall);
    // In the full order the schedule loop is the first call after the server's start, so its
    // absence shows that nothing behind the failure was begun.
    EXPECT_FALSE(fixture.calls->contains(QStringLiteral("runScheduleLoop 1")));
    EXPECT_EQ(hub->stores().store().has_value(), fatalCase.storesMade);
    EXPECT_EQ(hub->stores().bus() != nullptr, fatalCase.storesMade);
    EXPECT_EQ(hub->stores().registry() != nullptr, fatalCase.storesMade);
    EXPECT_EQ(hub->startup().server() != nullptr, fatalCase.storesMade);
}

// The first two cases fail while the event store is opened, the last two at the server.
// "noPortAtAll" differs from a start error: its start succeeds but no port is ever bound, so the
// server is stopped again and "server stop" ends the log.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFatal,
    ::testing::Values(
        FatalCase{"dataFolderBlockedByAFile",
                  [](StartupFixture& fixture) {
                      // Only the parent folder is made. A plain file then takes the path of the
                      // data folder itself, so that folder cannot be created.
                      QDir().mkpath(fixture.folder.filePath(QStringLiteral("support")));
                      QFile file(fixture.dataFolder());
                      // A failed ASSERT returns from this lambda only, not from the test, which
                      // then goes on and fails at its own checks.
                      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                  },
                  QStringLiteral("Failed to open event store: "), QStringLiteral("runtimeStatus"), false},
        FatalCase{"storeNotADatabase",
                  [](StartupFixture& fixture) {
                      QDir().mkpath(fixture.dataFolder());
                      QFile file(fixture.dataFolder() + u"/quillmar.sqlite");
                      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                      // SQLite accepts an empty file as a new database, so the file needs real
                      // content. The line is 32 bytes long and repeated 200 times, 6400 bytes in
                      // all, well past SQLite's 100-byte header.
                      file.write(QByteArray("these are notes, not a database\n").repeated(200));
                  },
                  QStringLiteral("Failed to open event store: "), QStringLiteral("runtimeStatus"), false},
        FatalCase{"serverStartErrorOnTheSavedPort",
                  [](StartupFixture& fixture) {
                      // The saved port shows up in the log as "server start 52000". An error from
                      // the start ends the start-up there: neither a try with port 0 nor a stop
                      // follows.
                      fixture.defaults->setInt(QStringLiteral("companion.listenPort"), 52000);
                      fixture.server->startFailure = QStringLiteral("The address is not available.");
                  },
                  QStringLiteral("Failed to start server: The address is not available."),
                  QStringLiteral("server start 52000"), true},
        FatalCase{"noPortAtAll", [](StartupFixture& fixture) { fixture.server->binds = false; },
                  QStringLiteral("Failed to bind a listening port"), QStringLiteral("server stop"), true}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST(StartupSequence, notADatabaseLeavesTheFileAsItWas)
{
    // Without a session store yet none is made; one the companion made before (opened beside
    // the event store, since it holds data) is closed again as it was and not taken.
    for (const bool sessionStoreBefore : {false, true}) {
        // Names the pass in any failure message, since both passes run the same checks.
        SCOPED_TRACE(sessionStoreBefore ? "a session store before" : "no session store before");
        StartupFixture fixture;
        QDir().mkpath(fixture.dataFolder());
        const QString sessionsPath = fixture.dataFolder() + u"/sessions.sqlite";
        // Makes a genuine session store and closes it again, so the start-up finds a file that
        // holds data.
        if (sessionStoreBefore)
            runTask(sessionstore::SessionStore::open(sessionsPath, QUuid::createUuid())).close();
        const QByteArray text("meeting notes\n");
        {
            // The inner scope closes the file, which writes its buffer out before the start-up
            // reads it.
            QFile file(fixture.dataFolder() + u"/quillmar.sqlite");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.repeated(400));
        }
        const auto hub = fixture.composeStartup();
        ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
        EXPECT_FALSE(hub->stores().sessions());
        QFile file(fixture.dataFolder() + u"/quillmar.sqlite");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: the failed opening must neither replace, extend nor remove a
        // file that belongs to something else.
        EXPECT_EQ(file.readAll(), text.repeated(400));
        EXPECT_EQ(QFile::exists(sessionsPath), sessionStoreBefore);
        if (sessionStoreBefore) {
            // Opening it once more shows that the store the start-up opened in passing was closed
            // again and is still readable.
            EXPECT_NO_THROW(runTask(sessionstore::SessionStore::open(sessionsPath, QUuid::createUuid())).close());
        }
    }
}

// The owners the start-up makes but does not use start their threads with their first use:
// the usage ledger's thread with its first question, each store's readers with the reads
// that find none free (the start-up's own reads of each store started one).
TEST(StartupSequence, lazilyStartedOwnersStartWithTheirFirstUse)
{
    StartupFixture fixture;
    // The runtime's own ledger, made at step 10.
    fixture.adjustEnvironment = [](Environment& environment) {
        // Without a ledger handed in, the runtime makes its own, and that one's thread is what is
        // counted below.
        environment.usageLedger = nullptr;
        environment.startup.owners.capture = nullptr;
    };
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    const std::optional<eventstore::EventStore>& store = hub->stores().store();
    const std::shared_ptr<sessions::SessionManager> sessions = hub->stores().sessions();
    ASSERT_TRUE(store);
    ASSERT_TRUE(sessions && sessions->store());
    const std::shared_ptr<IUsageLedger> ledger = hub->status().ports().usageLedger.shared();
    ASSERT_TRUE(ledger && ledger->hasLedger());
    // Threads are counted by name alone, with nothing that ties them to this hub, so a runtime
    // still alive from elsewhere in the process would change these numbers.
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("usage-ledger")), 0);
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("event-store reader")), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("session-store reader")), 1);

    // A read of each store before the ledger's first question and after it, one at a time:
    // the free reader answers each, and the ledger's thread starts with its question.
    EXPECT_TRUE(runWithin(store->loadWorkers()).isEmpty());
    EXPECT_TRUE(runWithin(sessions->store()->allSessions()).isEmpty());
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("usage-ledger")), 0);
    // The ledger is new and has nothing to sum up, so the answer is empty; what matters is that
    // asking brings up its thread.
    EXPECT_EQ(runWithin(ledger->rollupsBySolution()), UsageRollups{});
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("usage-ledger")), 1);
    EXPECT_TRUE(runWithin(store->loadWorkers()).isEmpty());
    EXPECT_TRUE(runWithin(sessions->store()->allSessions()).isEmpty());
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("event-store reader")), 1);
    EXPECT_EQ(quillmar::tests::threadsNamed(QStringLiteral("session-store reader")), 1);
}

// Unlike the event store, whose failure ends the start-up, a session store that cannot be opened
// is replaced by memory: every step still runs, and the loss is told in a storage warning and in
// the log.
TEST(StartupSequence, aSessionStoreThatCannotOpenIsReportedAndTheStartUpGoesOn)
{
    StartupFixture fixture;
    // A folder where the session store's file goes.
    QDir().mkpath(fixture.dataFolder() + u"/sessions.sqlite");
    // Capturing starts before the hub exists, so that no line of the start-up is missed.
    RuntimeLogCapture log;
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));

    EXPECT_EQ(*fixture.calls, kFullOrder);
    ASSERT_TRUE(hub->stores().sessions());
    const auto persistence = hub->stores().sessions()->persistence();
    EXPECT_FALSE(persistence.persistent);
    ASSERT_EQ(hub->status().storageWarnings().size(), 1);
    EXPECT_TRUE(hub->status().storageWarnings().first().startsWith(
        QStringLiteral("Sessions are kept in memory only and will not survive a restart: ")));
    // The log line ends with the same reason that the session manager reports, so both places name
    // one cause.
    EXPECT_TRUE(log.lines.contains(u"critical sessions: no session store, sessions are kept in memory only: "
                                   + persistence.reason));
}

TEST(StartupSequence, quicPortShapesTheStatusLineAndAMissingIdentityOnlyLogs)
{
    struct Case {
        std::optional<quint16> quic;
        std::optional<QString> status;
        std::optional<QString> infoLine;
    };
    // The fake server listens on TCP port 51000. The same number for QUIC gives the joint wording,
    // another number is named separately, and no QUIC port leaves the status message unset.
    const QList<Case> cases{
        {51000, QStringLiteral("Listening on 51000 (WebSocket + QUIC)"),
         QStringLiteral("info quic listener up on udp 51000 (tcp 51000)")},
        {51001, QStringLiteral("Listening on 51000; QUIC on udp 51001"),
         QStringLiteral("info quic listener up on udp 51001 (tcp 51000)")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& quicCase : cases) {
        StartupFixture fixture;
        fixture.server->quic = quicCase.quic;
        RuntimeLogCapture log;
        const auto hub = fixture.composeStartup();
        ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
        EXPECT_EQ(hub->statusMessage(), quicCase.status);
        if (quicCase.infoLine) {
            EXPECT_TRUE(log.lines.contains(*quicCase.infoLine));
        }
    }

    StartupFixture fixture;
    // The identity is still asked for, so its call stays in the log and the order does not change.
    // Failing to get one is written to the log and the runtime runs on.
    fixture.owners->identityFailure = QStringLiteral("The keychain is locked.");
    RuntimeLogCapture log;
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("critical no QUIC identity \u2014 LAN link is WebSocket only: The keychain is locked.")));
    EXPECT_EQ(*fixture.calls, kFullOrder);
    EXPECT_TRUE(hub->isRunning());
}

TEST(StartupSettings, listenPortAndApprovalTimeToLiveReadSafely)
{
    StartupFixture fixture;
    UserDefaults& defaults = *fixture.defaults;
    const QString port = QStringLiteral("companion.listenPort");
    // With nothing saved the answer is 0, which as a listen port leaves the choice to the system.
    EXPECT_EQ(StartupService::savedListenPort(defaults), 0);
    // Text and negative numbers count as no port. A number that is too large is clamped rather
    // than cut to 16 bits: 70000 becomes 65535, where a plain conversion would give 4464.
    for (const auto& [stored, read] : QList<std::pair<QVariant, quint16>>{
             {QStringLiteral("eight"), 0}, {-5, 0}, {70000, 65535}, {8080, 8080}}) {
        // The setter follows the type of the sample, so that text is really stored as text and
        // numbers as integers.
        if (stored.typeId() == QMetaType::QString)
            defaults.setString(port, stored.toString());
        else
            defaults.setInt(port, stored.toLongLong());
        EXPECT_EQ(StartupService::savedListenPort(defaults), read) << stored.toString().toStdString();
    }

    const QString ttl = QStringLiteral("companion.approvalTTLSeconds");
    EXPECT_EQ(StartupService::approvalTimeToLive(defaults), 3600);
    // Only a positive time is used. Zero, a negative value and, further down, text fall back to
    // 3600 seconds.
    for (const auto& [stored, read] : QList<std::pair<double, double>>{{0, 3600}, {-1, 3600}, {120, 120}}) {
        defaults.setDouble(ttl, stored);
        EXPECT_EQ(StartupService::approvalTimeToLive(defaults), read) << stored;
    }
    defaults.setString(ttl, QStringLiteral("soon"));
    EXPECT_EQ(StartupService::approvalTimeToLive(defaults), 3600);

    // The same setting is followed through a whole start-up: it has to arrive in the automation
    // step, which is the last call of the log.
    defaults.setDouble(ttl, 120);
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    EXPECT_EQ(fixture.calls->last(), QStringLiteral("configureAutomation ttl 120"));
}

TEST(StartupSequence, optionalStepsFollowTheirSettingsAndFacts)
{
    struct Case {
        bool sandboxesOn;
        std::optional<bool> engineRunning;
        bool startsEngine;
    };
    // The engine is started only when sandboxes are on and it is known to be stopped. An absent
    // answer does not count as stopped, and with sandboxes off even a stopped engine is left
    // alone.
    for (const Case& engineCase : QList<Case>{{true, std::nullopt, false}, {true, false, true}, {true, true, false},
                                              {false, false, false}}) {
        StartupFixture fixture;
        fixture.defaults->setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), engineCase.sandboxesOn);
        fixture.facts->engineRunning = engineCase.engineRunning;
        const auto hub = fixture.composeStartup();
        ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
        EXPECT_EQ(fixture.calls->contains(QStringLiteral("startContainerEngine")), engineCase.startsEngine);
    }

    StartupFixture fixture;
    fixture.defaults->setBool(QStringLiteral("companion.captureIngressEnabled"), true);
    fixture.defaults->setBool(QStringLiteral("companion.corrandelTerminals"), true);
    fixture.facts->engine = ContainerEngineStatus{ContainerEngineKind::docker, QStringLiteral("/usr/bin/docker")};
    fixture.owners->ingressToken = QStringLiteral("secret-token");
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    const QStringList& calls = *fixture.calls;
    // The optional call has to come directly after its neighbour, not just somewhere later. If
    // both were missing, the check would compare -1 with 0 and still fail.
    EXPECT_EQ(calls.indexOf(QStringLiteral("enableBrowserCapture")), calls.indexOf(QStringLiteral("runScheduleLoop 1")) + 1);
    EXPECT_EQ(calls.indexOf(QStringLiteral("startTerminalEventWatch")),
              calls.indexOf(QStringLiteral("reattachTerminalWorkers")) + 1);
    EXPECT_TRUE(calls.contains(QStringLiteral("givePackHealthEngine /usr/bin/docker")));
    // The environment joins the port and the token that the fake owners hand out; both are needed
    // for it to exist.
    EXPECT_EQ(hub->startup().terminalSignalEnv(), (TerminalSignalEnv{47001, QStringLiteral("secret-token")}));
    EXPECT_EQ(hub->startup().terminalSignalBinDir(), QStringLiteral("/bin-dir"));
}

TEST(StartupSequence, terminalSignalEndpointWithoutTokenOrPortLeavesTheEnvironmentAbsent)
{
    // Each pass takes away one half of the endpoint and keeps the other. Either gap alone is
    // enough to leave out the environment, the folder for it and the notify client.
    for (const bool withPort : {true, false}) {
        StartupFixture fixture;
        fixture.owners->ingressToken = withPort ? std::optional<QString>(QString()) : QStringLiteral("token");
        if (!withPort)
            fixture.owners->ingressPort.reset();
        const auto hub = fixture.composeStartup();
        ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
        EXPECT_EQ(hub->startup().terminalSignalEnv(), std::nullopt);
        EXPECT_EQ(hub->startup().terminalSignalBinDir(), std::nullopt);
        EXPECT_FALSE(fixture.calls->contains(QStringLiteral("installNotifyClient")));
        // The start-up has already called this once. Another call must not start the ingress
        // again, even though the first one ended without an endpoint.
        runTask(hub->startup().startTerminalSignalIngress());
        EXPECT_EQ(fixture.calls->count(QStringLiteral("startSignalIngress")), 1) << "started once";
    }
}

// The number in the log entries tells the runs of the loop apart: run 1 is cancelled, run 2 takes
// over and must stay alive.
TEST(StartupSequence, scheduleLoopRestartCancelsTheFirstAndClearsTheTick)
{
    StartupFixture fixture;
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    hub->status().setLastScheduleTickAt(fixture.clock.now());

    hub->startup().startScheduleLoop();
    // Deadlines, not a fixed pause: a loaded machine can take its time over the turns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.calls->contains(QStringLiteral("scheduleLoop 1 cancelled")); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.calls->contains(QStringLiteral("runScheduleLoop 2")); }, 5000));
    // A few more turns, so that a cancellation wrongly reaching the second run would have time to
    // show up in the log.
    QTest::qWait(20);

    // The tick was set for the first run. It is cleared so that its time is not taken for one of
    // the new run.
    EXPECT_EQ(hub->status().lastScheduleTickAt(), std::nullopt);
    EXPECT_FALSE(fixture.calls->contains(QStringLiteral("scheduleLoop 2 cancelled")));
}

TEST(StartupSequence, aFailedLoopPassIsLoggedAndTheLoopGoesOnWhileAnEndedLoopStays)
{
    StartupFixture fixture;
    // The health pass fails once and the retention pass ends its loop.
    const auto upkeep = std::make_shared<RecordingStartupUpkeep>();
    // The answer for every loop without an entry of its own below: run again after the next sleep.
    upkeep->otherwise = StartupLoopNext::again;
    upkeep->answers.insert(StartupLoop::auditRetention, StartupLoopNext::endForGood);
    upkeep->failingPass.insert(StartupLoop::runtimeHealthCheck, 1);
    // Takes the place of the fixture's own upkeep; the test keeps its pointer to read the pass
    // counts later.
    fixture.adjustEnvironment = [&](Environment& environment) { environment.startup.owners.upkeep = upkeep; };
    const auto hub = fixture.composeStartup();
    ASSERT_TRUE(StartupFixture::startAndSettle(*hub));
    EXPECT_EQ(upkeep->passes.value(StartupLoop::auditRetention), 1);
    EXPECT_EQ(upkeep->passes.value(StartupLoop::runtimeHealthCheck), 0) << "the health check sleeps first";

    // The health check sleeps 30 seconds between passes. The failed pass counts as the first, so
    // reaching 2 and 3 proves that the loop outlived it. Each pass is awaited before the clock
    // moves on, so that the loop is not asked to make up several periods at once.
    for (int period = 1; period <= 3; ++period) {
        fixture.clock.advance(std::chrono::seconds(30));
        ASSERT_TRUE(QTest::qWaitFor([&] { return upkeep->passes.value(StartupLoop::runtimeHealthCheck) == period; }, 5000))
            << "period " << period;
    }
    // 86400 seconds is a full day, far beyond the health check's period, yet the retention loop's
    // count must stay at the single pass that ended it.
    fixture.clock.advance(std::chrono::seconds(86400));
    QTest::qWait(30);
    EXPECT_EQ(upkeep->passes.value(StartupLoop::auditRetention), 1) << "an ended loop runs no further pass";
}

TEST(StartupSequence, virtualMachineProbeAnswersOnlyForSuccessWithinTwoSeconds)
{
    // In the first two cases this clock stands still, so the time limit cannot decide them: the
    // status code alone does, 204 for reachable and 500 for not.
    ManualClock clock;
    for (const auto& [reply, reachable] : QList<std::pair<quillmar::testing::ScriptedReply, bool>>{
             {quillmar::testing::ScriptedReply::text(204, {}), true},
             {quillmar::testing::ScriptedReply::text(500, "down"), false}}) {
        quillmar::testing::ScriptedHttpServer service;
        service.script("GET", "/lume/vms", reply);
        service.start();
        EXPECT_EQ(runWithin(StartupService::probeVirtualMachineService(service.url(QStringLiteral("/")), clock), milliseconds(5000)),
                  reachable);
    }

    quillmar::testing::ScriptedHttpServer silent;
    silent.script("GET", "/lume/vms", quillmar::testing::ScriptedReply::never());
    silent.start();
    auto probe = StartupService::probeVirtualMachineService(silent.url(QStringLiteral("/")), clock);
    // The clock is moved only after the request has arrived, so the probe is already waiting for
    // its answer when time begins to pass.
    ASSERT_TRUE(silent.waitForRequests(1));
    // 1900 milliseconds stay just inside the limit of two seconds; 200 more make 2100 and pass it,
    // so the probe gives up without any reply.
    clock.advance(milliseconds(1900));
    QTest::qWait(10);
    clock.advance(milliseconds(200));
    EXPECT_FALSE(runTask(probe, milliseconds(5000)));
}

// The listen-port rule over the real loopback listener, its attempts recorded.
class RecordingListener final : public DevicelessSessionServer {
public:
    explicit RecordingListener(CallLog log) : log(std::move(log)) {}
    // The name is taken by value because the body is a coroutine: a reference could outlive what
    // it points to while the start is suspended.
    QCoro::Task<void> start(QString name, quint16 port, bool advertise) override
    {
        // Logged before the real start, so attempts on a port that turns out to be busy are
        // recorded as well.
        log->append(u"server start " + QString::number(port));
        co_await real.start(std::move(name), port, advertise);
    }
    std::optional<quint16> boundPort() const override { return real.boundPort(); }
    // With no QUIC port reported, the runs over this listener are about the TCP port alone.
    std::optional<quint16> quicPort() const override { return std::nullopt; }
    void stop() override { real.stop(); }

    CallLog log;
    PlaceholderSessionServer real;
};

// What a run leaves behind: the ports asked for in order, the port in use at the end, and the
// stored setting, where -1 stands for none stored.
struct ListenRun {
    QStringList attempts;
    std::optional<quint16> bound;
    qint64 saved;
};

// Runs one start-up over the real listener. save writes the port setting first, since the start-up
// reads it while choosing its port.
ListenRun runListenRule(const std::function<void(UserDefaults&)>& save)
{
    StartupFixture fixture;
    save(*fixture.defaults);
    // Held here as well as by the factory below, so the attempts can still be read once the
    // start-up is over.
    auto listener = std::make_shared<RecordingListener>(std::make_shared<QStringList>());
    fixture.realListener = true;
    // The hub is composed by hand because the factory for the session server has to return this
    // listener; the remaining owners are the fixture's fakes.
    auto hub = [&] {
        StartupService::Environment startup;
        startup.identity.machineName = QStringLiteral("desk");
        startup.owners = StartupOwners::allFrom(fixture.owners);
        startup.makeSessionServer = [listener](std::shared_ptr<ITransportIdentity>) { return listener; };
        startup.virtualMachineService = fixture.vmService.url(QStringLiteral("/"));
        return quillmar::runtime::tests::composeHosted({.basics = {fixture.clock, *fixture.defaults},
                               .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
                               .startup = std::move(startup)});
    }();
    ClockDriver driver(fixture.clock);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(StartupFixture::startAndSettle(*hub, milliseconds(20000)));
    return {*listener->log, hub->listeningPort(), fixture.defaults->intValue(QStringLiteral("companion.listenPort"), -1)};
}

TEST(ListenPortRule, clampsTheSavedPortAndSavesASystemPortOnlyWhenNoneWasSaved)
{
    const ListenRun clamped = runListenRule([](UserDefaults& d) { d.setInt(QStringLiteral("companion.listenPort"), 70000); });
    ASSERT_FALSE(clamped.attempts.isEmpty());
    // Only the first attempt is compared, since it depends on the machine whether port 65535 is
    // free.
    EXPECT_EQ(clamped.attempts.first(), QStringLiteral("server start 65535"));

    // A negative saved port counts as none, so both cases ask for port 0 once and store the port
    // the system gave, which overwrites the -5.
    for (const auto& save : QList<std::function<void(UserDefaults&)>>{
             [](UserDefaults& d) { d.setInt(QStringLiteral("companion.listenPort"), -5); }, [](UserDefaults&) {}}) {
        const ListenRun run = runListenRule(save);
        EXPECT_EQ(run.attempts, QStringList{QStringLiteral("server start 0")});
        ASSERT_TRUE(run.bound);
        EXPECT_EQ(run.saved, *run.bound);
    }
}

TEST(ListenPortRule, aBusySavedPortIsTriedThreeTimesThenASystemPortLeavingTheSavedValue)
{
    // Keeps the port occupied for the whole test; it has to outlive the run below for each attempt
    // to find the port taken.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();
    const QString attempt = u"server start " + QString::number(busy);

    const ListenRun run = runListenRule([busy](UserDefaults& d) { d.setInt(QStringLiteral("companion.listenPort"), busy); });

    EXPECT_EQ(run.attempts, (QStringList{attempt, attempt, attempt, QStringLiteral("server start 0")}));
    ASSERT_TRUE(run.bound);
    EXPECT_NE(*run.bound, busy);
    EXPECT_EQ(run.saved, busy);
}

// Calls the port rule directly with a server that starts without error but never reports a port.
// The rule must give up after a fixed number of looks instead of waiting for ever.
TEST(ListenPortRule, fifteenEmptyPollsStopTheServer)
{
    ManualClock clock;
    auto log = std::make_shared<QStringList>();
    auto server = std::make_shared<FakeSessionServer>(log);
    server->binds = false;
    ClockDriver driver(clock);
    EXPECT_EQ(runWithin(StartupService::bindListeningPort(4000, server, QStringLiteral("desk"), clock), milliseconds(10000)),
              std::nullopt);
    EXPECT_EQ(server->polls, 15);
    // All fifteen polls belong to a single start, and the server is stopped afterwards so that it
    // is not left half started.
    EXPECT_EQ(*log, (QStringList{QStringLiteral("server start 4000"), QStringLiteral("server stop")}));
}

TEST(PlaceholderSessionServer, listensOnLoopbackOnlyAndClosesEveryConnection)
{
    PlaceholderSessionServer server;
    // Port 0 lets the system pick a free one, which boundPort then reports.
    runTask(server.start(QStringLiteral("desk"), 0, true));
    ASSERT_TRUE(server.boundPort());

    QTcpSocket socket;
    // connectToHost takes the socket out of the unconnected state before it returns, so the wait
    // below cannot pass on the state the socket began with.
    socket.connectToHost(QHostAddress::LocalHost, *server.boundPort());
    // The server runs on this thread: wait with the event loop turning.
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));

    PlaceholderSessionServer second;
    // The start completes without throwing and simply leaves no bound port. Callers therefore have
    // to look at boundPort to learn whether the server listens.
    runTask(second.start(QStringLiteral("desk"), *server.boundPort(), true));
    EXPECT_EQ(second.boundPort(), std::nullopt) << "a busy port is no error";
    server.stop();
    EXPECT_EQ(server.boundPort(), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
