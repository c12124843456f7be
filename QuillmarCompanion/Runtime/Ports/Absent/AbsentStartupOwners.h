#pragma once
// The owner of every start-up step no service takes: the end of each chain of start-up owners,
// and the whole set of a start-up given none. Each step logs once
// "startup: step N (<what>) — <owner> not present yet" and does nothing: no hooks, no
// transport identity, no signal endpoint, no agents found, loops whose passes do nothing.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QSet>

namespace quillmar::runtime {

class AbsentStartupOwners final : public IStartupOwnerSet {
public:
    // The owners given, each empty one replaced by a shared stand-in.
    [[nodiscard]] static StartupOwners fill(StartupOwners given);

    void installHooks() override;
    QCoro::Task<void> restoreTrustedPeers() override;
    QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) override;
    void startRelayUplink() override;

    void giveFailureDiagnosis() override;
    void sweepStagedSSHKeys(Date now) override;

    void createWorkflowProjector(DeviceID owner) override;
    QCoro::Task<void> sweepSessionWorkspaces() override;
    QCoro::Task<void> rebuildSurfacedLedger() override;
    QCoro::Task<void> rescanOwnedOutboxes() override;

    QCoro::Task<void> recoverSessions() override;

    void setUpSkillPacks(QString dataFolder) override;
    void createUsageLedger(QString path, int runLimit) override;
    QCoro::Task<void> enableBrowserCapture() override;
    void givePackHealthEngine(std::optional<QString> containerEnginePath) override;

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

private:
    // Logs the step's line the first time it is reached.
    void note(int step, const QString& what, const QString& owner);

    QSet<QString> m_noted;
};

} // namespace quillmar::runtime
