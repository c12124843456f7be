#pragma once
// The runtime's start-up: `start` launches one coroutine on the main thread that opens the
// stores, creates the bus, the registry and the session server, binds the listening port by
// the listen-port rule and starts every loop, endpoint and gateway in a fixed order, each
// step through the service that owns it. The steps
// that wait on other programs or the network (agent discovery, the container engines, the
// virtual-machine and screen-tool probes) and the automation centre after them run as one
// launched task once the rest is up, so the start-up ends without waiting for them; their
// results are applied as they arrive. What the start-up itself creates (the server, the probes' results, the discovered agents, the
// terminal-signal environment) lives here.
//
// A fatal step sets the status line, clears `isRunning` and ends the start-up; what was done
// stays done. The start-up and everything it launches hold this service through a guard: a
// runtime destroyed mid start-up ends it at the next resumption. `shutDown` is the program's
// stop: it ends the start-up after its current step, refuses new launches, stops every
// attached worker's agent and awaits its event stream's end, cancels and awaits the launched
// tasks, stops the listener, flushes the unsaved changes and closes the stores.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ILinkServer.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupStatus.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupState.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerShutdown.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/LaunchedTasks.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::registry {
class EventBus;
} // namespace quillmar::registry

namespace quillmar::runtime {

class IFleet;
class RuntimeStores;

// The terminal-signal endpoint as terminal panes are told of it. The token is a secret.
struct TerminalSignalEnv {
    quint16 port = 0;
    QString token;

    friend bool operator==(const TerminalSignalEnv&, const TerminalSignalEnv&) = default;
};

class StartupService final : public QObject, public IStartupState {
    Q_OBJECT
public:
    using SessionServerFactory = std::function<std::shared_ptr<ISessionServer>(std::shared_ptr<ITransportIdentity>)>;

    // What the start-up is given besides the services.
    struct Environment {
        StartupIdentity identity;
        // The Application Support folder; empty when the system lists none.
        QString applicationSupport;
        // Every owner but the screen tool's (none: the probe of the screen-control program).
        StartupOwners owners;
        // Makes the session server; empty: the loopback placeholder.
        SessionServerFactory makeSessionServer;
        // The local virtual-machine service probed at the end.
        QUrl virtualMachineService = QUrl(QStringLiteral("http://localhost:7777"));
    };

    // Feeds the fleet from the bus's worker events until the bus ends.
    using EventIntake = std::function<QCoro::Task<void>(registry::EventBus& bus)>;

    struct Deps {
        ServiceBasics basics;
        IStartupStatus& status;
        ILinkServer& devices;
        IFleet& fleet;
        // Subscribes to the bus at once, before its first suspension.
        EventIntake eventIntake;
        RuntimeStores& stores;
        Environment environment;
        // Stops the attached workers at the program's stop.
        LateBound<IWorkerShutdown> workers{QStringLiteral("StartupService.workers")};
    };

    static constexpr QStringView kListenPortKey = u"companion.listenPort";
    static constexpr QStringView kApprovalTTLKey = u"companion.approvalTTLSeconds";
    static constexpr QStringView kCaptureIngressEnabledKey = u"companion.captureIngressEnabled";
    static constexpr QStringView kTerminalsKey = u"companion.corrandelTerminals";
    static constexpr QStringView kSandboxRuntimesEnabledKey = u"companion.sandboxRuntimesEnabled";
    static constexpr QStringView kDataFolderName = u"QuillmarCompanion";
    static constexpr QStringView kTransportIdentityName = u"Quillmar";
    static constexpr int kUsageLedgerRunLimit = 1000;
    static constexpr double kDefaultApprovalTTLSeconds = 3600;

    // Throws `WiringError` naming every start-up owner missing.
    explicit StartupService(Deps deps, QObject* parent = nullptr);
    ~StartupService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const { return unboundNames(m_deps.workers); }
    [[nodiscard]] const StartupOwners& owners() const { return m_deps.environment.owners; }
    // This computer as its companion identity names it.
    [[nodiscard]] const StartupIdentity& identity() const override { return m_deps.environment.identity; }

    // Once per process: installs the hooks and launches the start-up; returns at once.
    void start();
    // True while the start-up task runs.
    [[nodiscard]] bool startupRunning() const { return m_startupRunning; }
    // True from the end of the start-up until its probes have all answered (or were stopped).
    [[nodiscard]] bool probesRunning() const { return m_probesRunning; }
    // Ends the start-up after its current step.
    void requestStop();
    // True from the stop on: new inbound work is refused.
    [[nodiscard]] bool isStopping() const override { return m_stopping; }
    // The program's stop; answers the number of changes that stayed unsaved, counting each
    // worker whose events were not all recorded as one.
    [[nodiscard]] QCoro::Task<qsizetype> shutDown();

    // (Re)starts the schedule loop.
    void startScheduleLoop();
    // Starts the terminal-signal endpoint once.
    [[nodiscard]] QCoro::Task<void> startTerminalSignalIngress();

    // Starts `server` on `port` and waits up to 15 polls 0.1 s apart for its bound port; after
    // the last miss the server is stopped and none is answered. A start error propagates.
    [[nodiscard]] static QCoro::Task<std::optional<quint16>> bindListeningPort(quint16 port,
                                                                              std::shared_ptr<ISessionServer> server,
                                                                              QString machineName, const Clock& clock);
    // "companion.listenPort" clamped to 0…65535; 0 when missing or not a number.
    [[nodiscard]] static quint16 savedListenPort(const UserDefaults& defaults);
    // "companion.approvalTTLSeconds" when above 0, else 3600.
    [[nodiscard]] static double approvalTimeToLive(const UserDefaults& defaults);
    // Whether GET "lume/vms" under `service` answers 200–299 within 2 s on `clock`.
    [[nodiscard]] static QCoro::Task<bool> probeVirtualMachineService(QUrl service, const Clock& clock,
                                                                     async::CancellationToken stop = {});

    [[nodiscard]] const std::shared_ptr<ISessionServer>& server() const { return m_server.get(); }
    [[nodiscard]] bool computerUseReachable() const { return m_computerUseReachable.get(); }
    // The virtual-machine service the start-up probes.
    [[nodiscard]] const QUrl& virtualMachineService() const { return m_deps.environment.virtualMachineService; }
    [[nodiscard]] const std::optional<computeruse::PeekabooHost::Readiness>& peekabooReadiness() const override { return m_peekabooReadiness.get(); }
    // Probes the screen tool once more through the start-up's owner and stores what it gives
    // (an equal readiness is stored without an announcement; none leaves the last one).
    [[nodiscard]] QCoro::Task<void> probeScreenToolAgain();
    [[nodiscard]] std::optional<adapters::DiscoveredAgent> discoveredAgent(StartupAgent agent) const;
    // Whether the start-up's search for the agent's program is over for it: it was looked for
    // (found or not), or no search runs (before the start-up, after its probes).
    [[nodiscard]] bool agentLookedFor(StartupAgent agent) const
    {
        return m_agentsLookedFor.contains(agent) || m_agents->contains(agent) || !(m_startupRunning || m_probesRunning);
    }
    [[nodiscard]] const std::optional<TerminalSignalEnv>& terminalSignalEnv() const { return m_terminalSignalEnv.get(); }
    [[nodiscard]] const std::optional<QString>& terminalSignalBinDir() const { return m_terminalSignalBinDir.get(); }
    [[nodiscard]] bool hasTransportIdentity() const { return m_transportIdentity != nullptr; }
    [[nodiscard]] async::LaunchedTasks& launched() override { return *m_launched; }

Q_SIGNALS:
    void serverChanged();
    void computerUseReachableChanged();
    void peekabooReadinessChanged();
    void discoveredAgentsChanged();
    void terminalSignalEnvChanged();
    void terminalSignalBinDirChanged();
    // The start-up task ended: after its last step, a fatal step, a stop or an error.
    void startupEnded();
    // The probes launched at the end of the start-up have ended.
    void probesEnded();

private:
    [[nodiscard]] QCoro::Task<void> runStartup();
    // The steps in three stretches; each answers false when the start-up ends there.
    [[nodiscard]] QCoro::Task<bool> openStores();
    [[nodiscard]] QCoro::Task<bool> bringUpLink();
    [[nodiscard]] QCoro::Task<bool> startEverything();
    [[nodiscard]] QCoro::Task<bool> bindByListenRule();
    [[nodiscard]] QCoro::Task<void> runProbes();
    [[nodiscard]] QCoro::Task<void> probe();
    [[nodiscard]] bool proceeding() const { return !m_stop.isCancelled(); }
    void fatal(const QString& text);
    void launchLoops(int step);
    void configureAutomationOnce();
    void ended();

    Deps m_deps;
    async::LaunchedTasks* m_launched;
    async::CancellationSource m_stop;
    std::optional<async::CancellationSource> m_scheduleLoopCancel;
    std::optional<QCoro::Task<void>> m_startupTask;
    bool m_startupRunning = false;
    bool m_probesRunning = false;
    bool m_stopping = false;
    bool m_automationConfigured = false;
    bool m_terminalSignalIngressStarted = false;
    QString m_dataFolder;
    std::shared_ptr<ITransportIdentity> m_transportIdentity;
    TrackedRef<std::shared_ptr<ISessionServer>> m_server;
    Tracked<bool> m_computerUseReachable;
    Tracked<std::optional<computeruse::PeekabooHost::Readiness>> m_peekabooReadiness;
    Tracked<QMap<StartupAgent, adapters::DiscoveredAgent>> m_agents;
    QList<StartupAgent> m_agentsLookedFor;
    Tracked<std::optional<TerminalSignalEnv>> m_terminalSignalEnv;
    Tracked<std::optional<QString>> m_terminalSignalBinDir;
};

} // namespace quillmar::runtime
