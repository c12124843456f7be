#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/SessionGroup.h"

#include <QFileInfo>

#include <QPointer>

namespace quillmar::runtime {

namespace {

// Makes the runtime the parent of a service and hands back the plain pointer.
template <typename Service>
Service* adopt(std::unique_ptr<Service>& service, QObject* parent)
{
    service->setParent(parent);
    return service.release();
}

} // namespace

CompanionRuntime::CompanionRuntime(Services services, QObject* parent)
    : QObject(parent),
      m_status(adopt(services.status, this)),
      m_devices(adopt(services.devices, this)),
      m_fleet(adopt(services.fleet, this)),
      m_approvals(adopt(services.approvals, this)),
      m_stores(adopt(services.stores, this)),
      m_startup(adopt(services.startup, this)),
      m_sessions(adopt(services.sessions, this)),
      m_messaging(adopt(services.messaging, this)),
      m_supervisors(adopt(services.supervisors, this)),
      m_router(adopt(services.router, this)),
      m_capabilities(std::move(services.capabilities)),
      m_launch(adopt(services.launch, this)),
      m_spawnRequests(adopt(services.spawnRequests, this)),
      m_deviceAnswers(adopt(services.deviceAnswers, this)),
      m_supervision(adopt(services.supervision, this)),
      m_attach(adopt(services.attach, this)),
      m_gateways(adopt(services.gateways, this)),
      m_nativeStarts(adopt(services.nativeStarts, this)),
      m_knowledge(adopt(services.knowledge, this)),
      m_automation(adopt(services.automation, this)),
      m_capture(adopt(services.capture, this)), m_sandbox(std::move(services.sandbox)),
      m_tossbin(std::move(services.tossbin)), m_outbox(std::move(services.outbox)), m_remoteImages(std::move(services.remoteImages)),
      m_remoteWorkerImages(std::move(services.remoteWorkerImages)),
      m_remoteCloud(adopt(services.remoteCloud, this)), m_moves(adopt(services.moves, this)),
      m_handoff(adopt(services.handoff, this)), m_captureIngest(std::move(services.captureIngest)),
      m_supervisorHosts(std::move(services.supervisorHosts)),
      m_visionPin([this] { Q_EMIT visionPinChanged(); })
{
    connect(m_moves, &MoveService::moveSummariesChanged, this, &CompanionRuntime::movesChanged);
    connect(m_moves, &MoveService::keptLocalTurnsChanged, this, &CompanionRuntime::movesChanged);
    connect(m_moves, &MoveService::movesInFlightChanged, this, &CompanionRuntime::movesChanged);
    connect(m_remoteCloud, &RemoteCloudService::openCloudDoorGroupsChanged, this,
            &CompanionRuntime::openCloudDoorGroupsChanged);
    m_visionPin.set(std::move(services.visionPin));
    m_externalRegistration = adopt(services.externalRegistration, this);
    connect(m_status, &StatusService::statusMessageChanged, this, &CompanionRuntime::statusMessageChanged);
    connect(m_status, &StatusService::isRunningChanged, this, &CompanionRuntime::isRunningChanged);
    connect(m_devices, &DeviceLinkService::listeningPortChanged, this, &CompanionRuntime::listeningPortChanged);
    connect(m_devices, &DeviceLinkService::connectedDeviceCountChanged, this,
            &CompanionRuntime::connectedDeviceCountChanged);
    connect(&m_fleet->directory(), &WorkerDirectory::workersChanged, this, &CompanionRuntime::sessionGroupsChanged);
    connect(m_fleet, &FleetService::workSessionsChanged, this, &CompanionRuntime::sessionGroupsChanged);
    connect(m_fleet, &FleetService::workTasksChanged, this, &CompanionRuntime::sessionGroupsChanged);
    connect(&m_fleet->directory(), &WorkerDirectory::workersChanged, this, &CompanionRuntime::terminalsChanged);
    // The gateways', engines' and supervisors' properties.
    connect(m_gateways, &GatewayService::ingressChanged, this, &CompanionRuntime::gatewayPropertiesChanged);
    connect(m_sandbox.get(), &SandboxService::enginesChanged, this, &CompanionRuntime::enginesChanged);
    connect(m_supervisors, &SupervisorService::supervisedWorkersChanged, this,
            &CompanionRuntime::supervisedWorkersChanged);
}

const std::shared_ptr<IIngestGateway>& CompanionRuntime::externalGateway() const { return m_gateways->externalGateway(); }
const QHash<QString, QString>& CompanionRuntime::workerIngestTokens() const { return m_gateways->workerIngestTokens(); }
const std::optional<QString>& CompanionRuntime::ingestEndpoint() const { return m_gateways->ingestEndpoint(); }
const std::optional<QString>& CompanionRuntime::ingestHostURL() const { return m_gateways->ingestHostURL(); }
const std::shared_ptr<IEgressProxy>& CompanionRuntime::egressProxy() const { return m_gateways->egressProxy(); }
const std::optional<QString>& CompanionRuntime::egressProxyURL() const { return m_gateways->egressProxyURL(); }
const QHash<QString, QString>& CompanionRuntime::egressProxyTokens() const { return m_gateways->egressProxyTokens(); }
const std::optional<sandbox::ContainerEngineStatus>& CompanionRuntime::containerEngine() const
{
    return m_sandbox->containerEngine();
}
const std::optional<sandbox::ContainerEngineStatus>& CompanionRuntime::dockerEngine() const
{
    return m_sandbox->dockerEngine();
}
const std::optional<bool>& CompanionRuntime::containerEngineRunning() const { return m_sandbox->containerEngineRunning(); }
const std::optional<bool>& CompanionRuntime::dockerEngineRunning() const { return m_sandbox->dockerEngineRunning(); }
const QList<SupervisedWorker>& CompanionRuntime::supervisedWorkers() const { return m_supervisors->supervisedWorkers(); }

HostFactInputs CompanionRuntime::hostFactInputs() const
{
    HostFactInputs inputs;
    inputs.containerEngine = containerEngine();
    inputs.dockerEngine = dockerEngine();
    inputs.ingestHostURL = ingestHostURL();
    const LaunchService::Deps& launch = m_launch->ports();
    inputs.sandboxRuntimesEnabled =
        launch.basics.defaults.boolValue(QStringLiteral("companion.sandboxRuntimesEnabled"), false);
    // The token lives in the keychain; the gateway's start read it there, and a box's start
    // presents the same one.
    inputs.ingestTokenHeld = !m_gateways->ingestToken().trimmed().isEmpty();
    inputs.workers = m_fleet->directory().workers();
    const auto& adapters = m_fleet->adapters();
    for (auto attached = adapters.cbegin(); attached != adapters.cend(); ++attached)
        inputs.attached.insert(attached.key());
    if (launch.runtimeHosts) {
        for (const VerifiedRuntimeHost& host : launch.runtimeHosts->workerReadyHosts())
            inputs.workerReadyHosts.append(host.manifest);
    }
    return inputs;
}

AvailabilityProbe CompanionRuntime::runtimeAvailabilityProbe()
{
    // The facts of this computer, read afresh at every run while the runtime lives.
    const QPointer<CompanionRuntime> self(this);
    auto facts = std::make_shared<HostFactsAvailability>([self]() -> HostFactInputs {
        return self ? self->hostFactInputs() : HostFactInputs{};
    });
    return quillmar::runtime::runtimeAvailabilityProbe(QPointer<QObject>(this), std::move(facts));
}

CompanionRuntime::~CompanionRuntime() = default;

async::LaunchedTasks& CompanionRuntime::tasks() const { return m_startup->launched(); }

QStringList CompanionRuntime::unboundPorts() const
{
    return m_status->unboundPorts() + m_devices->unboundPorts() + m_fleet->unboundPorts()
           + m_approvals->unboundPorts() + m_stores->unboundPorts() + m_startup->unboundPorts()
           + m_sessions->unboundPorts() + m_messaging->unboundPorts() + m_supervisors->unboundPorts()
           + m_router->unboundPorts() + m_capabilities->unboundPorts() + m_launch->unboundPorts()
           + m_spawnRequests->unboundPorts() + m_deviceAnswers->unboundPorts() + m_supervision->unboundPorts()
           + m_attach->unboundPorts() + m_nativeStarts->unboundPorts() + m_knowledge->unboundPorts()
           + m_automation->unboundPorts() + m_capture->unboundPorts() + m_gateways->unboundIngressPorts()
           + m_sandbox->unboundPorts() + m_remoteCloud->unboundPorts() + m_handoff->unboundPorts()
           + m_externalRegistration->unboundPorts() + m_remoteWorkerImages->unboundPorts();
}

const QSet<QString>& CompanionRuntime::openCloudDoorGroups() const
{
    return m_remoteCloud->openCloudDoorGroups();
}

const QHash<WorkSessionID, MoveSummary>& CompanionRuntime::moveSummaries() const
{
    return m_moves->moveSummaries();
}

const QHash<WorkSessionID, qint64>& CompanionRuntime::keptLocalTurns() const
{
    return m_moves->keptLocalTurns();
}

const QSet<WorkSessionID>& CompanionRuntime::movesInFlight() const
{
    return m_moves->movesInFlight();
}

QCoro::Task<MovePreflight> CompanionRuntime::movePreflight(WorkSessionID sessionID, MoveDestination destination,
                                                           QString invokedBy)
{
    return m_moves->movePreflight(std::move(sessionID), std::move(destination), std::move(invokedBy));
}

QCoro::Task<moves::MoveOutcome> CompanionRuntime::executeMove(moves::MovePlan plan, MoveDestination destination,
                                                              RemoteImageReadiness readiness,
                                                              std::function<void(const moves::MoveProgress&)> progress)
{
    return m_moves->executeMove(std::move(plan), std::move(destination), readiness, std::move(progress));
}

const QSet<QString>& CompanionRuntime::nativeRuntimeIDs()
{
    static const QSet<QString> ids{
        QStringLiteral("claude-code"), QStringLiteral("codex"), QStringLiteral("gemini"), QStringLiteral("pi"),
        QStringLiteral("grok"),        QStringLiteral("opencode"), QStringLiteral("acp"),
    };
    return ids;
}

void CompanionRuntime::start()
{
    // The Tossbin reaches the phones through the device link from now on.
    if (m_tossbin) {
        m_tossbin->setSendPayload(m_devices->sendPayloadHook());
        m_tossbin->setP2PSend(m_devices->p2pSendHook());
        m_tossbin->setPairedDevices([devices = QPointer<DeviceLinkService>(m_devices)] {
            return devices ? devices->pairedDeviceNames() : QStringList();
        });
        m_tossbin->setConnected([devices = QPointer<DeviceLinkService>(m_devices)] {
            return devices && devices->connectedDeviceCount() > 0;
        });
    }
    m_startup->start();
}

std::optional<QString> CompanionRuntime::statusMessage() const { return m_status->statusMessage(); }

bool CompanionRuntime::isRunning() const { return m_status->isRunning(); }

QString CompanionRuntime::statusText() const { return m_status->statusText(); }

std::optional<quint16> CompanionRuntime::listeningPort() const { return m_devices->listeningPort(); }

int CompanionRuntime::connectedDeviceCount() const { return m_devices->connectedDeviceCount(); }

WorkerDirectory& CompanionRuntime::directory() const { return m_fleet->directory(); }

QList<SessionGroup> CompanionRuntime::sessionGroups() const
{
    QHash<WorkSessionID, WorkSession> sessions;
    for (const WorkSession& session : m_fleet->workSessions())
        sessions.insert(session.id, session);
    return SessionGroup::groups(m_fleet->directory().workers(), sessions, m_fleet->workTasks());
}

QList<Worker> CompanionRuntime::terminalWorkers() const
{
    const QList<WorkerID> ids = m_router->ports().terminals->terminalWorkers();
    QList<Worker> workers;
    for (const Worker& worker : m_fleet->directory().workers())
        if (ids.contains(worker.id))
            workers.append(worker);
    return TerminalReads::tabOrder(std::move(workers));
}

QList<TerminalSession> CompanionRuntime::terminalSessions(const WorkerID& worker) const
{
    IWorkerTerminals& terminals = *m_router->ports().terminals;
    if (const std::optional<QList<TerminalSession>> recorded = terminals.containerSessions(worker);
        recorded && !recorded->isEmpty())
        return TerminalReads::distinct(*recorded);
    if (!terminals.terminalDriver(worker, TerminalReads::kMainSession))
        return {};
    for (const Worker& known : m_fleet->directory().workers())
        if (known.id == worker)
            return {TerminalReads::mainSession(known)};
    return {TerminalSession{TerminalReads::kMainSession, QStringLiteral("Terminal"), false}};
}

std::shared_ptr<terminal::TerminalDriver> CompanionRuntime::terminalDriver(const WorkerID& worker,
                                                                           const QString& session) const
{
    return m_router->ports().terminals->terminalDriver(worker, session);
}

QList<TerminalTreeEntry> CompanionRuntime::terminalTree(const WorkerID& worker, const QString& path) const
{
    const std::optional<QString> inside = TerminalReads::insideFolder(path);
    if (!inside)
        return {};
    return TerminalReads::listing(m_router->ports().terminals->terminalTree(worker, *inside));
}

QCoro::Task<void> CompanionRuntime::openWorkerTerminal(WorkerID worker, QString session, std::optional<QString> command)
{
    return m_router->ports().terminals->openWorkerTerminal(worker, std::move(session), std::move(command));
}

QCoro::Task<void> CompanionRuntime::closeWorkerTerminal(WorkerID worker, QString session)
{
    return m_router->ports().terminals->closeWorkerTerminal(worker, std::move(session));
}

void CompanionRuntime::followTerminals()
{
    const QPointer<CompanionRuntime> self(this);
    m_router->ports().terminals->observeTerminals(TerminalObserver{
        .changed =
            [self] {
                if (self)
                    Q_EMIT self->terminalsChanged();
            },
        .output =
            [self](const TerminalChunk& chunk) {
                if (self)
                    Q_EMIT self->terminalOutput(chunk);
            },
    });
}

QCoro::Task<void> CompanionRuntime::recoverSessions()
{
    return m_sessions->recoverSessions();
}

QCoro::Task<void> CompanionRuntime::setBrowserCaptureEnabled(bool enabled)
{
    return m_capture->setBrowserCaptureEnabled(enabled);
}

QCoro::Task<void> CompanionRuntime::sendChatFromMac(QString text, QUuid conversationID)
{
    return m_devices->sendChatFromMac(std::move(text), conversationID);
}

QCoro::Task<void> CompanionRuntime::sendTLSIdentity(DeviceID device, std::shared_ptr<ISessionServer> server)
{
    return m_devices->sendTLSIdentity(device, std::move(server));
}

QCoro::Task<void> CompanionRuntime::handleInbound(Payload payload, DeviceID device,
                                                  std::function<QCoro::Task<void>(Payload)> reply)
{
    return m_router->handleInbound(std::move(payload), device, DeviceReply(std::move(reply)));
}

QCoro::Task<std::optional<WorkerID>> CompanionRuntime::launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                                     AttachRequest request)
{
    return m_attach->launchAdapter(std::move(adapter), std::move(request));
}

QCoro::Task<void> CompanionRuntime::registerExternalWorker(std::shared_ptr<adapters::ExternalWorker> handle,
                                                           QString name)
{
    return m_externalRegistration->registerExternalWorker(std::move(handle), std::move(name));
}

QCoro::Task<void> CompanionRuntime::stopAndRemoveWorker(WorkerID worker)
{
    return m_supervision->stopAndRemoveWorker(worker);
}

QCoro::Task<eventstore::ChainVerification> CompanionRuntime::verifyAuditChain()
{
    if (!m_approvals->hasEventStore())
        co_return eventstore::ChainVerification::missingAnchor();
    const QPointer<StatusService> status(m_status);
    const eventstore::ChainVerification verified = co_await m_approvals->auditChainVerification();
    if (status)
        status->setStatusMessage(verified.statusLine());
    co_return verified;
}

bool CompanionRuntime::openAgentInTerminal(AgentProvider provider, const QString& name, const QString& folder)
{
    if (provider != AgentProvider::claudeCode && provider != AgentProvider::codexCLI) {
        m_status->setStatusMessage(displayName(provider)
                                   + u": supervised terminal isn't wired \u2014 use \u201cStart Worker\u201d to supervise "
                                     u"it through its adapter.");
        return false;
    }
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? folder : canonical;
    const QString trimmedName = text::trimmed(name);
    if (!trimmedName.isEmpty())
        m_gateways->setTagPreferredName(resolved, trimmedName);
    NativeStarts::writeTagFlag(resolved);
    const QString program = provider == AgentProvider::codexCLI ? QStringLiteral("codex") : QStringLiteral("claude");
    try {
        (void)TagInstall::openInTerminal(resolved, program);
    } catch (const TerminalLaunchError& error) {
        // Saying it opened would be wrong: the line says what failed instead.
        qCWarning(lcRuntime).noquote() << u"terminal: " + program + u" was not opened: " + error.message();
        m_status->setStatusMessage(error.message());
        return false;
    }
    m_status->setStatusMessage(u"Opened " + program + u" in Terminal \u2014 approvals from "
                               + QFileInfo(resolved).fileName() + u" route to your phone");
    return true;
}

QCoro::Task<std::optional<CaptureIngestResult>> CompanionRuntime::ingestCapture(BrowserCapture capture)
{
    const std::shared_ptr<CaptureIngest> ingest = m_captureIngest;
    if (!ingest)
        co_return std::nullopt;
    co_return co_await ingest->ingestCapture(std::move(capture));
}

QCoro::Task<void> CompanionRuntime::publishCaptureCases()
{
    const std::shared_ptr<CaptureIngest> ingest = m_captureIngest;
    if (ingest)
        co_await ingest->publishCaptureCases();
}

std::optional<CaptureIngest::InboxFile> CompanionRuntime::inboxAttachment(const QString& path,
                                                                          const workspaces::SessionWorkspace& workspace)
{
    return CaptureIngest::inboxAttachment(path, workspace);
}

} // namespace quillmar::runtime

#include "moc_CompanionRuntime.cpp"
