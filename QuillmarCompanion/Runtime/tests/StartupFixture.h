#pragma once
// A runtime whose start-up runs over real stores in the test's temporary folder, with one
// recording fake for every later owner of a start-up step and a scriptable session server.
// The owners, the server and the runtime status broadcast write into one call log, compared
// whole. A step named in `hold` stays suspended until the test clears it.

#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/Database/Database.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace quillmar::runtime::tests {

class RecordingOwners final : public IStartupOwnerSet {
public:
    explicit RecordingOwners(CallLog log) : log(std::move(log)) {}

    void installHooks() override { note(QStringLiteral("installHooks")); }
    QCoro::Task<void> restoreTrustedPeers() override { return step(QStringLiteral("restoreTrustedPeers")); }
    QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) override
    {
        note(u"loadTransportIdentity " + name);
        if (identityFailure)
            throw Error(0, *identityFailure);
        co_return std::make_shared<ITransportIdentity>();
    }
    void startRelayUplink() override { note(QStringLiteral("startRelayUplink")); }
    void giveFailureDiagnosis() override { note(QStringLiteral("giveFailureDiagnosis")); }
    void sweepStagedSSHKeys(Date) override { note(QStringLiteral("sweepStagedSSHKeys")); }
    void createWorkflowProjector(DeviceID) override { note(QStringLiteral("createWorkflowProjector")); }
    QCoro::Task<void> sweepSessionWorkspaces() override { return step(QStringLiteral("sweepSessionWorkspaces")); }
    QCoro::Task<void> rebuildSurfacedLedger() override { return step(QStringLiteral("rebuildSurfacedLedger")); }
    QCoro::Task<void> rescanOwnedOutboxes() override { return step(QStringLiteral("rescanOwnedOutboxes")); }
    QCoro::Task<void> recoverSessions() override { return step(QStringLiteral("recoverSessions")); }
    void setUpSkillPacks(QString) override { note(QStringLiteral("setUpSkillPacks")); }
    void createUsageLedger(QString path, int limit) override
    {
        note(u"createUsageLedger " + path.section(u'/', -1) + u' ' + QString::number(limit));
    }
    QCoro::Task<void> enableBrowserCapture() override { return step(QStringLiteral("enableBrowserCapture")); }
    void givePackHealthEngine(std::optional<QString> path) override
    {
        note(u"givePackHealthEngine " + path.value_or(QStringLiteral("none")));
    }
    QCoro::Task<void> reconcilePendingApprovals() override { return step(QStringLiteral("reconcilePendingApprovals")); }
    void restorePolicy() override { note(QStringLiteral("restorePolicy")); }
    QCoro::Task<void> startApprovalGateway() override { return step(QStringLiteral("startApprovalGateway")); }
    QCoro::Task<void> startIngestGateway() override { return step(QStringLiteral("startIngestGateway")); }
    QCoro::Task<void> startEgressProxy() override { return step(QStringLiteral("startEgressProxy")); }
    QCoro::Task<void> startTagGateway() override { return step(QStringLiteral("startTagGateway")); }
    void createVoiceRouter() override { note(QStringLiteral("createVoiceRouter")); }
    QCoro::Task<std::optional<quint16>> startSignalIngress() override
    {
        co_await step(QStringLiteral("startSignalIngress"));
        co_return ingressPort;
    }
    QCoro::Task<std::optional<QString>> signalIngressToken() override
    {
        note(QStringLiteral("signalIngressToken"));
        co_return ingressToken;
    }
    std::optional<QString> installNotifyClient() override
    {
        note(QStringLiteral("installNotifyClient"));
        return QStringLiteral("/bin-dir");
    }
    QCoro::Task<void> reattachTerminalWorkers() override { return step(QStringLiteral("reattachTerminalWorkers")); }
    void startTerminalEventWatch() override { note(QStringLiteral("startTerminalEventWatch")); }
    QCoro::Task<void> runScheduleLoop(async::CancellationToken cancelled) override
    {
        const int loop = ++scheduleLoops;
        note(u"runScheduleLoop " + QString::number(loop));
        return untilCancelled(log, loop, std::move(cancelled));
    }
    QCoro::Task<void> redetectContainerEngines() override { return step(QStringLiteral("redetectContainerEngines")); }
    QCoro::Task<void> startContainerEngine() override { return step(QStringLiteral("startContainerEngine")); }
    QCoro::Task<void> runContainerJanitors() override { return step(QStringLiteral("runContainerJanitors")); }
    QCoro::Task<StartupLoopNext> runLoopPass(StartupLoop loop) override
    {
        QString call = u"loop " + QString::number(static_cast<int>(loop));
        co_await step(std::move(call));
        co_return StartupLoopNext::again;
    }
    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override
    {
        co_await step(u"discover " + QString::number(static_cast<int>(agent)));
        if (agent != StartupAgent::kimi)
            co_return std::nullopt;
        co_return adapters::DiscoveredAgent{AgentProvider::acp, QStringLiteral("/usr/bin/kimi"), QStringLiteral("1.0")};
    }
    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override
    {
        co_await step(QStringLiteral("probeScreenTool"));
        co_return computeruse::PeekabooHost::Readiness::notInstalled();
    }
    void configureAutomation(AutomationSetup setup) override
    {
        note(u"configureAutomation ttl " + QString::number(setup.gateTimeToLiveSeconds));
    }

    CallLog log;
    // Shared with suspended steps, which may outlive these fakes.
    std::shared_ptr<QString> hold = std::make_shared<QString>();
    std::optional<QString> identityFailure;
    std::optional<quint16> ingressPort = 47001;
    std::optional<QString> ingressToken;
    int scheduleLoops = 0;

private:
    void note(const QString& call) { log->append(call); }
    QCoro::Task<void> step(QString call)
    {
        note(call);
        return held(hold, std::move(call));
    }
    // Frames that may outlive this object touch only what they share.
    static QCoro::Task<void> held(std::shared_ptr<QString> hold, QString call)
    {
        while (*hold == call)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    static QCoro::Task<void> untilCancelled(CallLog log, int loop, async::CancellationToken cancelled)
    {
        while (!cancelled.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        log->append(u"scheduleLoop " + QString::number(loop) + u" cancelled");
    }
};

// A session server that binds what the test says: the asked port, a fixed port, nothing, or
// an error; optionally with a QUIC port.
class FakeSessionServer final : public DevicelessSessionServer {
public:
    explicit FakeSessionServer(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> start(QString, quint16 port, bool) override
    {
        log->append(u"server start " + QString::number(port));
        if (startFailure)
            throw Error(0, *startFailure);
        if (binds)
            bound = port == 0 ? systemPort : port;
        co_return;
    }
    std::optional<quint16> boundPort() const override
    {
        ++polls;
        return bound;
    }
    std::optional<quint16> quicPort() const override { return quic; }
    void stop() override
    {
        log->append(QStringLiteral("server stop"));
        bound.reset();
    }

    CallLog log;
    bool binds = true;
    quint16 systemPort = 51000;
    std::optional<QString> startFailure;
    std::optional<quint16> quic;
    std::optional<quint16> bound;
    mutable int polls = 0;
};

// Moves the manual clock on while the test's event loop runs, so the start-up's waits end.
class ClockDriver {
public:
    explicit ClockDriver(ManualClock& clock)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [&clock] { clock.advance(std::chrono::milliseconds(50)); });
        m_timer.start(1);
    }

private:
    QTimer m_timer;
};

struct StartupFixture : HubFixture {
    std::shared_ptr<RecordingOwners> owners = std::make_shared<RecordingOwners>(calls);
    std::shared_ptr<FakeSessionServer> server = std::make_shared<FakeSessionServer>(calls);
    quillmar::testing::ScriptedHttpServer vmService;
    // Set to run the real loopback listener instead of the fake.
    bool realListener = false;
    // Gives the runtime owners of a test's own before it is composed.
    std::function<void(Environment&)> adjustEnvironment;

    // The runtimes made here are gone by now; their cancelled loops end on the event loop,
    // and must do so while the manual clock they wait on still exists.
    ~StartupFixture() { QTest::qWait(20); }

    StartupFixture()
    {
        vmService.script("GET", "/lume/vms", quillmar::testing::ScriptedReply::text(204, {}));
        vmService.start();
    }

    [[nodiscard]] std::unique_ptr<CompanionRuntime> composeStartup(QString applicationSupport = {})
    {
        StartupService::Environment startup;
        startup.identity = {QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa")),
                            QStringLiteral("desk"), identity->id};
        startup.owners = StartupOwners::allFrom(owners);
        if (!realListener)
            startup.makeSessionServer = [server = server](std::shared_ptr<ITransportIdentity>) { return server; };
        startup.virtualMachineService = vmService.url(QStringLiteral("/"));
        Environment environment = hubEnvironment();
        if (!applicationSupport.isEmpty())
            environment.applicationSupport = applicationSupport;
        environment.startup = std::move(startup);
        if (adjustEnvironment)
            adjustEnvironment(environment);
        return composeRuntime(std::move(environment));
    }

    // Starts the runtime and runs the event loop until the start-up ends, and (unless told
    // not to) the probes it launched as it ended; false when `limit` passes first.
    static bool startAndSettle(CompanionRuntime& hub, std::chrono::milliseconds limit = std::chrono::seconds(10),
                               bool withProbes = true)
    {
        QSignalSpy ended(&hub.startup(), &StartupService::startupEnded);
        hub.start();
        if (hub.startup().startupRunning() && !ended.wait(static_cast<int>(limit.count())))
            return false;
        return !withProbes || probesSettle(hub, limit);
    }

    static bool probesSettle(CompanionRuntime& hub, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        QSignalSpy probed(&hub.startup(), &StartupService::probesEnded);
        return !hub.startup().probesRunning() || probed.wait(static_cast<int>(limit.count()));
    }

    // Runs the event loop until the call was made, then a little longer; whether it was made.
    bool waitForCall(const QString& call, int limitMs = 5000) const
    {
        const bool made = QTest::qWaitFor([&] { return calls->contains(call); }, limitMs);
        QTest::qWait(30);
        return made;
    }

    [[nodiscard]] QString dataFolder() const { return folder.filePath(QStringLiteral("support/QuillmarCompanion")); }
    [[nodiscard]] QString eventStoreFile() const { return dataFolder() + QStringLiteral("/quillmar.sqlite"); }
};

// While it lives, the event store at `path` refuses every insert into `table`, as a failing
// disk would: a trigger added and dropped again over a connection of the test's own.
class RefusedInserts {
public:
    RefusedInserts(QString path, const QString& table) : m_path(std::move(path)), m_trigger(QStringLiteral("refuse_") + table)
    {
        const database::Database side = database::Database::open(m_path);
        side.write([&](database::WriteTransaction& tx) {
            const QString sql = u"CREATE TRIGGER " + m_trigger + u" BEFORE INSERT ON " + table
                                + u" BEGIN SELECT RAISE(ABORT, 'disk says no'); END";
            tx.execute(sql);
        });
    }
    ~RefusedInserts()
    {
        const database::Database side = database::Database::open(m_path);
        const QString sql = u"DROP TRIGGER " + m_trigger;
        side.write([&](database::WriteTransaction& tx) { tx.execute(sql); });
    }
    RefusedInserts(const RefusedInserts&) = delete;
    RefusedInserts& operator=(const RefusedInserts&) = delete;

private:
    QString m_path;
    QString m_trigger;
};

} // namespace quillmar::runtime::tests
