/*
 * Builds the fakes and helpers with which tests run a runtime's start-up and then read what it
 * did. Each owner method writes its name, at times with arguments, into the shared log and returns
 * at once or hands back a task that a test can hold. StartupPieces wires the owners, the session
 * server and the scripted HTTP service into an environment, and composeStartup turns that into a
 * runtime. A test then calls startAndSettle, or starts the runtime itself and uses waitForCall.
 * Tasks and timers move on only while the event loop runs, so the helpers spin it.
 */
#include "StartupFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {

RecordingOwners::RecordingOwners(CallLog log) : log(std::move(log)) {}
RecordingOwners::~RecordingOwners() = default;

void RecordingOwners::installHooks() { note(QStringLiteral("installHooks")); }
QCoro::Task<void> RecordingOwners::restoreTrustedPeers() { return step(QStringLiteral("restoreTrustedPeers")); }

QCoro::Task<std::shared_ptr<ITransportIdentity>> RecordingOwners::loadTransportIdentity(QString name)
{
    note(u"loadTransportIdentity " + name);
    // The call is noted before the failure, so the log shows the attempt either way. As this is a
    // coroutine, the error reaches the caller when it awaits the task.
    if (identityFailure)
        throw Error(0, *identityFailure);
    co_return std::make_shared<ITransportIdentity>();
}

void RecordingOwners::startRelayUplink() { note(QStringLiteral("startRelayUplink")); }
void RecordingOwners::giveFailureDiagnosis() { note(QStringLiteral("giveFailureDiagnosis")); }
void RecordingOwners::sweepStagedSSHKeys(Date) { note(QStringLiteral("sweepStagedSSHKeys")); }
void RecordingOwners::createWorkflowProjector(DeviceID) { note(QStringLiteral("createWorkflowProjector")); }
QCoro::Task<void> RecordingOwners::sweepSessionWorkspaces() { return step(QStringLiteral("sweepSessionWorkspaces")); }
QCoro::Task<void> RecordingOwners::rebuildSurfacedLedger() { return step(QStringLiteral("rebuildSurfacedLedger")); }
QCoro::Task<void> RecordingOwners::rescanOwnedOutboxes() { return step(QStringLiteral("rescanOwnedOutboxes")); }
QCoro::Task<void> RecordingOwners::recoverSessions() { return step(QStringLiteral("recoverSessions")); }
void RecordingOwners::setUpSkillPacks(QString) { note(QStringLiteral("setUpSkillPacks")); }

void RecordingOwners::createUsageLedger(QString path, int limit)
{
    // Only the last part of the path is logged, which keeps the test's temporary folder out of the
    // expected text: "/tmp/x/usage.db" with limit 500 gives "createUsageLedger usage.db 500".
    note(u"createUsageLedger " + path.section(u'/', -1) + u' ' + QString::number(limit));
}

QCoro::Task<void> RecordingOwners::enableBrowserCapture() { return step(QStringLiteral("enableBrowserCapture")); }

void RecordingOwners::givePackHealthEngine(std::optional<QString> path)
{
    note(u"givePackHealthEngine " + path.value_or(QStringLiteral("none")));
}

QCoro::Task<void> RecordingOwners::reconcilePendingApprovals() { return step(QStringLiteral("reconcilePendingApprovals")); }
void RecordingOwners::restorePolicy() { note(QStringLiteral("restorePolicy")); }
QCoro::Task<void> RecordingOwners::startApprovalGateway() { return step(QStringLiteral("startApprovalGateway")); }
QCoro::Task<void> RecordingOwners::startIngestGateway() { return step(QStringLiteral("startIngestGateway")); }
QCoro::Task<void> RecordingOwners::startEgressProxy() { return step(QStringLiteral("startEgressProxy")); }
QCoro::Task<void> RecordingOwners::startTagGateway() { return step(QStringLiteral("startTagGateway")); }
void RecordingOwners::createVoiceRouter() { note(QStringLiteral("createVoiceRouter")); }

QCoro::Task<std::optional<quint16>> RecordingOwners::startSignalIngress()
{
    co_await step(QStringLiteral("startSignalIngress"));
    co_return ingressPort;
}

QCoro::Task<std::optional<QString>> RecordingOwners::signalIngressToken()
{
    note(QStringLiteral("signalIngressToken"));
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(ingressToken);
}

std::optional<QString> RecordingOwners::installNotifyClient()
{
    note(QStringLiteral("installNotifyClient"));
    return QStringLiteral("/bin-dir");
}

QCoro::Task<void> RecordingOwners::reattachTerminalWorkers() { return step(QStringLiteral("reattachTerminalWorkers")); }
void RecordingOwners::startTerminalEventWatch() { note(QStringLiteral("startTerminalEventWatch")); }

QCoro::Task<void> RecordingOwners::runScheduleLoop(async::CancellationToken cancelled)
{
    // Counts from 1. The number is passed on by value, so the later "cancelled" entry names the
    // same loop as this one even if another loop has started since.
    const int loop = ++scheduleLoops;
    note(u"runScheduleLoop " + QString::number(loop));
    return untilCancelled(log, loop, std::move(cancelled));
}

QCoro::Task<void> RecordingOwners::redetectContainerEngines() { return step(QStringLiteral("redetectContainerEngines")); }
QCoro::Task<void> RecordingOwners::startContainerEngine() { return step(QStringLiteral("startContainerEngine")); }
QCoro::Task<void> RecordingOwners::runContainerJanitors() { return step(QStringLiteral("runContainerJanitors")); }

QCoro::Task<StartupLoopNext> RecordingOwners::runLoopPass(StartupLoop loop)
{
    // The loop goes into the log as its enum number, so reordering StartupLoop changes the
    // expected texts. The same holds for the agent in discover.
    QString call = u"loop " + QString::number(static_cast<int>(loop));
    co_await step(std::move(call));
    co_return StartupLoopNext::again;
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> RecordingOwners::discover(StartupAgent agent)
{
    co_await step(u"discover " + QString::number(static_cast<int>(agent)));
    // Just this one agent is found. The others come back as nullopt, after their call has been
    // logged.
    if (agent != StartupAgent::kimi)
        co_return std::nullopt;
    co_return adapters::DiscoveredAgent{AgentProvider::acp, QStringLiteral("/usr/bin/kimi"), QStringLiteral("1.0")};
}

QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> RecordingOwners::probeScreenTool()
{
    co_await step(QStringLiteral("probeScreenTool"));
    co_return computeruse::PeekabooHost::Readiness::notInstalled();
}

void RecordingOwners::configureAutomation(AutomationSetup setup)
{
    note(u"configureAutomation ttl " + QString::number(setup.gateTimeToLiveSeconds));
}

void RecordingOwners::note(const QString& call)
{
    log->append(call);
}

QCoro::Task<void> RecordingOwners::step(QString call)
{
    // Noting comes before holding, so a test can see that a step was reached while it is still
    // suspended. This function is not a coroutine itself: the entry is written during the call,
    // and `call` is moved away only afterwards.
    note(call);
    return held(hold, std::move(call));
}

QCoro::Task<void> RecordingOwners::held(std::shared_ptr<QString> hold, QString call)
{
    // The whole logged text is compared, arguments included, so "loop 1" holds that loop and no
    // other. A step that does not match finishes without suspending. Any change of `hold` to
    // another text releases the step at the next 2 ms poll.
    while (*hold == call)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

QCoro::Task<void> RecordingOwners::untilCancelled(CallLog log, int loop, async::CancellationToken cancelled)
{
    // The token is polled, so the entry below follows a cancellation by up to one sleep and needs
    // a running event loop to appear.
    while (!cancelled.isCancelled())
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    log->append(u"scheduleLoop " + QString::number(loop) + u" cancelled");
}

FakeSessionServer::FakeSessionServer(CallLog log) : log(std::move(log)) {}
FakeSessionServer::~FakeSessionServer() = default;

QCoro::Task<void> FakeSessionServer::start(QString, quint16 port, bool)
{
    log->append(u"server start " + QString::number(port));
    if (startFailure)
        throw Error(0, *startFailure);
    // Port 0 asks for a port of the system's choice and yields `systemPort`, while 8443 yields
    // 8443. With `binds` off the start still succeeds but boundPort stays empty, which lets a test
    // play a listener that never comes up.
    if (binds)
        bound = port == 0 ? systemPort : port;
    // Makes this function a coroutine, so that the error above is kept in the task instead of
    // being thrown straight out of the call.
    co_return;
}

std::optional<quint16> FakeSessionServer::boundPort() const
{
    // Counts the queries, so a test can tell how often the port was asked for; `mutable` because
    // the method is const.
    ++polls;
    return bound;
}

std::optional<quint16> FakeSessionServer::quicPort() const
{
    return quic;
}

void FakeSessionServer::stop()
{
    log->append(QStringLiteral("server stop"));
    bound.reset();
}

ClockDriver::ClockDriver(ManualClock& clock)
{
    // Each timeout moves the manual clock by 50 ms, so a wait of one minute takes 1200 timeouts.
    // The timer is also the context object, which ends the connection with it; the clock is held
    // by reference and must outlive the driver.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [&clock] { clock.advance(std::chrono::milliseconds(50)); });
    m_timer.start(1);
}

StartupPieces::StartupPieces(HubFixture& fixture)
    : owners(std::make_shared<RecordingOwners>(fixture.calls))
    , server(std::make_shared<FakeSessionServer>(fixture.calls))
    , m_fixture(fixture)
{
    vmService.script("GET", "/lume/vms", quillmar::testing::ScriptedReply::text(204, {}));
    vmService.start();
}

StartupPieces::~StartupPieces()
{
    // Ten times the 2 ms poll of untilCancelled. The members are still alive in this body, and so
    // is the hub fixture when it is the earlier base.
    QTest::qWait(20);
}

std::unique_ptr<CompanionRuntime> StartupPieces::composeStartup(QString applicationSupport)
{
    StartupService::Environment startup;
    startup.identity = {QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa")), QStringLiteral("desk"),
                        m_fixture.identity->id};
    startup.owners = StartupOwners::allFrom(owners);
    // The lambda holds its own share of the server and hands out the same one on each call, so a
    // test can script and inspect it through `server`.
    if (!realListener)
        startup.makeSessionServer = [server = server](std::shared_ptr<ITransportIdentity>) { return server; };
    startup.virtualMachineService = vmService.url(QStringLiteral("/"));
    Environment environment = m_fixture.hubEnvironment();
    if (!applicationSupport.isEmpty())
        environment.applicationSupport = applicationSupport;
    environment.startup = std::move(startup);
    // Runs last, so a test's changes win over everything set above. `startup` has been moved from
    // by now and is reached through the environment.
    if (adjustEnvironment)
        adjustEnvironment(environment);
    return composeRuntime(std::move(environment));
}

bool StartupPieces::startAndSettle(CompanionRuntime& hub, std::chrono::milliseconds limit, bool withProbes)
{
    // The spy exists before the start, so a signal sent during start() is not lost. The running
    // check is needed because wait() looks for a new signal and would time out if the start-up had
    // already ended. The limit counts for each of the two waits separately.
    QSignalSpy ended(&hub.startup(), &StartupService::startupEnded);
    hub.start();
    if (hub.startup().startupRunning() && !ended.wait(static_cast<int>(limit.count())))
        return false;
    return !withProbes || probesSettle(hub, limit);
}

bool StartupPieces::probesSettle(CompanionRuntime& hub, std::chrono::milliseconds limit)
{
    QSignalSpy probed(&hub.startup(), &StartupService::probesEnded);
    return !hub.startup().probesRunning() || probed.wait(static_cast<int>(limit.count()));
}

bool StartupPieces::waitForCall(const QString& call, int limitMs) const
{
    const bool made = QTest::qWaitFor([&] { return m_fixture.calls->contains(call); }, limitMs);
    // The extra time lets follow-up work of the call run. The result is already fixed, so a call
    // arriving only now still counts as not made.
    QTest::qWait(30);
    return made;
}

QString StartupPieces::dataFolder() const
{
    return m_fixture.folder.filePath(QStringLiteral("support/QuillmarCompanion"));
}

QString StartupPieces::eventStoreFile() const
{
    return dataFolder() + QStringLiteral("/quillmar.sqlite");
}

// HubFixture is the first base and thus fully built when StartupPieces takes its reference;
// swapping the bases would break that and the order of destruction.
StartupFixture::StartupFixture() : StartupPieces(static_cast<HubFixture&>(*this)) {}
StartupFixture::~StartupFixture() = default;

// The table must already exist, and its name goes into the SQL unquoted, so it has to be a plain
// identifier. The trigger is named after it, "refuse_events" for "events", so two of these cannot
// live on one table at the same time.
RefusedInserts::RefusedInserts(QString path, const QString& table)
    : m_path(std::move(path)), m_trigger(QStringLiteral("refuse_") + table)
{
    const database::Database side = database::Database::open(m_path);
    side.write([&](database::WriteTransaction& tx) {
        // An ordinary trigger is part of the database file, so it also binds the runtime's own
        // connections, which a TEMP trigger would not. ABORT undoes the failing statement and
        // leaves the surrounding transaction to its owner.
        const QString sql = u"CREATE TRIGGER " + m_trigger + u" BEFORE INSERT ON " + table
                            + u" BEGIN SELECT RAISE(ABORT, 'disk says no'); END";
        tx.execute(sql);
    });
}

RefusedInserts::~RefusedInserts()
{
    const database::Database side = database::Database::open(m_path);
    const QString sql = u"DROP TRIGGER " + m_trigger;
    side.write([&](database::WriteTransaction& tx) { tx.execute(sql); });
}

} // namespace quillmar::runtime::tests
