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
    explicit RecordingOwners(CallLog log);
    ~RecordingOwners() override;

    void installHooks() override;
    QCoro::Task<void> restoreTrustedPeers() override;
    QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) override;
    void startRelayUplink() override;
    void giveFailureDiagnosis() override;
    void sweepStagedSSHKeys(Date) override;
    void createWorkflowProjector(DeviceID) override;
    QCoro::Task<void> sweepSessionWorkspaces() override;
    QCoro::Task<void> rebuildSurfacedLedger() override;
    QCoro::Task<void> rescanOwnedOutboxes() override;
    QCoro::Task<void> recoverSessions() override;
    void setUpSkillPacks(QString) override;
    void createUsageLedger(QString path, int limit) override;
    QCoro::Task<void> enableBrowserCapture() override;
    void givePackHealthEngine(std::optional<QString> path) override;
    QCoro::Task<void> reconcilePendingApprovals() override;
    void restorePolicy() override;
    QCoro::Task<void> startApprovalGateway() override;
    QCoro::Task<void> startIngestGateway() override;
    QCoro::Task<void> startEgressProxy() override;
    QCoro::Task<void> startTagGateway() override;
    void createVoiceRouter() override;
    QCoro::Task<std::optional<quint16>> startSignalIngress() override;
    QCoro::Task<std::optional<QString>> signalIngressToken() override;
    std::optional<QString> installNotifyClient() override;
    QCoro::Task<void> reattachTerminalWorkers() override;
    void startTerminalEventWatch() override;
    QCoro::Task<void> runScheduleLoop(async::CancellationToken cancelled) override;
    QCoro::Task<void> redetectContainerEngines() override;
    QCoro::Task<void> startContainerEngine() override;
    QCoro::Task<void> runContainerJanitors() override;
    QCoro::Task<StartupLoopNext> runLoopPass(StartupLoop loop) override;
    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override;
    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override;
    void configureAutomation(AutomationSetup setup) override;

    CallLog log;
    // Shared with suspended steps, which may outlive these fakes.
    std::shared_ptr<QString> hold = std::make_shared<QString>();
    std::optional<QString> identityFailure;
    std::optional<quint16> ingressPort = 47001;
    std::optional<QString> ingressToken;
    int scheduleLoops = 0;

private:
    void note(const QString& call);
    QCoro::Task<void> step(QString call);
    // Frames that may outlive this object touch only what they share.
    static QCoro::Task<void> held(std::shared_ptr<QString> hold, QString call);
    static QCoro::Task<void> untilCancelled(CallLog log, int loop, async::CancellationToken cancelled);
};

// A session server that binds what the test says: the asked port, a fixed port, nothing, or
// an error; optionally with a QUIC port.
class FakeSessionServer final : public DevicelessSessionServer {
public:
    explicit FakeSessionServer(CallLog log);
    ~FakeSessionServer() override;
    QCoro::Task<void> start(QString, quint16 port, bool) override;
    std::optional<quint16> boundPort() const override;
    std::optional<quint16> quicPort() const override;
    void stop() override;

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
    explicit ClockDriver(ManualClock& clock);

private:
    QTimer m_timer;
};

// The start-up's side of a runtime fixture over a hub fixture's fakes: the recording owners, the
// session server and the virtual machine service, and the runtime composed with them. A
// fixture that starts a runtime derives from `HubFixture` and this, in that order.
struct StartupPieces {
    explicit StartupPieces(HubFixture& fixture);
    // The runtimes made here are gone by now; their cancelled loops end on the event loop,
    // and must do so while the manual clock they wait on still exists.
    ~StartupPieces();
    StartupPieces(const StartupPieces&) = delete;
    StartupPieces& operator=(const StartupPieces&) = delete;

    std::shared_ptr<RecordingOwners> owners;
    std::shared_ptr<FakeSessionServer> server;
    quillmar::testing::ScriptedHttpServer vmService;
    // Set to run the real loopback listener instead of the fake.
    bool realListener = false;
    // Gives the runtime owners of a test's own before it is composed.
    std::function<void(Environment&)> adjustEnvironment;

    [[nodiscard]] std::unique_ptr<CompanionRuntime> composeStartup(QString applicationSupport = {});

    // Starts the runtime and runs the event loop until the start-up ends, and (unless told
    // not to) the probes it launched as it ended; false when `limit` passes first.
    static bool startAndSettle(CompanionRuntime& hub, std::chrono::milliseconds limit = std::chrono::seconds(120),
                               bool withProbes = true);

    static bool probesSettle(CompanionRuntime& hub, std::chrono::milliseconds limit = std::chrono::seconds(120));

    // Runs the event loop until the call was made, then a little longer; whether it was made.
    bool waitForCall(const QString& call, int limitMs = 60000) const;

    [[nodiscard]] QString dataFolder() const;
    [[nodiscard]] QString eventStoreFile() const;

private:
    HubFixture& m_fixture;
};

struct StartupFixture : HubFixture, StartupPieces {
    StartupFixture();
    ~StartupFixture();
};

// While it lives, the event store at `path` refuses every insert into `table`, as a failing
// disk would: a trigger added and dropped again over a connection of the test's own.
class RefusedInserts {
public:
    RefusedInserts(QString path, const QString& table);
    ~RefusedInserts();
    RefusedInserts(const RefusedInserts&) = delete;
    RefusedInserts& operator=(const RefusedInserts&) = delete;

private:
    QString m_path;
    QString m_trigger;
};

} // namespace quillmar::runtime::tests
