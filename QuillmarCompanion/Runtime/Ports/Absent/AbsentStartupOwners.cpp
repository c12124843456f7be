#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentStartupOwners.h"

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/StartupTables.h"

namespace quillmar::runtime {

namespace {

const QString kDeviceLink = QStringLiteral("the device link");
const QString kRemoteHosts = QStringLiteral("the remote host service");
const QString kSessionService = QStringLiteral("the session service");
const QString kCapture = QStringLiteral("the capture service");
const QString kApprovals = QStringLiteral("the approval service");
const QString kGateways = QStringLiteral("the gateway service");
const QString kMessaging = QStringLiteral("the messaging service");
const QString kTerminals = QStringLiteral("the terminal service");
const QString kTasks = QStringLiteral("the task service");
const QString kSandboxes = QStringLiteral("the sandbox service");
const QString kLaunch = QStringLiteral("the launch service");
const QString kAutomation = QStringLiteral("the automation service");

template <typename Port>
void fillOne(std::shared_ptr<Port>& port, const std::shared_ptr<Port>& absent)
{
    if (!port)
        port = absent;
}

} // namespace

StartupOwners AbsentStartupOwners::fill(StartupOwners given)
{
    const StartupOwners absent = StartupOwners::allFrom(std::make_shared<AbsentStartupOwners>());
    fillOne(given.devices, absent.devices);
    fillOne(given.remoteHosts, absent.remoteHosts);
    fillOne(given.sessions, absent.sessions);
    fillOne(given.recovery, absent.recovery);
    fillOne(given.capture, absent.capture);
    fillOne(given.approvals, absent.approvals);
    fillOne(given.messaging, absent.messaging);
    fillOne(given.terminals, absent.terminals);
    fillOne(given.tasks, absent.tasks);
    fillOne(given.sandboxes, absent.sandboxes);
    fillOne(given.upkeep, absent.upkeep);
    fillOne(given.agents, absent.agents);
    fillOne(given.screenTool, absent.screenTool);
    fillOne(given.automation, absent.automation);
    return given;
}

void AbsentStartupOwners::note(int step, const QString& what, const QString& owner)
{
    const QString key = QString::number(step) + u' ' + what;
    if (m_noted.contains(key))
        return;
    m_noted.insert(key);
    AbsentNotice(QStringLiteral("startup"), u"step " + QString::number(step) + u" (" + what + u')', owner).note();
}

void AbsentStartupOwners::installHooks()
{
    AbsentNotice(QStringLiteral("start"), QStringLiteral("no hooks installed"), QStringLiteral("the centres")).note();
}

QCoro::Task<void> AbsentStartupOwners::restoreTrustedPeers()
{
    note(1, QStringLiteral("trusted peers"), kDeviceLink);
    co_return;
}

QCoro::Task<std::shared_ptr<ITransportIdentity>> AbsentStartupOwners::loadTransportIdentity(QString)
{
    note(14, QStringLiteral("QUIC transport identity"), kDeviceLink);
    co_return std::shared_ptr<ITransportIdentity>();
}

void AbsentStartupOwners::startRelayUplink()
{
    note(27, QStringLiteral("relay uplink"), kDeviceLink);
}

void AbsentStartupOwners::giveFailureDiagnosis()
{
    note(2, QStringLiteral("host failure diagnosis"), kRemoteHosts);
}

void AbsentStartupOwners::sweepStagedSSHKeys(Date)
{
    note(33, QStringLiteral("staged SSH key sweep"), kRemoteHosts);
}

void AbsentStartupOwners::createWorkflowProjector(DeviceID)
{
    note(8, QStringLiteral("workflow task projector"), kSessionService);
}

QCoro::Task<void> AbsentStartupOwners::sweepSessionWorkspaces()
{
    note(26, QStringLiteral("session workspace sweep"), kSessionService);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::rebuildSurfacedLedger()
{
    note(26, QStringLiteral("surfaced ledger"), kSessionService);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::rescanOwnedOutboxes()
{
    note(26, QStringLiteral("outbox rescan"), kSessionService);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::recoverSessions()
{
    note(23, QStringLiteral("session recovery"), kSessionService);
    co_return;
}

void AbsentStartupOwners::setUpSkillPacks(QString)
{
    note(9, QStringLiteral("skill packs"), kCapture);
}

void AbsentStartupOwners::createUsageLedger(QString, int)
{
    note(10, QStringLiteral("usage ledger"), kCapture);
}

QCoro::Task<void> AbsentStartupOwners::enableBrowserCapture()
{
    note(21, QStringLiteral("browser capture"), kCapture);
    co_return;
}

void AbsentStartupOwners::givePackHealthEngine(std::optional<QString>)
{
    note(35, QStringLiteral("pack health engine"), kCapture);
}

QCoro::Task<void> AbsentStartupOwners::reconcilePendingApprovals()
{
    note(12, QStringLiteral("pending approval reconciliation"), kApprovals);
    co_return;
}

void AbsentStartupOwners::restorePolicy()
{
    note(28, QStringLiteral("policy version and file"), kApprovals);
}

QCoro::Task<void> AbsentStartupOwners::startApprovalGateway()
{
    note(36, QStringLiteral("MCP bridge approval gateway"), kGateways);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::startIngestGateway()
{
    note(36, QStringLiteral("ingest gateway"), kGateways);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::startEgressProxy()
{
    note(36, QStringLiteral("egress proxy"), kGateways);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::startTagGateway()
{
    note(36, QStringLiteral("tag gateway"), kGateways);
    co_return;
}

void AbsentStartupOwners::createVoiceRouter()
{
    note(13, QStringLiteral("voice router"), kMessaging);
}

QCoro::Task<std::optional<quint16>> AbsentStartupOwners::startSignalIngress()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AbsentStartupOwners::signalIngressToken()
{
    co_return std::nullopt;
}

std::optional<QString> AbsentStartupOwners::installNotifyClient()
{
    return std::nullopt;
}

QCoro::Task<void> AbsentStartupOwners::reattachTerminalWorkers()
{
    co_return;
}

void AbsentStartupOwners::startTerminalEventWatch()
{
}

QCoro::Task<void> AbsentStartupOwners::runScheduleLoop(async::CancellationToken)
{
    note(20, QStringLiteral("schedule loop"), kTasks);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::redetectContainerEngines()
{
    note(31, QStringLiteral("container engine detection"), kSandboxes);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::startContainerEngine()
{
    note(32, QStringLiteral("container engine start"), kSandboxes);
    co_return;
}

QCoro::Task<void> AbsentStartupOwners::runContainerJanitors()
{
    note(34, QStringLiteral("container janitors"), kSandboxes);
    co_return;
}

QCoro::Task<StartupLoopNext> AbsentStartupOwners::runLoopPass(StartupLoop loop)
{
    const StartupLoopEntry& entry = startupLoopEntry(loop);
    note(entry.step, entry.name, entry.owner);
    co_return StartupLoopNext::again;
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> AbsentStartupOwners::discover(StartupAgent agent)
{
    note(30, u"discovery of " + startupAgentName(agent), kLaunch);
    co_return std::nullopt;
}

QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> AbsentStartupOwners::probeScreenTool()
{
    note(39, QStringLiteral("screen tool probe"), kLaunch);
    co_return std::nullopt;
}

void AbsentStartupOwners::configureAutomation(AutomationSetup)
{
    note(40, QStringLiteral("automation centre"), kAutomation);
}

} // namespace quillmar::runtime
