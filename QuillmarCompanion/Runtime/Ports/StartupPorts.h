#pragma once
// What the start-up asks of the services that own its other steps, one port per owner. Each
// owner decides how its own step fails: a step that may not end the start-up does not throw.
// Every owner is needed; the composition makes all but the device steps, which are the
// program's.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionRecovery.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupMessaging.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "adapters/ComputerUse/PeekabooHost.h"
#include "adapters/Framework/DiscoveredAgent.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::runtime {

// This Mac as its companion identity names it.
struct StartupIdentity {
    QUuid machineID;
    QString machineName;
    DeviceID deviceID;
};

// The hooks of the runtime on the centres, the trusted peers, the QUIC identity, the relay.
class IStartupDevices {
public:
    virtual ~IStartupDevices() = default;
    // Installs the runtime's hooks on the centres that exist; each holds the runtime weakly.
    virtual void installHooks() = 0;
    [[nodiscard]] virtual QCoro::Task<void> restoreTrustedPeers() = 0;
    // The stored transport identity, or one created under `name`; throws `quillmar::Error`.
    [[nodiscard]] virtual QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) = 0;
    virtual void startRelayUplink() = 0;
};

// Runtime hosts and the SSH keys staged for them.
class IStartupRemoteHosts {
public:
    virtual ~IStartupRemoteHosts() = default;
    virtual void giveFailureDiagnosis() = 0;
    virtual void sweepStagedSSHKeys(Date now) = 0;
    // Ends every reverse tunnel to a runtime host that is open: at the start those an earlier
    // run left, at the stop this run's.
    [[nodiscard]] virtual QCoro::Task<void> closeTunnels() { co_return; }
};

// The workflow projection and the upkeep of session workspaces and outboxes.
class IStartupSessions {
public:
    virtual ~IStartupSessions() = default;
    virtual void createWorkflowProjector(DeviceID owner) = 0;
    [[nodiscard]] virtual QCoro::Task<void> sweepSessionWorkspaces() = 0;
    [[nodiscard]] virtual QCoro::Task<void> rebuildSurfacedLedger() = 0;
    [[nodiscard]] virtual QCoro::Task<void> rescanOwnedOutboxes() = 0;
};

// Skill packs, the usage ledger and browser capture.
class IStartupCapture {
public:
    virtual ~IStartupCapture() = default;
    virtual void setUpSkillPacks(QString dataFolder) = 0;
    virtual void createUsageLedger(QString path, int runLimit) = 0;
    [[nodiscard]] virtual QCoro::Task<void> enableBrowserCapture() = 0;
    virtual void givePackHealthEngine(std::optional<QString> containerEnginePath) = 0;
};

// Pending approvals, the policy and the four gateways (each sets its own status on failure).
class IStartupApprovals {
public:
    virtual ~IStartupApprovals() = default;
    [[nodiscard]] virtual QCoro::Task<void> reconcilePendingApprovals() = 0;
    virtual void restorePolicy() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startApprovalGateway() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startIngestGateway() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startEgressProxy() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startTagGateway() = 0;
    // Called as the start-up begins: lets the tag gateway's step begin its file work early.
    virtual void prepareTagGateway() {}
    // Called as the stop begins: the requests of workers whose sessions end with the program
    // stay pending for the next start to settle.
    virtual void keepPendingForNextStart() {}
};

// The terminal-signal endpoint, terminal-hosted workers and the terminal-session server.
class IStartupTerminals {
public:
    virtual ~IStartupTerminals() = default;
    // Creates the endpoint and starts it: its bound port, none when it failed or bound none.
    [[nodiscard]] virtual QCoro::Task<std::optional<quint16>> startSignalIngress() = 0;
    // The endpoint's bearer token from the keychain; none or empty when there is none.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> signalIngressToken() = 0;
    // Installs the notify client for terminal panes: its folder, none when it is missing.
    [[nodiscard]] virtual std::optional<QString> installNotifyClient() = 0;
    [[nodiscard]] virtual QCoro::Task<void> reattachTerminalWorkers() = 0;
    virtual void startTerminalEventWatch() = 0;
};

class IStartupTasks {
public:
    virtual ~IStartupTasks() = default;
    // The schedule loop; returns when `cancelled` is.
    [[nodiscard]] virtual QCoro::Task<void> runScheduleLoop(async::CancellationToken cancelled) = 0;
};

class IStartupSandboxes {
public:
    virtual ~IStartupSandboxes() = default;
    [[nodiscard]] virtual QCoro::Task<void> redetectContainerEngines() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startContainerEngine() = 0;
    [[nodiscard]] virtual QCoro::Task<void> runContainerJanitors() = 0;
    // At the program's stop, after its workers were let go: the boxes that end with it are
    // stopped. Nothing to stop without an owner of boxes.
    [[nodiscard]] virtual QCoro::Task<void> stopBoxesAtQuit() { co_return; }
};

// The loops the start-up launches, in the order of their launch.
enum class StartupLoop {
    policyFileWatch,
    approvalExpirySweep,
    auditRetention,
    workspaceReclamation,
    runtimeHealthCheck,
    taggedSessionIdleSweep,
    containerIdlePark,
    maintenance,
};

// After a pass: the loop sleeps its interval and runs again, or it ends for good (a pass
// whose work cannot be done in this run, such as retention with no event store).
enum class StartupLoopNext { again, endForGood };

// One pass of each loop; its owner decides what a pass does.
class IStartupUpkeep {
public:
    virtual ~IStartupUpkeep() = default;
    [[nodiscard]] virtual QCoro::Task<StartupLoopNext> runLoopPass(StartupLoop loop) = 0;
};

// The agent programs the start-up looks for, in its order.
enum class StartupAgent { codex, acp, dsh, kimi, openCode, gemini, grok, pi, hermes };

class IAgentDiscovery {
public:
    virtual ~IAgentDiscovery() = default;
    // Never fails: a program not found gives none.
    [[nodiscard]] virtual QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) = 0;
};

class IStartupScreenTool {
public:
    virtual ~IStartupScreenTool() = default;
    // The screen tool's readiness; none while it is unknown.
    [[nodiscard]] virtual QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() = 0;
};

// What the automation centre is configured with once per process.
struct AutomationSetup {
    double gateTimeToLiveSeconds = 3600;
    std::shared_ptr<ICatalogMirror> catalog;
};

class IStartupAutomation {
public:
    virtual ~IStartupAutomation() = default;
    virtual void configureAutomation(AutomationSetup setup) = 0;
};

// Every owner port in one: the stand-in, and fakes that record every step.
class IStartupOwnerSet : public IStartupDevices,
                         public IStartupRemoteHosts,
                         public IStartupSessions,
                         public ISessionRecovery,
                         public IStartupCapture,
                         public IStartupApprovals,
                         public IStartupMessaging,
                         public IStartupTerminals,
                         public IStartupTasks,
                         public IStartupSandboxes,
                         public IStartupUpkeep,
                         public IAgentDiscovery,
                         public IStartupScreenTool,
                         public IStartupAutomation {};

// The owners of the start-up's steps; those left empty get their stand-ins, but for the
// screen tool, which the start-up asks Peekaboo itself about.
struct StartupOwners {
    std::shared_ptr<IStartupDevices> devices;
    std::shared_ptr<IStartupRemoteHosts> remoteHosts;
    std::shared_ptr<IStartupSessions> sessions;
    std::shared_ptr<ISessionRecovery> recovery;
    std::shared_ptr<IStartupCapture> capture;
    std::shared_ptr<IStartupApprovals> approvals;
    std::shared_ptr<IStartupMessaging> messaging;
    std::shared_ptr<IStartupTerminals> terminals;
    std::shared_ptr<IStartupTasks> tasks;
    std::shared_ptr<IStartupSandboxes> sandboxes;
    std::shared_ptr<IStartupUpkeep> upkeep;
    std::shared_ptr<IAgentDiscovery> agents;
    std::shared_ptr<IStartupScreenTool> screenTool;
    std::shared_ptr<IStartupAutomation> automation;

    // `set` as the owner of every step.
    [[nodiscard]] static StartupOwners allFrom(const std::shared_ptr<IStartupOwnerSet>& set)
    {
        return {set, set, set, set, set, set, set, set, set, set, set, set, set, set};
    }
};

} // namespace quillmar::runtime
