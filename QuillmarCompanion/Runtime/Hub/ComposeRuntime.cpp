#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationRunPorts.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationFileReader.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureTurnEndSteps.h"
#include "QuillmarCompanion/Runtime/Capture/DocumentRestyler.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/P2PBulkChannel.h"
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"
#include "QuillmarCompanion/Runtime/Devices/PhoneRequests.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedAnswerSources.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedCaptureCentre.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedSnapshotSources.h"
#include "QuillmarCompanion/Runtime/Hub/EgressProxies.h"
#include "QuillmarCompanion/Runtime/Hub/IngestGateways.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedGateways.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupApprovals.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupCapture.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupSessions.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedUpkeep.h"
#include "QuillmarCompanion/Runtime/Hub/TerminalWorkerWiring.h"
#include "QuillmarCompanion/Runtime/Hub/VisionPinIntake.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeStores.h"
#include "QuillmarCompanion/Runtime/Gateways/AbsentSpeechAdoption.h"
#include "adapters/Gateways/HookGateway.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingTurnEndSteps.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentApprovalOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentHubPorts.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentInboundTargets.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLazyStores.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSpawnStaging.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentKnowledgeOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentMessagingOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentOutboxCenter.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRequestOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSessionPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionRecovery.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Hub/RegistrationOwners.h"
#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Launch/BootWatchdogs.h"
#include "QuillmarCompanion/Runtime/Hub/PreviewHooks.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Hub/MoveLanding.h"
#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Hub/HandoffStarts.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadCards.h"
#include "QuillmarCompanion/Runtime/Squads/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLinkOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentStartupOwners.h"
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/PlanFiles.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskAttach.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowFetcher.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowImport.h"
#include "QuillmarCompanion/Runtime/Tasks/TrackerSync.h"
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalStartupSteps.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"
#include "QuillmarCompanion/Runtime/Hub/SupervisorPorts.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "QuillmarCore/Documents/HostOCRRunner.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Workspaces/MoveOriginHost.h"
#include "adapters/Cloud/GitHubRepositoryHost.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Catalog/VisionModelPin.h"
#include "protocol/Messages/Payload.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace quillmar::runtime {

namespace {

// The start-up's step 23 runs the session service's recovery while the runtime lives.
class RecoveryThroughSessions final : public ISessionRecovery {
public:
    explicit RecoveryThroughSessions(SessionService* sessions) : m_sessions(sessions) {}

    QCoro::Task<void> recoverSessions() override
    {
        if (m_sessions)
            co_await m_sessions->recoverSessions();
    }

private:
    QPointer<SessionService> m_sessions;
};

// A worker being attached is filed into its session by the launch notes' owner; the worker
// comes back unchanged once the launch service is gone.
class FilingThroughLaunch final : public IWorkerSessionFiling {
public:
    explicit FilingThroughLaunch(LaunchService* launch) : m_launch(launch) {}

    QCoro::Task<Worker> fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                              std::optional<QString> fallbackTitle) override
    {
        if (m_launch)
            co_await m_launch->fileWorkerIntoSession(worker, std::move(name), std::move(fallbackTitle));
        co_return worker;
    }

private:
    QPointer<LaunchService> m_launch;
};

// The session commands' notebook refresh reaches the knowledge service while the runtime
// lives; message portability goes to its owner through the service.
class KnowledgeThroughService final : public IKnowledgeActions {
public:
    explicit KnowledgeThroughService(KnowledgeService* knowledge) : m_knowledge(knowledge) {}

    QCoro::Task<void> refreshSessionNotebooks(WorkSession session) override
    {
        if (m_knowledge)
            co_await m_knowledge->refreshSessionNotebooks(std::move(session));
    }
    QCoro::Task<void> applyMessagePortability(QSet<QUuid> messageIDs, bool portable) override
    {
        if (m_knowledge)
            co_await m_knowledge->applyMessagePortability(std::move(messageIDs), portable);
    }

private:
    QPointer<KnowledgeService> m_knowledge;
};

// The relay's delivery to the router; nothing once the runtime is gone.
QCoro::Task<void> inboundThrough(QPointer<InboundRouter> router, Payload payload, DeviceID device, DeviceReply reply)
{
    if (router)
        co_await router->handleInbound(std::move(payload), device, std::move(reply));
}

// The registry snapshot refreshed and sent to the paired devices while the fleet lives.
QCoro::Task<void> broadcastRegistryThrough(QPointer<FleetService> fleet)
{
    if (fleet)
        (void)co_await fleet->syncRegistry(true);
}

// Terminal output renews the worker's workspace lease while supervision lives.
QCoro::Task<void> renewLeaseThrough(QPointer<SupervisionService> supervision, WorkerID worker)
{
    if (supervision)
        co_await supervision->renewWorkspaceLease(worker);
}

// A sandbox terminal's credentials: the agent's variables over the launch environment,
// nothing once launching is gone.
QCoro::Task<StringMap> sandboxCredentialsThrough(QPointer<LaunchService> launch, const UserDefaults* defaults,
                                                 std::optional<QString> agentID, std::optional<QString> modelProvider,
                                                 StringMap extra)
{
    if (!launch)
        co_return StringMap{};
    const AgentEnvironment base = co_await launch->workerLaunchEnvironment(std::move(extra));
    if (!launch)
        co_return StringMap{};
    co_return sandbox::SandboxCredentials::environment(agentID.value_or(QStringLiteral("claude-code")), modelProvider,
                                                       base, sandbox::SandboxCredentials::EndpointURLs::load(*defaults));
}

// What terminal workers in a local box reach of the runtime: the sandbox service's engine and
// workspace leases, the session manager, the launch environment, the attach step and the
// status line.
SandboxTerminalPorts sandboxTerminalPorts(const ServiceBasics& basics, const std::shared_ptr<SandboxService>& sandbox,
                                          LaunchService& launch, WorkerAttach& attach, RuntimeStores& stores,
                                          std::shared_ptr<IIdentity> identity, StatusService& status,
                                          std::function<QString()> temporaryFolder,
                                          std::optional<process::CommandRunner> runner)
{
    const QPointer<SandboxService> sandboxGuard(sandbox.get());
    const QPointer<LaunchService> launchGuard(&launch);
    const QPointer<WorkerAttach> attachGuard(&attach);
    const QPointer<StatusService> statusGuard(&status);
    const Clock* clock = &basics.clock;
    const UserDefaults* defaults = &basics.defaults;
    return SandboxTerminalPorts{
        .engine = [sandboxGuard]() -> std::optional<sandbox::ContainerEngineStatus> {
            return sandboxGuard ? sandboxGuard->engineForPlacement(sandboxterminals::kBackend) : std::nullopt;
        },
        .runner = std::move(runner),
        .credentialEnvironment =
            [launchGuard, defaults](std::optional<QString> agentID, std::optional<QString> modelProvider, StringMap extra) {
                return sandboxCredentialsThrough(launchGuard, defaults, std::move(agentID), std::move(modelProvider),
                                                 std::move(extra));
            },
        .adHocSession = [stores = &stores, identity, clock](QString key, QString name) -> std::optional<WorkSessionID> {
            const std::shared_ptr<sessions::SessionManager> manager = stores->sessions();
            if (!manager)
                return std::nullopt;
            const std::optional<WorkSession> session =
                manager->adHocSession(std::nullopt, identity->deviceID(), name, key, clock->now());
            return session ? std::optional<WorkSessionID>(session->id) : std::nullopt;
        },
        .leases = std::shared_ptr<IWorkspaceLeases>(sandbox, sandbox.get()),
        .launchScript = [](QString command) { return HostResources::containerShellCommand(command); },
        .setStatus = [statusGuard](QString line) {
            if (statusGuard)
                statusGuard->setStatusMessage(std::move(line));
        },
        .launchAdapter = [attachGuard](std::shared_ptr<adapters::AgentAdapter> adapter, SandboxTerminalAttach request) {
            return attachTerminalWorker(attachGuard, std::move(adapter), std::move(request));
        },
        .inboxRoot = [] { return TerminalMetadata::terminalInboxRoot(); },
        .temporaryFolder = std::move(temporaryFolder),
        .homeFolder = {},
    };
}

QCoro::Task<void> syncThrough(QPointer<FleetService> fleet)
{
    if (fleet)
        co_await fleet->syncRegistry(true);
}

// A payload for every paired device while the device link lives.
QCoro::Task<void> broadcastThrough(QPointer<DeviceLinkService> devices, Payload payload)
{
    if (devices)
        co_await devices->broadcast(std::move(payload));
}

// The automation gates' presenter: a gate's request is made pending through the approvals
// service (kept in the event store with origin authority, so a restart records it as
// rejected), listed in the registry and sent to the paired devices, which are the ones that
// may decide it; withdrawing it takes it out of the pending approvals and off the list, and
// the snapshot that follows tells the devices.
class GatesThroughLink final : public IAutomationGatePresenter {
public:
    GatesThroughLink(QPointer<ApprovalService> approvals, QPointer<FleetService> fleet,
                     QPointer<DeviceLinkService> devices, std::shared_ptr<IPairingCentre> pairing,
                     QPointer<RuntimeStores> stores, std::function<Date()> now)
        : m_approvals(std::move(approvals)), m_fleet(std::move(fleet)), m_devices(std::move(devices)),
          m_pairing(std::move(pairing)), m_stores(std::move(stores)), m_now(std::move(now))
    {
    }

    QCoro::Task<QList<DeviceID>> presentGate(ApprovalRequest request) override
    {
        QList<DeviceID> reached;
        if (const auto centre = std::dynamic_pointer_cast<PairingCenter>(m_pairing)) {
            for (const PairingCenter::PairedDevice& device : centre->pairedDevices())
                reached.append(device.id);
        } else {
            const QSet<DeviceID> connected = m_pairing->locallyConnected();
            reached = QList<DeviceID>(connected.cbegin(), connected.cend());
        }
        if (const QPointer<ApprovalService> approvals = m_approvals) {
            co_await approvals->raiseInAppApproval(std::move(request), PendingApprovalRecord::Origin::authority,
                                                   std::nullopt);
            co_return reached;
        }
        if (const QPointer<FleetService> fleet = m_fleet) {
            IFleet::RegistryChange change = [request](registry::WorkerRegistry& registry) {
                registry.addPendingApproval(request);
                return true;
            };
            const bool listed = co_await fleet->updateRegistry(false, std::move(change));
            Q_UNUSED(listed);
        }
        Payload payload = Payload::ApprovalRequestCase{._0 = std::move(request)};
        co_await broadcastThrough(m_devices, std::move(payload));
        co_return reached;
    }

    QCoro::Task<void> clearGate(QUuid requestID) override
    {
        if (const QPointer<ApprovalService> approvals = m_approvals) {
            const bool wasPending = co_await approvals->retractInAppApproval(requestID);
            if (wasPending)
                co_return;
        }
        const QPointer<FleetService> fleet = m_fleet;
        if (!fleet)
            co_return;
        IFleet::RegistryChange change = [requestID](registry::WorkerRegistry& registry) {
            registry.removePendingApproval(requestID);
            return true;
        };
        const bool withdrawn = co_await fleet->updateRegistry(true, std::move(change));
        Q_UNUSED(withdrawn);
    }

    // The decision's row in the approval decisions, as the approvals service writes one.
    QCoro::Task<bool> recordDecision(ApprovalRequest request, ApprovalDecision decision) override
    {
        const QPointer<RuntimeStores> stores = m_stores;
        const std::optional<eventstore::EventStore> store = stores ? stores->store() : std::nullopt;
        if (!store)
            co_return false;
        ApprovalDecisionRecord record;
        record.requestID = request.id;
        record.verdict = rawValue(decision.verdict);
        record.decidedBy = decision.decidedBy.description();
        record.decidedAt = m_now();
        record.biometricsSatisfied = decision.biometricsSatisfied;
        record.source = ApprovalDecisionRecord::Source::device;
        record.workerID = request.workerID.description();
        record.taskID = request.taskID ? std::optional(request.taskID->description()) : std::nullopt;
        record.title = request.title;
        record.detail = request.detail;
        record.risk = rawValue(request.risk);
        co_return co_await store->recordApprovalDecision(record);
    }

private:
    QPointer<ApprovalService> m_approvals;
    QPointer<FleetService> m_fleet;
    QPointer<DeviceLinkService> m_devices;
    std::shared_ptr<IPairingCentre> m_pairing;
    QPointer<RuntimeStores> m_stores;
    std::function<Date()> m_now;
};

// The host's text recognition: Tesseract on a thread of its own, started at the first
// automation that brings a PDF or an image.
class HostTextRecognition final : public IHostOCR {
public:
    QCoro::Task<void> recognizeFiles(QString folder, QStringList names, async::CancellationToken stop) override
    {
        co_await m_runner.recognizeFiles(std::move(folder), std::move(names), std::move(stop));
    }

private:
    documents::HostOCRRunner m_runner;
};

// The preview centre over the hub: the port on the worker record, the detected engine, the
// sandbox host address, the registry's record of a sniffed port, and the processes of the
// worker's agent and terminals while the hub lives.
std::shared_ptr<PreviewCenter> makePreviewCenter(const ServiceBasics& basics, FleetService& fleet,
                                                 DeviceLinkService& devices, SandboxService* sandbox,
                                                 InboundRouter& router, async::LaunchedTasks& tasks,
                                                 std::optional<process::CommandRunner> engineRunner)
{
    const QPointer<FleetService> fleetGuard(&fleet);
    const QPointer<SandboxService> sandboxGuard(sandbox);
    const QPointer<InboundRouter> routerGuard(&router);
    PreviewCenter::Deps deps{.clock = basics.clock};
    PreviewHooks hooks = PreviewHooks::over(
        QPointer<const WorkerDirectory>(&std::as_const(fleet).directory()),
        [sandboxGuard]() -> std::optional<QString> {
            if (!sandboxGuard || !sandboxGuard->containerEngine())
                return std::nullopt;
            return sandboxGuard->containerEngine()->executablePath;
        },
        basics.defaults);
    deps.stampedPreviewPort = std::move(hooks.stampedPreviewPort);
    deps.containerCLIPath = std::move(hooks.containerCLIPath);
    deps.sandboxHostAddress = std::move(hooks.sandboxHostAddress);
    deps.onPortSniffed = devices.onPortSniffedHook();
    deps.workerProcesses = [fleetGuard, routerGuard](const WorkerID& worker) {
        QList<qint64> processes;
        if (fleetGuard) {
            if (const std::shared_ptr<IAgentAdapter> attached = fleetGuard->adapters().value(worker).adapter) {
                if (const std::shared_ptr<adapters::AgentAdapter> agent = attached->agent()) {
                    if (const std::optional<qint64> pid = agent->processID())
                        processes.append(*pid);
                }
            }
        }
        if (routerGuard && routerGuard->ports().terminals.isBound()) {
            const std::shared_ptr<IWorkerTerminals> terminals = routerGuard->ports().terminals.shared();
            for (const TerminalSession& session : terminals->containerSessions(worker).value_or(QList<TerminalSession>{})) {
                if (const auto driver = terminals->terminalDriver(worker, session.id)) {
                    if (const std::optional<qint64> pid = driver->processID())
                        processes.append(*pid);
                }
            }
        }
        return processes;
    };
    if (engineRunner)
        deps.runner = *engineRunner;
    deps.tasks = &tasks;
    deps.stop = tasks.token();
    return std::make_shared<PreviewCenter>(std::move(deps));
}

// A source credential from the vault, while it lives.
QCoro::Task<std::optional<QString>> vaultSecret(std::weak_ptr<ICredentialVault> vault, QString name)
{
    const std::shared_ptr<ICredentialVault> held = vault.lock();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->byokSecret(std::move(name));
}

template <typename Port, typename Absent>
std::shared_ptr<Port> orAbsent(std::shared_ptr<Port> given)
{
    if (given)
        return given;
    return std::make_shared<Absent>();
}

} // namespace

QString Environment::defaultCatalogEndpointSetting()
{
    return QString::fromUtf8(QUILLMAR_DEFAULT_CATALOG_ENDPOINT);
}

std::unique_ptr<CompanionRuntime> composeRuntime(Environment environment)
{
    const ServiceBasics basics = environment.basics;
    UserDefaults& defaults = basics.defaults;
    CompanionRuntime::Services services;

    // Run state, status line and device-link state start at their initial values.
    services.status = std::make_unique<StatusService>(StatusService::Deps{.basics = basics});
    services.devices =
        std::make_unique<DeviceLinkService>(DeviceLinkService::Deps{.basics = basics});

    // 1. The worker directory, with the fleet mirror; 6. its two name indexes.
    services.fleet = std::make_unique<FleetService>(FleetService::Deps{.basics = basics});
    // 2. and 3. (issue sync, tag policy gate, envelope sequence) come with their services.
    // 4. The policy engine with the built-in rules, version 1.
    services.approvals =
        std::make_unique<ApprovalService>(ApprovalService::Deps{.basics = basics});
    // 5. The three lazy stores, not yet created.
    services.stores = std::make_unique<RuntimeStores>(RuntimeStores::Deps{
        .basics = basics,
        .applicationSupport = environment.applicationSupport,
        .temporaryFolder = environment.temporaryFolder,
        .defaultCatalogEndpoint = environment.defaultCatalogEndpoint,
    });
    // The conversations per worker; the session service: recovery after a restart.
    services.messaging = std::make_unique<MessagingService>(MessagingService::Deps{.basics = basics});
    // What session commands and crews ask of the runtime.
    services.capabilities = std::make_shared<CapabilityHost>(CapabilityHost::Deps{.basics = basics});
    services.sessions = std::make_unique<SessionService>(
        SessionService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    // When each paired device was last heard from; where its messages go.
    services.supervisors = std::make_unique<SupervisorService>(SupervisorService::Deps{.basics = basics});
    services.router = std::make_unique<InboundRouter>(InboundRouter::Deps{.basics = basics});
    // The case outbox documents and the install check report; the start-up's rescan of owned
    // outboxes reaches it, its other session steps keep their stand-ins.
    services.capture = std::make_unique<CaptureOutboxService>(
        CaptureOutboxService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    if (!environment.startup.owners.sessions)
        environment.startup.owners.sessions = std::make_shared<ForwardedStartupSessions>(ForwardedStartupSessions::Owners{
            .outbox = services.capture.get(), .sweeper = services.sessions.get(), .rest = std::make_shared<AbsentStartupOwners>()});
    // Browser capture at start-up is the capture service's switch; skill packs, the usage ledger
    // and the pack health engine keep their stand-ins.
    services.capture->ports().captureIngressOptions.budget = gateways::HookGateway::processBudget();
    if (!environment.startup.owners.capture)
        environment.startup.owners.capture = std::make_shared<ForwardedStartupCapture>(ForwardedStartupCapture::Owners{
            .capture = services.capture.get(), .defaults = &basics.defaults, .rest = std::make_shared<AbsentStartupOwners>()});
    // The start-up, over the services it drives.
    environment.startup.applicationSupport = environment.applicationSupport;
    if (!environment.startup.owners.recovery)
        environment.startup.owners.recovery = std::make_shared<RecoveryThroughSessions>(services.sessions.get());
    if (!environment.startup.owners.agents)
        environment.startup.owners.agents = std::make_shared<AgentProgramDiscovery>();
    // The gateways' state and the tagged sessions: step 36 starts the MCP bridge approval
    // gateway, the ingest gateway and the egress proxy, and ends with the tag gateway's start;
    // one of the upkeep loops is the tagged sessions' idle sweep.
    services.gateways = std::make_unique<GatewayService>();
    // The automation centre; the start-up's last step configures it.
    const auto automationCenter = std::make_shared<AutomationCenter>(
        AutomationCenter::Deps{
            .clock = basics.clock, .applicationSupport = environment.applicationSupport, .defaults = &basics.defaults});
    if (!environment.startup.owners.automation)
        environment.startup.owners.automation = automationCenter;
    // 12. The approvals left pending and 28. the policy's version and file; the other approval
    // steps keep their stand-ins.
    if (!environment.startup.owners.approvals)
        environment.startup.owners.approvals = std::make_shared<ForwardedStartupApprovals>(
            ForwardedStartupApprovals::Owners{.policy = services.approvals.get(),
                                              .bridge = services.gateways.get(),
                                              .tags = services.gateways.get(),
                                              .rest = std::make_shared<AbsentStartupOwners>(),
                                              .ingress = services.gateways.get()});
    // The container engines' picture and parked containers; the refresh is start-up step 31,
    // the engine start when sandboxes are on step 32.
    SandboxService::Deps sandboxDeps;
    if (environment.engineRunner)
        sandboxDeps.runner = *environment.engineRunner;
    sandboxDeps.searchFolders = std::move(environment.engineSearchFolders);
    sandboxDeps.basics.emplace(basics);
    sandboxDeps.applicationSupport = environment.applicationSupport;
    const auto sandbox = std::make_shared<SandboxService>(std::move(sandboxDeps));
    if (!environment.startup.owners.sandboxes)
        environment.startup.owners.sandboxes =
            std::make_shared<SandboxStartupSteps>(sandbox.get(), std::make_shared<AbsentStartupOwners>());
    // The attach step and the event pumps of attached workers.
    services.supervision = std::make_unique<SupervisionService>(
        SupervisionService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    // The upkeep loops' passes, each to the service that does its work.
    if (!environment.startup.owners.upkeep)
        environment.startup.owners.upkeep = std::make_shared<ForwardedUpkeep>(
            ForwardedUpkeep::Owners{.health = services.supervision.get(),
                                    .idlePark = sandbox.get(),
                                    .policyFile = services.approvals.get(),
                                    .expiry = services.approvals.get(),
                                    .retention = services.approvals.get(),
                                    .reclamation = services.sessions.get(),
                                    .maintenance = services.supervision.get(),
                                    .tagIdle = services.gateways.get(),
                                    .rest = std::make_shared<AbsentStartupOwners>()});
    // The runtime host registry with its health centre, both loaded from the defaults; a
    // verification reads at most 64 KiB of each output stream.
    if (!environment.runtimeHosts) {
        process::CommandRunnerSettings hostRunnerSettings;
        hostRunnerSettings.outputLimit = RuntimeHostRegistry::kReportLimit;
        environment.runtimeHosts = std::make_shared<RuntimeHostRegistry>(RuntimeHostRegistry::Deps{
            .defaults = defaults, .runner = process::CommandRunner::live(hostRunnerSettings), .clock = basics.clock});
    }
    // 2. The remote service's diagnosis becomes the registry's hook (bound once that service
    // exists); 33. the spawn keys an earlier run left are swept here, and the cloud-box doors
    // left open are sealed.
    const auto hostDiagnosisInstall = std::make_shared<std::function<void()>>();
    const auto openDoorsSeal = std::make_shared<std::function<void()>>();
    if (!environment.startup.owners.remoteHosts)
        environment.startup.owners.remoteHosts = std::make_shared<RemoteHostStartup>(
            [hostDiagnosisInstall] {
                if (*hostDiagnosisInstall)
                    (*hostDiagnosisInstall)();
            },
            [openDoorsSeal] {
                if (*openDoorsSeal)
                    (*openDoorsSeal)();
            });
    // The terminal signals of worker panes; start-up step 22 makes their endpoint and installs
    // the notify client. What they read of the start-up and the terminals is bound below,
    // once those exist.
    const auto startupSlot = std::make_shared<QPointer<StartupService>>();
    const auto terminalsSlot = std::make_shared<std::weak_ptr<TerminalService>>();
    const auto inboundTerminalsSlot = std::make_shared<std::weak_ptr<IWorkerTerminals>>();
    const QPointer<DeviceLinkService> progressKeeper(services.devices.get());
    const auto terminalSignals = std::make_shared<TerminalSignals>(TerminalSignals::Deps{
        .clock = basics.clock,
        .defaults = defaults,
        .broadcaster = std::shared_ptr<IBroadcaster>(std::shared_ptr<IBroadcaster>{}, services.devices.get()),
        .lastProgress = [progressKeeper] {
            return progressKeeper ? progressKeeper->lastTerminalProgress() : TerminalSignals::Progress{};
        },
        .setLastProgress = [progressKeeper](TerminalSignals::Progress progress) {
            if (progressKeeper)
                progressKeeper->setLastTerminalProgress(std::move(progress));
        },
        .hasTerminal = [inboundTerminalsSlot](const WorkerID& worker, const QString& name) {
            const std::shared_ptr<IWorkerTerminals> terminals = inboundTerminalsSlot->lock();
            return terminals && terminals->terminalDriver(worker, name) != nullptr;
        },
        .extraTerminalOwners = [terminalsSlot](const QString& name) {
            const std::shared_ptr<TerminalService> terminals = terminalsSlot->lock();
            return terminals ? terminals->extraTerminalOwners(name) : QList<WorkerID>{};
        },
        .endpoint = [startupSlot]() -> std::optional<TerminalSignals::Endpoint> {
            if (!*startupSlot || !(*startupSlot)->terminalSignalEnv())
                return std::nullopt;
            const TerminalSignalEnv& env = *(*startupSlot)->terminalSignalEnv();
            return TerminalSignals::Endpoint{env.port, env.token};
        },
        .notifyFolder = [startupSlot]() -> std::optional<QString> {
            return *startupSlot ? (*startupSlot)->terminalSignalBinDir() : std::nullopt;
        },
        .applicationSupport = environment.applicationSupport,
        .programFolder = [] { return QCoreApplication::applicationDirPath(); },
        .budget = gateways::HookGateway::processBudget(),
    });
    if (!environment.startup.owners.terminals)
        environment.startup.owners.terminals =
            std::make_shared<TerminalStartupSteps>(terminalSignals, std::make_shared<AbsentStartupOwners>(),
                                                   terminalsSlot);
    // The task runs and the schedule loop; what they reach is bound once the services exist.
    const auto taskRun = std::make_shared<TaskRunDispatch>(basics.clock);
    if (!environment.startup.owners.tasks)
        environment.startup.owners.tasks = taskRun;
    // The launch asks the start-up's dispatch whether an agent is installed.
    const std::shared_ptr<IAgentDiscovery> agentDiscovery = environment.startup.owners.agents;
    services.startup = std::make_unique<StartupService>(StartupService::Deps{
        .basics = basics,
        .status = *services.status,
        .devices = *services.devices,
        .fleet = *services.fleet,
        .stores = *services.stores,
        .environment = std::move(environment.startup),
    });
    *startupSlot = services.startup.get();
    // The launch notes, the spawn requests and the questions of paired devices.
    services.launch = std::make_unique<LaunchService>(LaunchService::Deps{
        .basics = basics,
        .host = environment.hostEnvironment,
        .git = std::move(environment.git),
        .applicationSupport = environment.applicationSupport,
    });
    services.spawnRequests =
        std::make_unique<SpawnRequests>(SpawnRequests::Deps{.basics = basics, .uuids = std::move(environment.uuids)});
    services.deviceAnswers = std::make_unique<DeviceAnswers>(DeviceAnswers::Deps{.basics = basics});
    services.attach = std::make_unique<WorkerAttach>(WorkerAttach::Deps{.basics = basics});
    // The native starts of workers on this computer.
    services.nativeStarts = std::make_unique<NativeStarts>(NativeStarts::Deps{.basics = basics});
    services.knowledge = std::make_unique<KnowledgeService>(KnowledgeService::Deps{.basics = basics});
    services.handoff = std::make_unique<HandoffService>(HandoffService::Deps{.basics = basics});
    services.automation =
        std::make_unique<AutomationService>(AutomationService::Deps{.basics = basics, .center = automationCenter});
    // The plan files planners leave in their outboxes, applied for the crews; bound below with
    // the task runs.
    const auto planFiles = std::make_shared<PlannerPlanFiles>(basics.clock);
    // The crews (their lookups, the crew bound and their approval cards), unless the
    // environment gives a crew owner of its own.
    std::shared_ptr<SquadService> squadService;
    if (!environment.squads) {
        squadService = std::make_shared<SquadService>(SquadService::Deps{
            .basics = basics,
            .applicationSupport = environment.applicationSupport,
            .catalog = [storesGuard = QPointer<RuntimeStores>(services.stores.get())]() -> std::shared_ptr<ICatalogMirror> {
                return storesGuard ? storesGuard->catalog() : nullptr;
            },
            .recipes = environment.catalogRecipes,
            .planFiles = planFiles,
            // Members start in boxes through the launch's sandboxed spawn, bound further down.
            .sandbox = [launchGuard = QPointer<LaunchService>(services.launch.get())]() -> std::shared_ptr<ISandboxSpawn> {
                return launchGuard ? launchGuard->ports().sandboxSpawn : nullptr;
            },
            // Member trees' commits carry the user's own git identity when known.
            .gitIdentity =
                [launchGuard = QPointer<LaunchService>(services.launch.get())]() {
                    return [](QPointer<LaunchService> held) -> QCoro::Task<std::optional<GitIdentity>> {
                        if (!held)
                            co_return std::nullopt;
                        co_return co_await held->git().hostGitIdentity();
                    }(launchGuard);
                },
        });
        squadService->ports().fleet.bind(*services.fleet);
        squadService->ports().stores.bind(*services.stores);
        squadService->ports().cards.bind(std::make_shared<SquadCards>(*services.approvals));
        squadService->ports().dispatch.bind(*services.capabilities);
        squadService->ports().skills.bind(*services.launch);
        squadService->ports().notes.bind(std::make_shared<SquadLaunchNotes>(
            QPointer<LaunchService>(services.launch.get()), QPointer<MessagingService>(services.messaging.get())));
        environment.squads = squadService;
    }
    // The workers started on runtime hosts and cloud boxes, and their providers; a remote
    // crew lead's brief states the crew bound.
    std::shared_ptr<ICrewCapacity> crewCapacity = std::move(environment.crewCapacity);
    if (!crewCapacity)
        crewCapacity = squadService;
    services.remoteCloud = std::make_unique<RemoteCloudService>(
        RemoteCloudService::Deps{.basics = basics, .crew = std::move(crewCapacity)});
    *hostDiagnosisInstall = [hosts = std::weak_ptr<IRuntimeHosts>(environment.runtimeHosts),
                             cloud = QPointer<RemoteCloudService>(services.remoteCloud.get())] {
        if (const std::shared_ptr<IRuntimeHosts> registry = hosts.lock(); registry && cloud)
            registry->setDiagnose(cloud->hostDiagnosisHandler());
    };
    // The case moves; bound to the rest of the hub below.
    services.moves = std::make_unique<MoveService>(
        MoveService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    services.externalRegistration = std::make_unique<ExternalRegistration>(
        ExternalRegistration::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    // 7. to 17. (supervisors, pairing, Tossbin, outbox, automation, preview, runtime hosts,
    // capture, skill packs, container engines) come with their services.
    // 18. The open cloud-box doors: the remote service loads them.
    // 19. and 20. (image bakes, surfaced ledger) come with their services.
    // 21. The vision pin; none when missing or unreadable.
    services.visionPin = VisionModelPin::load(defaults);
    // 22. No grants: the approval service starts with an empty grant store.

    StatusService& status = *services.status;
    DeviceLinkService& devices = *services.devices;
    RuntimeStores& stores = *services.stores;
    FleetService& fleet = *services.fleet;
    ApprovalService& approvals = *services.approvals;
    SessionService& sessions = *services.sessions;
    MessagingService& messaging = *services.messaging;
    CapabilityHost& capabilities = *services.capabilities;
    SupervisorService& supervisors = *services.supervisors;
    InboundRouter& router = *services.router;
    StartupService& startup = *services.startup;
    LaunchService& launch = *services.launch;
    SpawnRequests& spawnRequests = *services.spawnRequests;
    DeviceAnswers& deviceAnswers = *services.deviceAnswers;
    SupervisionService& supervision = *services.supervision;
    WorkerAttach& attach = *services.attach;
    GatewayService& gateways = *services.gateways;
    NativeStarts& nativeStarts = *services.nativeStarts;
    KnowledgeService& knowledge = *services.knowledge;
    AutomationService& automation = *services.automation;
    CaptureOutboxService& capture = *services.capture;
    RemoteCloudService& remoteCloud = *services.remoteCloud;
    HandoffService& handoffService = *services.handoff;
    ExternalRegistration& registration = *services.externalRegistration;
    // The Tossbin centre, unless the environment gives one of its own; its folder lies in
    // Application Support, or in the temporary folder when there is none.
    if (!environment.tossbin) {
        const QPointer<FleetService> fleetGuard(&fleet);
        const QPointer<StatusService> statusGuard(&status);
        services.tossbin = std::make_shared<TossbinCenter>(TossbinCenter::Deps{
            .clock = basics.clock,
            .folder = TossbinCenter::folderUnder(environment.applicationSupport.isEmpty()
                                                     ? environment.temporaryFolder()
                                                     : environment.applicationSupport),
            .fileHost = [fleetGuard](const WorkerID& worker) -> std::shared_ptr<terminal::TerminalFileHost> {
                const std::shared_ptr<IAgentAdapter> adapter =
                    fleetGuard ? fleetGuard->adapters().value(worker).adapter : nullptr;
                if (!adapter)
                    return nullptr;
                if (auto host = std::dynamic_pointer_cast<terminal::TerminalFileHost>(adapter))
                    return host;
                return std::dynamic_pointer_cast<terminal::TerminalFileHost>(adapter->agent());
            },
            .statusLine = [statusGuard](const QString& line) {
                if (statusGuard)
                    statusGuard->setStatusMessage(line);
            },
        });
        environment.tossbin = services.tossbin;
    }
    // 23. The runtime itself, observed through its signals.
    services.sandbox = sandbox;
    services.remoteImages = environment.remoteImages ? std::move(environment.remoteImages)
                                                     : std::make_shared<RemoteImageProvisioning>();
    {
        // The runtime's side of the worker images on runtime hosts; the phones are bound below.
        RemoteWorkerImages::Deps imageDeps;
        imageDeps.sandbox.bind(sandbox);
        imageDeps.status.bind(*services.status);
        imageDeps.sessions = [stores = services.stores.get()] { return stores->sessions(); };
        imageDeps.catalog = environment.catalogRecipes;
        imageDeps.provisioning = services.remoteImages;
        imageDeps.clock = &basics.clock;
        services.remoteWorkerImages = std::make_shared<RemoteWorkerImages>(std::move(imageDeps));
    }
    // The move preflight asks the images' readiness on a host, held weakly.
    const std::weak_ptr<RemoteWorkerImages> moveImages = services.remoteWorkerImages;
    // Browser captures filed into cases; the runtime owns the ingest, the capture owners below
    // hold it weakly.
    const auto captureIngest = std::make_shared<CaptureIngest>();
    services.captureIngest = captureIngest;
    // The browser-capture switch's server and inbox file through the ingest, which is told where
    // the case list goes while the server runs.
    CaptureOutboxService::Deps& browserCapture = services.capture->ports();
    browserCapture.captureIngest = captureIngestFunction(captureIngest);
    browserCapture.captureCases = captureCasesFunction(captureIngest);
    browserCapture.captureHandOver = captureHandoverFunction(captureIngest);
    browserCapture.captureIngressHook = [held = std::weak_ptr<CaptureIngest>(captureIngest)](
                                            std::function<void(const QList<CaptureCase>&)> publish) {
        if (const std::shared_ptr<CaptureIngest> ingest = held.lock())
            ingest->setIngressHook(CaptureIngressHook{std::move(publish)});
    };
    auto runtime = std::make_unique<CompanionRuntime>(std::move(services));

    // An automatic decision's audit event follows its request's event in the chain.
    QObject::connect(&supervision, &SupervisionService::approvalRequestRecorded, &approvals,
                     &ApprovalService::noteRequestRecorded);
    status.ports().listenState.bind(devices);
    stores.ports().status.bind(status);
    stores.ports().solutionKnowledge.bind(
        orAbsent<ISolutionKnowledgeFactory, AbsentSolutionKnowledgeFactory>(std::move(environment.solutionKnowledge)));
    stores.ports().catalogMirrors.bind(
        orAbsent<ICatalogMirrorFactory, AbsentCatalogMirrorFactory>(std::move(environment.catalogMirrors)));
    stores.ports().knowledgeCuration.bind(
        orAbsent<IKnowledgeCurationFactory, AbsentKnowledgeCurationFactory>(std::move(environment.knowledgeCuration)));

    std::shared_ptr<IBroadcaster> broadcaster = std::move(environment.broadcaster);
    if (!broadcaster)
        broadcaster = std::shared_ptr<IBroadcaster>(std::shared_ptr<IBroadcaster>{}, &devices);
    const auto usageLedger = orAbsent<IUsageLedger, AbsentUsageLedger>(std::move(environment.usageLedger));
    status.ports().broadcaster.bind(broadcaster);
    runtime->remoteWorkerImages().ports().broadcaster.bind(broadcaster);
    std::shared_ptr<IRuntimeFacts> runtimeFacts = std::move(environment.runtimeFacts);
    if (!runtimeFacts)
        // The capture ingress while the switch has a server, else while the ingest has a hook.
        runtimeFacts = std::make_shared<ForwardedRuntimeFacts>(
            sandbox.get(), capture.runtimeFacts(std::make_shared<CaptureIngressFacts>(
                               captureIngest, std::make_shared<AbsentRuntimeFacts>())));
    status.ports().runtimeFacts.bind(runtimeFacts);
    status.ports().usageLedger.bind(usageLedger);

    const auto pairing = orAbsent<IPairingCentre, AbsentPairingCentre>(std::move(environment.pairing));
    devices.ports().fleet.bind(fleet);
    devices.ports().status.bind(status);
    devices.ports().pairing.bind(pairing);
    std::shared_ptr<IBulkSender> bulkSender = std::move(environment.bulkSender);
    if (!bulkSender)
        bulkSender = std::make_shared<P2PBulkChannel>(environment.basics.clock);
    devices.ports().bulkSender.bind(std::move(bulkSender));
    devices.ports().automation.bind(environment.automationIntake ? std::move(environment.automationIntake)
                                                                 : std::shared_ptr<IAutomationIntake>(automationCenter));
    devices.ports().catalogJobs.bind(orAbsent<ICatalogJobs, AbsentCatalogJobs>(std::move(environment.catalogJobs)));
    std::shared_ptr<IWorkerMessaging> workerMessaging = std::move(environment.workerMessaging);
    if (!workerMessaging)
        workerMessaging = std::shared_ptr<IWorkerMessaging>(std::shared_ptr<IWorkerMessaging>{}, &messaging);
    devices.ports().workerMessaging.bind(workerMessaging);
    devices.ports().usageLedger.bind(usageLedger);
    const std::shared_ptr<IAutomationCentre> automationCentre =
        environment.automationCentre ? std::move(environment.automationCentre)
                                     : std::shared_ptr<IAutomationCentre>(automationCenter);
    devices.ports().automationCentre.bind(automationCentre);
    // Messages from devices on the local link go to the router while the runtime lives.
    devices.setInbound([guard = QPointer<InboundRouter>(&router)](Payload payload, DeviceID device,
                                                                  DeviceReply reply) -> QCoro::Task<void> {
        return inboundThrough(guard, std::move(payload), device, std::move(reply));
    });
    PairingHooks hooks = devices.pairingHooks();
    // Messages that come through the relay go to the router while the runtime lives.
    hooks.onInbound = [guard = QPointer<InboundRouter>(&router)](Payload payload, DeviceID device,
                                                                 DeviceReply reply) -> QCoro::Task<void> {
        return inboundThrough(guard, std::move(payload), device, std::move(reply));
    };
    pairing->installHooks(std::move(hooks));
    fleet.ports().stores.bind(stores);
    fleet.ports().approvals.bind(approvals);
    fleet.ports().broadcaster.bind(broadcaster);
    fleet.ports().captureCases.bind(environment.captureCases ? std::move(environment.captureCases)
                                                             : std::shared_ptr<ICaptureCases>(captureIngest));
    if (environment.snapshotSources)
        fleet.ports().snapshotSources.bind(std::move(environment.snapshotSources));
    else
        fleet.ports().snapshotSources.bind(std::make_shared<ForwardedSnapshotSources>(ForwardedSnapshotSources::Owners{
            .outbox = &capture, .hosts = environment.runtimeHosts, .rest = std::make_shared<AbsentSnapshotSources>(),
            .sandboxes = &remoteCloud, .moves = &runtime->moves()}));
    const auto identity = orAbsent<IIdentity, AbsentIdentity>(std::move(environment.identity));
    fleet.ports().identity.bind(identity);
    if (environment.eventFollowUp)
        fleet.ports().followUp.bind(std::move(environment.eventFollowUp));
    else
        fleet.ports().followUp.bind(std::shared_ptr<IEventFollowUp>(std::shared_ptr<IEventFollowUp>{}, &supervision));
    approvals.ports().fleet.bind(fleet);
    approvals.ports().stores.bind(stores);
    approvals.ports().identity.bind(identity);
    if (environment.approvalAsk)
        approvals.ports().ask.bind(std::move(environment.approvalAsk));
    else
        approvals.ports().ask.bind(approvals);
    approvals.ports().journal.bind(
        orAbsent<IDecisionJournal, AbsentDecisionJournal>(std::move(environment.decisionJournal)));
    approvals.ports().status.bind(status);
    approvals.ports().broadcaster.bind(broadcaster);
    // The MCP bridge approval gateway: made at step 36, its calls and notices to the intake.
    // The command jobs take the decisions on their commands first, the workflow import those on
    // its keys questions next; the rest go on to it.
    const auto commandJobs = std::make_shared<CommandJobs>(CommandJobs::Deps{
        .clock = &basics.clock, .applicationSupport = environment.applicationSupport, .defaults = &defaults});
    const auto workflowImport = std::make_shared<WorkflowImport>(basics.clock);
    workflowImport->ports().ask = approvals.ports().ask.shared();
    workflowImport->ports().gateway = environment.bridgeGateway
                                          ? std::move(environment.bridgeGateway)
                                          : std::shared_ptr<IBridgeGateway>(std::shared_ptr<IBridgeGateway>{}, &gateways);
    commandJobs->ports().gateway.bind(workflowImport);
    commandJobs->ports().ask.bind(approvals.ports().ask.shared());
    approvals.ports().bridgeGateway.bind(commandJobs);
    gateways.bridgePorts().fleet.bind(fleet);
    gateways.bridgePorts().approvals.bind(approvals);
    gateways.bridgePorts().tasks.bind(startup.launched());
    gateways.bridgePorts().status.bind(status);
    if (environment.tagGateway)
        approvals.ports().tagGateway.bind(std::move(environment.tagGateway));
    else
        approvals.ports().tagGateway.bind(gateways);
    approvals.ports().reasoning.bind(
        orAbsent<IReasoningProvider, AbsentReasoningProvider>(std::move(environment.reasoningProvider)));

    messaging.ports().stores.bind(stores);
    messaging.ports().fleet.bind(fleet);
    messaging.ports().status.bind(status);
    messaging.ports().broadcaster.bind(broadcaster);
    messaging.ports().sandbox.bind(sandbox);
    if (environment.tagSessions)
        messaging.ports().tags.bind(std::move(environment.tagSessions));
    else
        messaging.ports().tags.bind(gateways);
    if (environment.memoryPolicy)
        messaging.ports().memory.bind(std::move(environment.memoryPolicy));
    else
        messaging.ports().memory.bind(sessions);
    messaging.ports().external.bind(
        orAbsent<IExternalWorkers, AbsentExternalWorkers>(std::move(environment.externalWorkers)));
    sessions.ports().stores.bind(stores);
    sessions.ports().fleet.bind(fleet);
    sessions.ports().messaging.bind(messaging);
    sessions.ports().identity.bind(identity);
    if (environment.recoveryHelpers)
        sessions.ports().recovery.bind(std::move(environment.recoveryHelpers));
    else
        sessions.ports().recovery.bind(supervision);
    if (environment.heldSessions)
        sessions.ports().heldSessions.bind(std::move(environment.heldSessions));
    else
        sessions.ports().heldSessions.bind(supervisors);
    const std::shared_ptr<ISquads> squads = std::move(environment.squads);
    sessions.ports().squads.bind(squads);
    sessions.ports().status.bind(status);
    // The tracker sync of a case's tasks; its stored token is read through the launch's vault.
    std::shared_ptr<TrackerSync> trackerSync;
    if (environment.trackerSync) {
        sessions.ports().tracker.bind(std::move(environment.trackerSync));
    } else {
        trackerSync = std::make_shared<TrackerSync>(TrackerSync::Deps{
            .clock = &basics.clock,
            .issues = environment.issueSync,
            .recordAttempt = [guard = QPointer<SessionService>(&sessions)](WorkSessionID session, Date at) {
                if (guard)
                    guard->recordTrackerAttempt(session, at);
            }});
        trackerSync->ports().stores.bind(stores);
        trackerSync->ports().fleet.bind(fleet);
        if (const QStringList unbound = trackerSync->unboundPorts(); !unbound.isEmpty())
            throw WiringError::unbound(unbound.join(u", "));
        sessions.ports().tracker.bind(trackerSync);
    }

    supervisors.ports().stores.bind(stores);
    supervisors.ports().fleet.bind(fleet);
    supervisors.ports().status.bind(status);
    supervisors.ports().trust.bind(environment.peerTrust ? std::move(environment.peerTrust) : peerTrustOf(pairing));
    const auto supervisedWorkers = orAbsent<ISupervisors, AbsentSupervisors>(std::move(environment.supervisedWorkers));
    supervisors.ports().supervisors.bind(supervisedWorkers);
    if (environment.deviceSends)
        supervisors.ports().sends.bind(std::move(environment.deviceSends));
    else
        supervisors.ports().sends.bind(std::make_shared<SendsThroughLink>(&devices));

    capabilities.ports().status = &status;
    capabilities.ports().fleet = &fleet;
    capabilities.ports().squads.bind(squads);
    if (environment.approvalGrants)
        capabilities.ports().approvals.bind(std::move(environment.approvalGrants));
    else
        capabilities.ports().approvals.bind(approvals);
    if (environment.taskActions)
        capabilities.ports().tasks.bind(std::move(environment.taskActions));
    else
        capabilities.ports().tasks.bind(std::shared_ptr<ITaskActions>(taskRun));
    knowledge.ports().stores.bind(stores);
    knowledge.ports().fleet.bind(fleet);
    // One memory context for the notebooks and the native starts: the sandbox service's,
    // unless the environment gives one.
    const std::shared_ptr<IMemoryContext> memoryContext =
        environment.memoryContext ? std::move(environment.memoryContext)
                                  : std::shared_ptr<IMemoryContext>(std::shared_ptr<IMemoryContext>{}, sandbox.get());
    knowledge.ports().memory.bind(memoryContext);
    // One journal for the notebooks and the event pumps' pages.
    const auto workerJournal = orAbsent<IWorkerJournal, AbsentWorkerJournal>(std::move(environment.workerJournal));
    knowledge.ports().journal.bind(workerJournal);
    approvals.ports().folderJournals.bind(workerJournal);
    knowledge.ports().portability.bind(std::make_shared<AbsentKnowledgeActions>());
    if (environment.knowledgeActions)
        capabilities.ports().knowledge.bind(std::move(environment.knowledgeActions));
    else
        capabilities.ports().knowledge.bind(std::make_shared<KnowledgeThroughService>(&knowledge));
    if (environment.moveActions)
        capabilities.ports().moves.bind(std::move(environment.moveActions));
    else
        capabilities.ports().moves.bind(std::make_shared<MoveActionsThroughService>(&runtime->moves()));
    if (environment.supervisionActions)
        capabilities.ports().supervision.bind(std::move(environment.supervisionActions));
    else
        capabilities.ports().supervision.bind(supervision);
    capabilities.ports().capture.bind(environment.captureDocuments ? std::move(environment.captureDocuments)
                                                                   : capture.documents());
    if (environment.handoffActions)
        capabilities.ports().handoff.bind(std::move(environment.handoffActions));
    else
        capabilities.ports().handoff.bind(handoffService);

    launch.ports().vault.bind(
        orAbsent<ICredentialVault, AbsentCredentialVault>(std::move(environment.credentialVault)));
    if (trackerSync)
        trackerSync->ports().vault = launch.ports().vault.shared();
    // The automation centre's broadcast, status line, source credentials, drop zone and notes.
    automationCenter->sendPayload = [guard = QPointer<DeviceLinkService>(&devices)](Payload payload) {
        return broadcastThrough(guard, std::move(payload));
    };
    automationCenter->gatePresenter =
        std::make_shared<GatesThroughLink>(QPointer<ApprovalService>(&approvals), QPointer<FleetService>(&fleet),
                                           QPointer<DeviceLinkService>(&devices), pairing,
                                           QPointer<RuntimeStores>(&stores), [clock = &basics.clock] { return clock->now(); });
    automationCenter->statusLine = [guard = QPointer<StatusService>(&status)](QString line) {
        if (guard)
            guard->setStatusMessage(std::move(line));
    };
    {
        const std::weak_ptr<ICredentialVault> vault = launch.ports().vault.shared();
        const std::weak_ptr<ITossbinCentre> dropZone = environment.tossbin;
        const std::shared_ptr<IAutomationNotes> notes =
            orAbsent<IAutomationNotes, AbsentAutomationNotes>(std::move(environment.automationNotes));
        automationCenter->setRuntimeHooks(AutomationCenter::Configuration{
            .writeSolutionNote = [notes](QString solutionID, QString title, QString body) {
                notes->writeSolutionNote(std::move(solutionID), std::move(title), std::move(body));
            },
            .sourceCredential = [vault](QString name) { return vaultSecret(vault, std::move(name)); },
            .tossbinFolderPath = [dropZone] {
                const std::shared_ptr<ITossbinCentre> tossbin = dropZone.lock();
                return tossbin ? tossbin->folder() : QString();
            },
        });
    }
    launch.ports().agents.bind(agentDiscovery);
    launch.ports().stores.bind(stores);
    launch.ports().identity.bind(identity);
    launch.ports().messaging.bind(workerMessaging);
    launch.ports().tasks.bind(startup.launched());
    spawnRequests.ports().launch.bind(launch);
    spawnRequests.ports().status.bind(status);
    spawnRequests.ports().stores.bind(stores);
    if (environment.spawnLaunch)
        spawnRequests.ports().launchPaths.bind(std::move(environment.spawnLaunch));
    else
        spawnRequests.ports().launchPaths.bind(launch);
    deviceAnswers.ports().status.bind(status);
    deviceAnswers.ports().stores.bind(stores);
    const std::shared_ptr<IPreviewCentre> preview =
        environment.preview ? std::move(environment.preview)
                            : makePreviewCenter(basics, fleet, devices, sandbox.get(), router, startup.launched(),
                                                environment.engineRunner);
    const auto tossbin = orAbsent<ITossbinCentre, AbsentTossbinCentre>(std::move(environment.tossbin));
    const auto phoneForwards = std::make_shared<PhoneForwards>(
        PhoneForwards::Deps{.launch = &launch, .devices = &devices, .preview = preview, .tossbin = tossbin});
    // The solution knowledge store, which the phone's knowledge views read.
    std::shared_ptr<IKnowledgeStores> knowledgeStores = std::move(environment.knowledgeStores);
    if (!knowledgeStores) {
        const QPointer<RuntimeStores> storesGuard(&stores);
        SolutionKnowledgeStores::Deps solutionKnowledge;
        solutionKnowledge.folder = [storesGuard] {
            if (!storesGuard)
                throw Error(1, QStringLiteral("The runtime's stores are gone."));
            return storesGuard->solutionKnowledgeFolder();
        };
        solutionKnowledge.curation = [storesGuard]() -> std::shared_ptr<IKnowledgeCuration> {
            return storesGuard ? storesGuard->knowledgeCuration() : nullptr;
        };
        solutionKnowledge.clock = &basics.clock;
        knowledgeStores = std::make_shared<SolutionKnowledgeStores>(std::move(solutionKnowledge));
    }
    // The catch-up, the journal, the search and the phone's lookups are answered here; the
    // other answers keep their stand-ins.
    std::shared_ptr<IAnswerSources> answerSources = std::move(environment.answerSources);
    if (!answerSources)
        answerSources = std::make_shared<ForwardedAnswerSources>(ForwardedAnswerSources::Owners{
            .sync = std::make_shared<PhoneRequests>(
                PhoneRequests::Deps{.basics = basics, .fleet = fleet, .stores = stores, .devices = devices}),
            // No knowledge context is recorded for workers yet: their snapshots are empty.
            .files = std::make_shared<PhoneFileRequests>(PhoneFileRequests::Deps{
                .clock = basics.clock,
                .workers = fleet.directory(),
                .stores = stores,
                .screenshotFolder = &screenshotFolder,
                .applicationSupport = [support = environment.applicationSupport] { return support; }}),
            .journal = std::shared_ptr<IJournalAnswers>(std::shared_ptr<IJournalAnswers>{}, &supervisors),
            .search = std::shared_ptr<ISessionSearch>(std::shared_ptr<ISessionSearch>{}, &sessions),
            .lookups = phoneForwards,
            // The run actions are the capture outbox service's.
            .runActions = capture.runActions(),
            // The engine start a runtime status request asks for.
            .engines = sandbox.get(),
            .knowledge = knowledgeStores,
            .rest = std::make_shared<AbsentAnswerSources>(),
        });
    deviceAnswers.ports().sources.bind(std::move(answerSources));
    deviceAnswers.ports().voiceRouter.bind(
        orAbsent<IVoiceRouter, AbsentVoiceRouter>(std::move(environment.voiceRouter)));
    deviceAnswers.ports().skillPacks.bind(
        orAbsent<ISkillPackCenter, AbsentSkillPackCenter>(std::move(environment.skillPacks)));
    deviceAnswers.ports().automation.bind(environment.automationHistory
                                              ? std::move(environment.automationHistory)
                                              : std::shared_ptr<IAutomationHistory>(automationCenter));
    // The stop cancels and awaits the tasks that answer on their own.
    deviceAnswers.ports().tasks.bind(startup.launched());

    InboundRouter::Deps& inbound = router.ports();
    inbound.startup.bind(startup);
    inbound.devices.bind(devices);
    inbound.supervisors.bind(supervisors);
    inbound.fleet.bind(fleet);
    inbound.stores.bind(stores);
    inbound.pairing.bind(pairing);
    inbound.runtimeFacts.bind(runtimeFacts);
    inbound.messaging.bind(workerMessaging);
    inbound.automation.bind(automationCentre);
    // A phone's decision reaches the crews' approval waiters after the automation gates.
    if (environment.crewApprovalWaiters)
        inbound.crewWaiters.bind(std::move(environment.crewApprovalWaiters));
    else if (squadService)
        inbound.crewWaiters.bind(std::shared_ptr<IApprovalWaiters>(squadService));
    else
        inbound.crewWaiters.bind(std::make_shared<AbsentApprovalWaiters>(QStringLiteral("crews")));
    const auto handoffApprovals = std::make_shared<HandoffApprovals>(basics.clock, std::make_shared<HandoffCards>(approvals, &fleet));
    inbound.handoffWaiters.bind(environment.handoffApprovalWaiters
                                    ? std::move(environment.handoffApprovalWaiters)
                                    : std::shared_ptr<IApprovalWaiters>(handoffApprovals));
    if (environment.pendingApprovals)
        inbound.approvals.bind(std::move(environment.pendingApprovals));
    else
        inbound.approvals.bind(approvals);
    if (environment.supervisorPeers)
        inbound.supervisorPeers.bind(std::move(environment.supervisorPeers));
    else
        inbound.supervisorPeers.bind(supervisors);
    if (environment.sessionCommands)
        inbound.sessionCommands.bind(std::move(environment.sessionCommands));
    else
        inbound.sessionCommands.bind(sessions);
    if (environment.visionPinIntake)
        inbound.visionPin.bind(std::move(environment.visionPinIntake));
    else
        inbound.visionPin.bind(std::make_shared<VisionPinIntake>(VisionPinIntake::Deps{
            .defaults = defaults,
            .setPin = [hub = QPointer<CompanionRuntime>(runtime.get())](std::optional<RoutePick> pin) {
                if (hub)
                    hub->setVisionPin(std::move(pin));
            },
            .broadcast = [link = QPointer<DeviceLinkService>(&devices)](Payload payload) {
                return broadcastThrough(link, std::move(payload));
            },
        }));
    inbound.preview.bind(preview);
    inbound.tossbin.bind(tossbin);
    inbound.tossbinPulls.bind(phoneForwards);
    if (environment.capture)
        inbound.capture.bind(std::move(environment.capture));
    else
        inbound.capture.bind(std::make_shared<ForwardedCaptureCentre>(captureIngest, std::make_shared<AbsentCaptureCentre>()));
    if (environment.sandboxJanitors)
        inbound.janitors.bind(std::move(environment.sandboxJanitors));
    else
        inbound.janitors.bind(std::make_shared<SandboxJanitors>(sandbox.get()));
    if (environment.workerSupervision)
        inbound.supervision.bind(std::move(environment.workerSupervision));
    else
        inbound.supervision.bind(supervision);
    if (environment.workerTerminals) {
        inbound.terminals.bind(std::move(environment.workerTerminals));
    } else {
        // The terminals of workers on this computer; terminal workers in boxes and listing
        // boxes keep their stand-in.
        const auto rest = std::make_shared<AbsentWorkerTerminals>(
            [guard = QPointer<StatusService>(&status)](const QString& line) {
                if (guard)
                    guard->setStatusMessage(line);
            });
        const QPointer<FleetService> fleetGuard(&fleet);
        const QPointer<SupervisionService> supervisionGuard(&supervision);
        const auto terminals = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = basics.clock,
            .attached = [fleetGuard](const WorkerID& worker) -> std::shared_ptr<IAgentAdapter> {
                if (!fleetGuard)
                    return nullptr;
                return fleetGuard->adapters().value(worker).adapter;
            },
            .workers = [fleetGuard]() -> QList<Worker> {
                return fleetGuard ? fleetGuard->directory().workers() : QList<Worker>{};
            },
            .broadcaster = std::shared_ptr<IBroadcaster>(std::shared_ptr<IBroadcaster>{}, &devices),
            .preview = preview,
            .renewWorkspaceLease = [supervisionGuard](WorkerID worker) {
                return renewLeaseThrough(supervisionGuard, worker);
            },
            .host = environment.hostEnvironment,
            .shell = []() -> std::optional<QString> {
                const QByteArray shell = qgetenv("SHELL");
                if (shell.isEmpty())
                    return std::nullopt;
                return QString::fromLocal8Bit(shell);
            },
            .rest = rest,
            .places = {
                .corrandel = [settings = &defaults] {
                    return extraterminals::localCorrandelPanes(
                        settings->boolValue(StartupService::kTerminalsKey.toString(), false));
                },
                .containerEngine = [facts = runtimeFacts]() -> std::optional<QString> {
                    const std::optional<ContainerEngineStatus> engine = facts->containerEngine();
                    return engine ? engine->executablePath : std::nullopt;
                },
            },
            .corrandel = {
                .switchedOn = [settings = &defaults] {
                    return settings->boolValue(StartupService::kTerminalsKey.toString(), false);
                },
                .attach = [hub = QPointer<CompanionRuntime>(runtime.get())](
                              std::shared_ptr<adapters::AgentAdapter> adapter, CorrandelAttach attach) -> QCoro::Task<void> {
                    // Filled field by field: no braced value inside the coroutine.
                    AttachRequest request;
                    request.name = attach.name;
                    request.role = attach.role;
                    request.folder = attach.folder;
                    request.reattachID = attach.reattachID;
                    request.extraMetadata = attach.metadata;
                    if (hub)
                        (void)co_await hub->launchAdapter(std::move(adapter), std::move(request));
                },
                .sessions = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::optional<QList<WorkSession>> {
                    if (!storesGuard || !storesGuard->sessions())
                        return std::nullopt;
                    return storesGuard->sessions()->allSessions();
                },
                .registryWorkers = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::optional<QList<Worker>> {
                    if (!storesGuard || !storesGuard->registry())
                        return std::nullopt;
                    return storesGuard->registry()->snapshot().workers;
                },
                .publish = [storesGuard = QPointer<RuntimeStores>(&stores),
                            tasks = QPointer<async::LaunchedTasks>(&startup.launched())](WorkerEvent event) {
                    if (!storesGuard || !storesGuard->bus() || !tasks)
                        return;
                    // Through the stores' publisher, the one road every event takes to the bus.
                    tasks->launch(QStringLiteral("terminal closed event"),
                                  [](QCoro::Task<std::optional<WorkerEvent>> publishing) -> QCoro::Task<void> {
                                      (void)co_await std::move(publishing);
                                  }(storesGuard->publishEvent(std::move(event))));
                },
                .leases = sandbox,
                .tagFolder = [gatewaysGuard = QPointer<GatewayService>(&gateways)](QString folder, WorkerID worker,
                                                                                   QString name) {
                    if (gatewaysGuard) {
                        gatewaysGuard->setTagLaunchedWorker(folder, worker);
                        gatewaysGuard->setTagPreferredName(folder, name);
                    }
                    NativeStarts::writeTagFlag(folder);
                },
                .recordContainer = [preview](WorkerID worker, QString name) {
                    if (preview)
                        preview->setContainerName(worker, std::move(name));
                },
                .revisionChanged = [hub = QPointer<CompanionRuntime>(runtime.get())](quint64) {
                    if (hub)
                        Q_EMIT hub->corrandelSurfaceRevisionChanged();
                },
            },
            .workerStarts = terminalWorkerStarts(launch, attach, gateways, status, defaults, environment.temporaryFolder),
        });
        QObject::connect(&fleet, &FleetService::adaptersChanged, runtime.get(),
                         [weak = std::weak_ptr<TerminalService>(terminals)] {
                             if (const auto owner = weak.lock())
                                 owner->changed();
                         });
        terminals->setSignals(terminalSignals);
        terminals->setSandboxTerminals(sandboxTerminalPorts(basics, sandbox, launch, attach, stores, identity, status,
                                                            environment.temporaryFolder, environment.engineRunner));
        *terminalsSlot = terminals;
        inbound.terminals.bind(terminals);
    }
    *inboundTerminalsSlot = inbound.terminals.shared();
    if (environment.launchAttachments)
        inbound.attachments.bind(std::move(environment.launchAttachments));
    else
        inbound.attachments.bind(launch);
    // The answered and spawn rows reach this runtime's own handlers unless the environment
    // gives others.
    if (environment.deviceAnswers)
        inbound.answers.bind(std::move(environment.deviceAnswers));
    else
        inbound.answers.bind(deviceAnswers);
    if (environment.spawnRequests)
        inbound.spawns.bind(std::move(environment.spawnRequests));
    else
        inbound.spawns.bind(spawnRequests);

    supervision.ports().fleet.bind(fleet);
    supervision.ports().stores.bind(stores);
    supervision.ports().tasks.bind(startup.launched());
    supervision.ports().usageLedger.bind(usageLedger);
    const std::shared_ptr<IRuntimeHosts> runtimeHosts = std::move(environment.runtimeHosts);
    supervision.ports().runtimeHosts.bind(runtimeHosts);
    supervision.ports().launch.bind(launch);
    // The outbox scan and the surfaced ledger are the capture outbox service's.
    const std::shared_ptr<IOutboxSurfacing> outboxSurfacing =
        environment.outboxSurfacing ? std::move(environment.outboxSurfacing)
                                    : std::shared_ptr<IOutboxSurfacing>(std::shared_ptr<IOutboxSurfacing>{}, &capture);
    supervision.ports().surfacing.bind(outboxSurfacing);
    supervision.ports().supervisors.bind(supervisedWorkers);
    capture.ports().fleet.bind(fleet);
    capture.ports().stores.bind(stores);
    capture.ports().status.bind(status);
    capture.ports().identity.bind(identity);
    capture.ports().broadcaster.bind(broadcaster);
    capture.ports().surfacing.bind(outboxSurfacing);
    capture.ports().messaging.bind(messaging);
    capture.ports().squads.bind(squads);
    supervision.ports().startup.bind(startup);
    supervision.ports().journal.bind(workerJournal);
    supervision.ports().terminals.bind(inbound.terminals.shared());
    supervision.ports().gateways.bind(gateways);
    // One outbox centre for the deletions and the re-rendered documents.
    const auto outboxCenter = orAbsent<IOutboxCenter, AbsentOutboxCenter>(std::move(environment.outboxCenter));
    supervision.ports().outbox.bind(outboxCenter);
    capture.ports().outboxCenter.bind(outboxCenter);
    capture.ports().restyler.bind(
        orAbsent<IDocumentRestyler, DocumentRestyler>(std::move(environment.documentRestyler)));
    capture.ports().engines.bind(sandbox);
    // The run actions: the preview centre's containers and the senders (none built yet).
    capture.ports().preview.bind(preview);
    capture.ports().senders.bind(
        orAbsent<IRunActionSenders, AbsentRunActionSenders>(std::move(environment.runActionSenders)));
    if (environment.engineRunner)
        capture.ports().engineRunner = *environment.engineRunner;
    // The end-of-turn chain: the owners built so far replace their stand-ins.
    supervision.turnEnd().replace(TurnEndSlot::surfaceOutbox, std::make_shared<OutboxScanStep>(outboxSurfacing));
    supervision.turnEnd().replace(TurnEndSlot::considerAutoHandoff, std::make_shared<HandoffTurnEndStep>(&handoffService));
    supervision.turnEnd().replace(TurnEndSlot::copyDeliverablesToOutbox, std::make_shared<DeliverablesCopyStep>(&capture));
    supervision.turnEnd().replace(TurnEndSlot::reclaimStoppedContainers,
                                  std::make_shared<JanitorTurnEndStep>(TurnEndSlot::reclaimStoppedContainers,
                                                                       inbound.janitors.shared()));
    supervision.turnEnd().replace(TurnEndSlot::reapOrphanContainers,
                                  std::make_shared<JanitorTurnEndStep>(TurnEndSlot::reapOrphanContainers,
                                                                       inbound.janitors.shared()));
    supervision.turnEnd().replace(TurnEndSlot::markContainerlessWorkersOffline,
                                  std::make_shared<JanitorTurnEndStep>(TurnEndSlot::markContainerlessWorkersOffline,
                                                                       inbound.janitors.shared()));
    supervision.turnEnd().replace(TurnEndSlot::finishAutomationTurn, std::make_shared<AutomationTurnEndStep>(&automation));
    // An automation worker's last text, kept past the memory step for its result block.
    QObject::connect(&messaging, &MessagingService::lastWorkerProseByIDChanged, &automation,
                     [said = &messaging, runs = &automation] { runs->noteWorkerProse(said->lastWorkerProseByID()); });
    supervision.turnEnd().replace(TurnEndSlot::captureTurnMemory, std::make_shared<TurnMemoryStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::deliverNextQueuedPrompt, std::make_shared<QueuedPromptStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::squadMemberTurnEnded,
                                  std::make_shared<SquadTurnEndStep>(squads, fleet.ports().followUp.shared()));
    startup.ports().workers.bind(supervision);
    attach.ports().fleet.bind(fleet);
    attach.ports().stores.bind(stores);
    attach.ports().status.bind(status);
    attach.ports().launch.bind(launch);
    attach.ports().startup.bind(startup);
    attach.ports().supervision.bind(supervision);
    if (environment.approvalIntake)
        attach.ports().approvals.bind(std::move(environment.approvalIntake));
    else
        attach.ports().approvals.bind(approvals);
    attach.ports().messaging.bind(workerMessaging);
    const auto startedFolders = std::make_shared<StartedFolders>(
        environment.workerFolderPrep ? std::move(environment.workerFolderPrep)
                                     : std::shared_ptr<IWorkerFolderPrep>(std::shared_ptr<IWorkerFolderPrep>{}, &approvals));
    attach.ports().folders.bind(startedFolders);
    if (environment.sessionFiling)
        attach.ports().sessionFiling.bind(std::move(environment.sessionFiling));
    else
        attach.ports().sessionFiling.bind(std::make_shared<FilingThroughLaunch>(&launch));
    attach.ports().automation.bind(automation);

    nativeStarts.ports().launch.bind(launch);
    nativeStarts.ports().attach.bind(attach);
    nativeStarts.ports().status.bind(status);
    nativeStarts.ports().fleet.bind(fleet);
    nativeStarts.ports().stores.bind(stores);
    nativeStarts.ports().gatewayState.bind(gateways);
    // The bridge endpoint, the ingest gateway's address and tokens and the egress tokens from
    // the gateway service.
    if (environment.gateways)
        nativeStarts.ports().gateways.bind(std::move(environment.gateways));
    else
        nativeStarts.ports().gateways.bind(
            std::make_shared<ForwardedGateways>(ForwardedGateways::Owners{.bridge = &gateways}));
    // The remote spawns' pending names, boots and tunnel ports are the remote service's.
    if (environment.remoteBoots)
        nativeStarts.ports().remoteBoots.bind(std::move(environment.remoteBoots));
    else
        nativeStarts.ports().remoteBoots.bind(std::make_shared<ForwardedRemoteBoots>(
            sandbox.get(), std::shared_ptr<IRemoteBoots>(std::shared_ptr<IRemoteBoots>{}, &remoteCloud)));
    remoteCloud.ports().vault.bind(launch.ports().vault.shared());
    remoteCloud.ports().fleet.bind(fleet);
    remoteCloud.ports().events.bind(stores);
    remoteCloud.ports().gateways.bind(nativeStarts.ports().gateways.shared());
    // A refused sandboxed spawn gives its ingest token back through the same gateways.
    sandbox->ports().ingestTokens.bind(nativeStarts.ports().gateways.shared());
    remoteCloud.ports().launchNotes.bind(launch);
    remoteCloud.ports().bootWatch.bind(std::make_shared<BootWatchdogs>(nativeStarts));
    remoteCloud.ports().catalog = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
        return storesGuard ? storesGuard->catalog() : nullptr;
    };
    // What a case's move asks: the registered hosts, the session manager, the pending approvals
    // and the container engines; the case's own facts come from the move service below.
    remoteCloud.ports().runtimeHosts = runtimeHosts;
    remoteCloud.ports().sessions = [storesGuard = QPointer<RuntimeStores>(&stores)] {
        return storesGuard ? storesGuard->sessions() : nullptr;
    };
    remoteCloud.ports().pendingApprovals = [approvalsGuard = QPointer<ApprovalService>(&approvals)] {
        return approvalsGuard ? approvalsGuard->pendingApprovals() : QList<ApprovalRequest>();
    };
    remoteCloud.ports().engineProvider = [sandboxGuard = std::weak_ptr<SandboxService>(sandbox)](sandbox::ContainerEngine kind) {
        const std::shared_ptr<SandboxService> held = sandboxGuard.lock();
        return held ? held->engineProvider(kind) : std::nullopt;
    };
    {
        // The case moves: the session manager, the registered hosts, the remote side's facts
        // (which ask the move service for the case's own), the workers, their prompt queues
        // and conversations, the status line and the registry broadcast.
        MoveService& moves = runtime->moves();
        MoveService::Deps& moving = moves.ports();
        moving.sessions = [storesGuard = QPointer<RuntimeStores>(&stores)] {
            return storesGuard ? storesGuard->sessions() : nullptr;
        };
        moving.runtimeHosts = runtimeHosts;
        moving.caseMoveFacts = std::make_shared<ForwardedCaseMoveFacts>(
            ForwardedCaseMoveFacts::Owners{.remote = &remoteCloud, .images = moveImages});
        moving.workers = [fleetGuard = QPointer<FleetService>(&fleet)] {
            return fleetGuard ? fleetGuard->directory().workers() : QList<Worker>();
        };
        moving.queuedPrompts = [messagingGuard = QPointer<MessagingService>(&messaging)](const WorkerID& worker) {
            QStringList texts;
            if (messagingGuard) {
                for (const QueuedPrompt& prompt : messagingGuard->taskQueueByWorker().value(worker))
                    texts.append(prompt.text);
            }
            return texts;
        };
        moving.chat = [messagingGuard = QPointer<MessagingService>(&messaging)](const WorkerID& worker) {
            return messagingGuard ? messagingGuard->chatByWorker().value(worker) : QList<ChatMessage>();
        };
        moving.statusLine = [statusGuard = QPointer<StatusService>(&status)](const QString& line) {
            if (statusGuard)
                statusGuard->setStatusMessage(line);
        };
        moving.broadcastRegistry = [fleetGuard = QPointer<FleetService>(&fleet)]() -> QCoro::Task<void> {
            return [](QPointer<FleetService> held) -> QCoro::Task<void> {
                if (held)
                    (void)co_await held->syncRegistry(true);
            }(fleetGuard);
        };
        moving.sshWords = [](const VerifiedRuntimeHost& host, const QString& command) {
            return RuntimeHostRegistry::sshWords(host, command);
        };
        moving.writeWorkspaceFile = &MoveWiring::writeWorkspaceFile;
        // A commit a move makes on a source host carries this computer's git identity.
        moving.hostGitIdentity = [launchGuard = QPointer<LaunchService>(&launch)]() {
            return [](QPointer<LaunchService> held) -> QCoro::Task<std::optional<GitIdentity>> {
                if (!held)
                    co_return std::nullopt;
                co_return co_await held->git().hostGitIdentity();
            }(launchGuard);
        };
        // Running a move: the vault's GitHub token, the repository host, the worker record,
        // the box's publish acknowledgements and the landing over the rest of the hub.
        moving.byokSecret = [vault = std::weak_ptr<ICredentialVault>(launch.ports().vault.shared())](QString name) {
            return vaultSecret(vault, std::move(name));
        };
        moving.originHost = [defaults = &basics.defaults](const QString& token) {
            return std::unique_ptr<workspaces::MoveOriginHost>(
                std::make_unique<cloud::GitHubRepositoryHost>(token, cloud::GitHubRepositoryHost::baseURL(*defaults)));
        };
        moving.upsertWorker = [fleetGuard = QPointer<FleetService>(&fleet)](Worker worker) -> QCoro::Task<void> {
            return [](QPointer<FleetService> held, Worker changed) -> QCoro::Task<void> {
                IFleet::RegistryChange upsert = [changed](registry::WorkerRegistry& registry) {
                    registry.upsertWorker(changed);
                    return true;
                };
                if (held)
                    (void)co_await held->updateRegistry(false, std::move(upsert));
            }(fleetGuard, std::move(worker));
        };
        const QPointer<SupervisionService> supervisionGuard(&supervision);
        moving.filePublishWait = [supervisionGuard](const WorkerID& worker,
                                                    std::function<bool(const workspaces::WorkspacePublishAck&)> wait) {
            if (supervisionGuard)
                supervisionGuard->pendingWorkspacePublishAcks().insert(worker, std::move(wait));
        };
        moving.dropPublishWait = [supervisionGuard](const WorkerID& worker) {
            if (supervisionGuard)
                supervisionGuard->pendingWorkspacePublishAcks().remove(worker);
        };
        const QPointer<LaunchService> launchGuard(&launch);
        moving.landing = std::make_shared<MoveLanding>(MoveLanding::Deps{
            .fleet = &fleet,
            .supervision = supervisionGuard,
            .images = moveImages,
            .terminals = [supervisionGuard]() -> std::shared_ptr<IWorkerTerminals> {
                return supervisionGuard && supervisionGuard->ports().removal.terminals.isBound()
                           ? supervisionGuard->ports().removal.terminals.shared()
                           : nullptr;
            },
            .preview = [supervisionGuard]() -> std::shared_ptr<IPreviewCentre> {
                return supervisionGuard && supervisionGuard->ports().removal.preview.isBound()
                           ? supervisionGuard->ports().removal.preview.shared()
                           : nullptr;
            },
            .sandbox = [launchGuard] { return launchGuard ? launchGuard->ports().sandboxSpawn : nullptr; },
            .remote = [launchGuard] { return launchGuard ? launchGuard->ports().remoteSpawn : nullptr; },
            .setPendingSession = [messagingGuard = QPointer<MessagingService>(&messaging)](
                                     const QString& name, const WorkSessionID& session) {
                if (messagingGuard)
                    messagingGuard->setPendingSession(name, session);
            },
            .dropPendingSession = [messagingGuard = QPointer<MessagingService>(&messaging)](const QString& name) {
                if (messagingGuard)
                    (void)messagingGuard->takePendingSession(name);
            },
            .statusLine = [statusGuard = QPointer<StatusService>(&status)] {
                return statusGuard ? statusGuard->statusMessage().value_or(QString()) : QString();
            },
            .engine = [sandboxGuard = QPointer<SandboxService>(sandbox.get())]() -> std::optional<sandbox::ContainerEngine> {
                if (!sandboxGuard || !sandboxGuard->containerEngine())
                    return std::nullopt;
                return sandboxGuard->containerEngine()->engine;
            },
        });
        remoteCloud.ports().caseWorkspaceFacts =
            std::shared_ptr<ICaseWorkspaceFacts>(std::shared_ptr<ICaseWorkspaceFacts>{}, &moves);
    }
    nativeStarts.ports().hermes.bind(orAbsent<IHermesHome, AbsentHermesHome>(std::move(environment.hermesHome)));
    // The agent switch, over the launch side and the folder preparation of the attach step.
    handoffService.ports().fleet.bind(fleet);
    handoffService.ports().stores.bind(stores);
    handoffService.ports().status.bind(status);
    handoffService.ports().journal.bind(workerJournal);
    handoffService.ports().approvals.bind(handoffApprovals);
    handoffService.ports().starts.bind(std::make_shared<HandoffStarts>(HandoffStarts::Deps{
        .launch = &launch,
        .nativeStarts = &nativeStarts,
        .folders = attach.ports().folders.shared(),
        .startedFolders = startedFolders,
        .vault = launch.ports().vault.shared(),
        .connectors = nullptr,
    }));
    const std::shared_ptr<IHandoff> handoff =
        environment.handoff ? std::move(environment.handoff)
                            : std::shared_ptr<IHandoff>(std::shared_ptr<IHandoff>{}, &handoffService);
    nativeStarts.ports().handoff.bind(handoff);
    supervision.ports().handoff.bind(handoff);
    nativeStarts.ports().startup.bind(startup);
    nativeStarts.ports().memory.bind(memoryContext);
    nativeStarts.watchWorkers();
    // The sandboxed spawn's environment and launch notes, and its boot watchdog.
    {
        auto spawnPorts = std::make_shared<SandboxSpawnPorts>();
        spawnPorts->environment.launch = &launch;
        spawnPorts->environment.vault = launch.ports().vault.shared();
        spawnPorts->environment.gateways = nativeStarts.ports().gateways.shared();
        spawnPorts->environment.hermes = nativeStarts.ports().hermes.shared();
        spawnPorts->environment.skillPacks = deviceAnswers.ports().skillPacks.shared();
        spawnPorts->environment.clock = &basics.clock;
        spawnPorts->environment.endpointURLs = sandbox::SandboxCredentials::EndpointURLs::load(basics.defaults);
        spawnPorts->catalog = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
            return storesGuard ? storesGuard->catalog() : nullptr;
        };
        spawnPorts->squads = squads;
        spawnPorts->bootWatch = std::make_shared<BootWatchdogs>(nativeStarts);
        sandbox->ports().spawnPorts = std::move(spawnPorts);
    }
    launch.ports().builtInSkills = std::move(environment.builtInSkills);
    automation.ports().fleet.bind(fleet);
    automation.ports().stores.bind(stores);
    automation.ports().launch.bind(launch);
    automation.ports().centre.bind(automationCentre);
    automation.ports().tasks.bind(startup.launched());
    // The host's text recognition of an automation's files.
    if (environment.hostOCR)
        automation.ports().ocr.bind(std::move(environment.hostOCR));
    else
        automation.ports().ocr.bind(std::make_shared<HostTextRecognition>());
    automation.ports().jobs.bind(
        orAbsent<IAutomationJobs, AbsentAutomationJobs>(std::move(environment.automationJobs)));
    if (environment.sandboxSpawn)
        automation.ports().sandbox.bind(std::move(environment.sandboxSpawn));
    else
        automation.ports().sandbox.bind(std::shared_ptr<ISandboxSpawn>(sandbox));
    // Worker removal and tear-down.
    SupervisionService::Deps::Removal& removal = supervision.ports().removal;
    removal.approvals.bind(approvals);
    removal.status.bind(status);
    removal.launch.bind(launch);
    removal.tags.bind(gateways);
    removal.gateways.bind(nativeStarts.ports().gateways.shared());
    removal.remoteBoots.bind(nativeStarts.ports().remoteBoots.shared());
    removal.supervisors.bind(supervisors.ports().supervisors.shared());
    removal.preview.bind(preview);
    removal.terminals.bind(inbound.terminals.shared());
    removal.surfacing.bind(outboxSurfacing);
    removal.outboxListing.bind(environment.outboxListing ? std::move(environment.outboxListing) : capture.listing());
    removal.moves.bind(capabilities.ports().moves.shared());
    if (environment.remoteWorkers)
        removal.remoteWorkers.bind(std::move(environment.remoteWorkers));
    else
        removal.remoteWorkers.bind(remoteCloud);
    removal.sandbox.bind(sandbox);
    // Idle-park reads the workers and the approvals that wait for the user; engine control
    // tells the phones, writes the status line and restarts the gateways on the switch.
    sandbox->ports().fleet.bind(fleet);
    sandbox->ports().broadcaster.bind(broadcaster);
    sandbox->ports().status.bind(status);
    sandbox->ports().gateways.bind(gateways);
    sandbox->ports().identity.bind(fleet.ports().identity.shared());
    sandbox->ports().supervision.bind(supervision);
    // Spawn staging: sessions, launch notes, solution names and knowledge, curated memory.
    sandbox->ports().stores.bind(stores);
    sandbox->ports().launch.bind(launch);
    sandbox->ports().knowledge.bind(knowledge);
    sandbox->ports().knowledgeStaging.bind(
        orAbsent<IKnowledgeStaging, AbsentKnowledgeStaging>(std::move(environment.knowledgeStaging)));
    sandbox->ports().curation.bind(
        orAbsent<ICurationMemory, AbsentCurationMemory>(std::move(environment.curationMemory)));
    if (environment.approvalFacts)
        sandbox->ports().approvals.bind(std::move(environment.approvalFacts));
    else
        sandbox->ports().approvals.bind(approvals);
    removal.workerState = std::move(environment.workerState);
    removal.workerState.append(std::shared_ptr<IWorkerState>(std::shared_ptr<IWorkerState>{}, &messaging));
    removal.workerState.append(std::shared_ptr<IWorkerState>(std::shared_ptr<IWorkerState>{}, &capture));
    removal.workerState.append(std::shared_ptr<IWorkerState>(std::shared_ptr<IWorkerState>{}, &handoffService));
    removal.applicationSupport = environment.applicationSupport;
    removal.temporaryFolder = environment.temporaryFolder;
    removal.runner = environment.engineRunner;
    // The execution hygiene sweep's budgets.
    supervision.ports().automation.bind(automationCentre);

    // Placement and the phone's roads: the engine picture, the hosts, the remote and sandboxed
    // starts.
    launch.ports().runtimeFacts = runtimeFacts;
    launch.ports().runtimeHosts = runtimeHosts;
    // The remote spawns: the remote service starts them, over the runtime's side of their steps.
    remoteCloud.ports().status.bind(status);
    remoteCloud.ports().supervisors = supervisedWorkers;
    remoteCloud.ports().pairing = pairing;
    remoteCloud.ports().spawnSteps.bind(std::make_shared<RemoteSpawnSteps>(RemoteSpawnSteps::Deps{
        .defaults = &defaults,
        .launch = &launch,
        .status = &status,
        .skillPacks = deviceAnswers.ports().skillPacks.shared(),
        .memory = memoryContext,
        .solutionPages =
            [knowledgeGuard = QPointer<KnowledgeService>(&knowledge)](const QString& solutionID) {
                QList<QPair<QString, QString>> pages;
                if (knowledgeGuard) {
                    for (const KnowledgePageFile& page : knowledgeGuard->solutionKnowledgeFiles(solutionID))
                        pages.append({page.name, page.text});
                }
                return pages;
            },
        .images = std::shared_ptr<RemoteWorkerImages>(std::shared_ptr<RemoteWorkerImages>{}, &runtime->remoteWorkerImages()),
        .broadcaster = [line = QPointer<StatusService>(&status)]() -> std::shared_ptr<IBroadcaster> {
            return line && line->ports().broadcaster.isBound() ? line->ports().broadcaster.shared() : nullptr;
        },
    }));
    launch.ports().remoteSpawn = environment.remoteSpawn
                                     ? std::move(environment.remoteSpawn)
                                     : std::shared_ptr<IRemoteSpawn>(std::shared_ptr<IRemoteSpawn>{}, &remoteCloud);
    launch.ports().sandboxSpawn = automation.ports().sandbox.shared();
    launch.bindLocalWorkerPorts(nativeStarts, status, nativeStarts.ports().gateways.shared(), inbound.terminals.shared(),
                                deviceAnswers.ports().skillPacks.shared());
    // Spawns on registered hosts, the live-vision watcher and the relay switch.
    remoteCloud.ports().hostSpawns = RemoteCloudService::HostSpawnPorts{
        .hosts = runtimeHosts,
        .remote = launch.ports().remoteSpawn,
        .sandbox = launch.ports().sandboxSpawn,
        .status = std::shared_ptr<IStatusLine>(std::shared_ptr<IStatusLine>{}, &status),
        .supervisors = supervisedWorkers,
        .showSupervisedWorkers =
            [shown = QPointer<SupervisorService>(&supervisors)](QList<SupervisedWorker> workers) {
                if (shown)
                    shown->setSupervisedWorkers(std::move(workers));
            },
    };

    // Automation runs on registered hosts: their workers' registration answers the automation
    // service's waiting runs.
    remoteCloud.automationCloudPorts() = RemoteCloudService::AutomationCloudPorts{
        .recordRun =
            [runs = QPointer<AutomationService>(&automation)](const QString& name, const QString& automationID,
                                                              const QString& runID) {
                if (runs)
                    runs->recordPendingAutomation(name, PendingAutomationRun{automationID, runID});
            },
        .forgetRun =
            [runs = QPointer<AutomationService>(&automation)](const QString& name) {
                if (runs)
                    (void)runs->takeAutomationRunMetadata(name);
            },
        .storeWait =
            [runs = QPointer<AutomationService>(&automation)](const QString& name,
                                                              std::shared_ptr<AutomationSpawnContinuation> wait) {
                if (runs)
                    runs->storeAutomationContinuation(name, std::move(wait));
            },
        .takeWait = [runs = QPointer<AutomationService>(&automation)](
                        const QString& name) -> std::shared_ptr<AutomationSpawnContinuation> {
            return runs ? runs->takeAutomationContinuation(name) : nullptr;
        },
        .jobs = automation.ports().jobs.shared(),
        .skills = automation.ports().launch.shared(),
        .stop = startup.launched().token(),
    };

    // Automation runs reach workers: the job starter over the boxed, native, existing-worker
    // and cloud paths (the runtime pack's health gate passes until pack health is kept), and
    // the probe of this computer's facts.
    {
        auto* runs = new AutomationRunDispatch(
            AutomationRunDispatch::Deps{
                .basics = basics,
                .service = &automation,
                .cloud = automationCloudThrough(QPointer<RemoteCloudService>(&remoteCloud)),
                .spoolFolder =
                    [centre = std::weak_ptr<AutomationCenter>(automationCenter)] {
                        const std::shared_ptr<AutomationCenter> held = centre.lock();
                        const automationsources::AttachmentSpool* spool = held ? held->sources().spool() : nullptr;
                        return spool ? spool->dir() : QString();
                    },
                .stagingRoot = SandboxPaths::stagingRoot(environment.applicationSupport),
            },
            runtime.get());
        runs->ports().fleet.bind(fleet);
        runs->ports().stores.bind(stores);
        runs->ports().status.bind(status);
        runs->ports().native.bind(std::make_shared<NativeStartsForAutomations>(launch, nativeStarts));
        runs->ports().packGate.bind(std::make_shared<PassingPackGate>());
        AutomationCenter::Configuration& hooks = automationCenter->runtimeHooks();
        hooks.availabilityProbe = runtime->runtimeAvailabilityProbe();
        hooks.spawnJob = spawnJobThrough(QPointer<AutomationRunDispatch>(runs));
    }

    // A failed action the user started from the window reaches the status line (and the log).
    async::LaunchedTasks& launched = startup.launched();
    launched.setFailureReport([line = QPointer<StatusService>(&status)](const QString& failure) {
        if (line)
            line->setStatusMessage(failure);
    });

    // Cloud boxes: their creation behind the phone's request, the remote start on a new box,
    // the timed reseals and the start-up seal of the doors left open.
    remoteCloud.ports().remoteSpawn = launch.ports().remoteSpawn;
    remoteCloud.ports().launch = [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name,
                                                                                    QCoro::Task<void> task) {
        if (tasks)
            tasks->launch(std::move(name), std::move(task));
    };
    remoteCloud.ports().buildContext = [images = std::weak_ptr<SandboxService>(sandbox)]() -> std::optional<QString> {
        const std::shared_ptr<SandboxService> owner = images.lock();
        return owner ? owner->agentBuildContext() : std::nullopt;
    };
    launch.ports().cloudServers = std::shared_ptr<ICloudServers>(std::shared_ptr<ICloudServers>{}, &remoteCloud);
    *openDoorsSeal = [cloud = QPointer<RemoteCloudService>(&remoteCloud),
                      tasks = QPointer<async::LaunchedTasks>(&launched)] {
        if (cloud && tasks)
            tasks->launch(QStringLiteral("open door seal"), cloud->sealOpenDoorsAtStartup());
    };

    // A case task's worker: its start in flight is what the registration of the worker takes,
    // before the task-run dispatch runs the waiting tasks on it.
    auto* caseStarts = new CaseTaskStarts(
        CaseTaskStarts::Deps{
            .basics = basics,
            .stores = stores,
            .status = status,
            .jobs = devices.ports().catalogJobs.shared(),
            .recipes = nullptr,
            .facts = runtimeFacts,
            .hosts = runtimeHosts,
            .remote = launch.ports().remoteSpawn,
            .sandbox = launch.ports().sandboxSpawn,
            .builtInSkills = launch.ports().builtInSkills,
            .dispatch = taskRun,
            .applicationSupport = environment.applicationSupport,
            .syncRegistry =
                [fleetGuard = QPointer<FleetService>(&fleet), tasks = QPointer<async::LaunchedTasks>(&launched)] {
                    if (fleetGuard && tasks)
                        tasks->launch(QStringLiteral("registry sync"), syncThrough(fleetGuard));
                },
            .launch =
                [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name, QCoro::Task<void> task) {
                    if (tasks)
                        tasks->launch(std::move(name), std::move(task));
                },
        },
        &launch);
    // Planning a goal through a worker of its case; its booted workers' cases are kept by name.
    const auto planDispatch = std::make_shared<PlanDispatch>(basics.clock);
    // The session a launcher left for a box's name: a plan step's, else a case task's, else a
    // planning boot's.
    sandbox->ports().pendingSession = [messagingGuard = QPointer<MessagingService>(&messaging),
                                       startsGuard = QPointer<CaseTaskStarts>(caseStarts),
                                       planningGuard = QPointer<PlanDispatch>(planDispatch.get())](
                                          const QString& name) -> std::optional<WorkSessionID> {
        if (messagingGuard) {
            if (const auto found = messagingGuard->pendingSessionByName().constFind(name);
                found != messagingGuard->pendingSessionByName().cend())
                return *found;
        }
        if (startsGuard) {
            if (const auto found = startsGuard->pendingSessionByName().constFind(name);
                found != startsGuard->pendingSessionByName().cend())
                return *found;
        }
        if (planningGuard) {
            const QHash<QString, WorkSessionID>& hints = planningGuard->pendingSessionHintByName();
            if (const auto found = hints.constFind(Worker::nameSlug(name)); found != hints.cend())
                return *found;
        }
        return std::nullopt;
    };
    TaskRunDispatch::Ports& runs = taskRun->ports();
    runs.sessions = [guard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<sessions::SessionManager> {
        return guard ? guard->sessions() : nullptr;
    };
    runs.fleet = &fleet;
    runs.parkedContainers = [guard = std::weak_ptr<SandboxService>(sandbox)] {
        const std::shared_ptr<SandboxService> held = guard.lock();
        return held ? held->parkedContainers() : QSet<QString>{};
    };
    runs.wakeIfParked = [guard = std::weak_ptr<SandboxService>(sandbox)](WorkerID worker) -> QCoro::Task<void> {
        if (const std::shared_ptr<SandboxService> held = guard.lock())
            co_await held->wakeIfParked(std::move(worker));
    };
    runs.syncTrackerIfDue = [guard = QPointer<SessionService>(&sessions)](WorkSessionID session,
                                                                         Date now) -> QCoro::Task<void> {
        if (guard)
            co_await guard->syncTrackerIfDue(std::move(session), now);
    };
    runs.queuePrompt = [guard = QPointer<MessagingService>(&messaging)](WorkerID worker, QString text,
                                                                       WorkTaskID task) {
        if (guard)
            guard->editTaskQueueByWorker([&](MessagingService::QueueByWorker& queue) {
                queue[worker].append(QueuedPrompt{.text = std::move(text), .taskID = std::move(task)});
            });
    };
    runs.startWorkerForTask = [guard = QPointer<CaseTaskStarts>(caseStarts)](
                                  WorkSessionID session, WorkTaskID task, Date at) -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        co_return co_await guard->startWorkerForTask(std::move(session), std::move(task), at);
    };
    runs.bootSummary = [guard = QPointer<CaseTaskStarts>(caseStarts)](
                           const WorkSessionID& session) -> std::optional<ExecutionSummary> {
        if (!guard || !guard->scheduledBootSummary().contains(session))
            return std::nullopt;
        return guard->scheduledBootSummary().value(session);
    };
    runs.dropBootSummary = [guard = QPointer<CaseTaskStarts>(caseStarts)](const WorkSessionID& session) {
        if (guard)
            guard->dropScheduledBootSummary(session);
    };
    runs.pendingSchedule = [guard = QPointer<CaseTaskStarts>(caseStarts)](const WorkSessionID& session) {
        return guard && guard->pendingScheduleDispatch(session);
    };
    runs.catalog = [guard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
        return guard ? guard->catalog() : nullptr;
    };
    runs.vault = launch.ports().vault.shared();
    runs.squads = squads;
    runs.syncTracker = [guard = QPointer<SessionService>(&sessions)](WorkSessionID session) -> QCoro::Task<void> {
        if (guard)
            (void)co_await guard->syncTracker(std::move(session));
    };
    // The command jobs: the catalog's contracts, the bridge settings in the vault, the jobs
    // on this computer (their runner, and the task service that keeps them), the outbox rescan.
    commandJobs->ports().stores.bind(stores);
    commandJobs->ports().fleet.bind(fleet);
    commandJobs->ports().catalog = runs.catalog;
    commandJobs->ports().vault = runs.vault;
    commandJobs->ports().macRunner =
        environment.macJobRunner ? std::move(environment.macJobRunner) : std::make_shared<MacJobRunner>();
    commandJobs->ports().refreshOutbox = [guard = QPointer<CaptureOutboxService>(&capture)](WorkSessionID session) {
        if (guard)
            (void)guard->refreshSessionOutbox(session);
    };
    commandJobs->ports().launch = [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name, QCoro::Task<void> task) {
        if (tasks)
            tasks->launch(std::move(name), std::move(task));
    };
    if (const QStringList unbound = commandJobs->unboundPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    runs.commandJobs = commandJobs;
    runs.hosts = runtimeHosts;
    runs.facts = runtimeFacts;
    runs.setLastScheduleTickAt = [guard = QPointer<StatusService>(&status)](std::optional<Date> at) {
        if (guard)
            guard->setLastScheduleTickAt(at);
    };
    runs.launch = [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name, QCoro::Task<void> task) {
        if (tasks)
            tasks->launch(std::move(name), std::move(task));
    };
    // Planning a goal: the case's workers, the catalogue's jobs and, for a case without
    // workers, a sandboxed "general" worker when this computer can start one.
    PlanDispatch::Ports& planning = planDispatch->ports();
    planning.sessions = runs.sessions;
    planning.fleet = &fleet;
    planning.parkedContainers = runs.parkedContainers;
    planning.wakeIfParked = runs.wakeIfParked;
    planning.catalog = runs.catalog;
    planning.sandbox = launch.ports().sandboxSpawn;
    planning.sandboxEngine = [facts = std::weak_ptr<IRuntimeFacts>(runtimeFacts),
                              gatewaysGuard = QPointer<GatewayService>(&gateways)]() -> std::optional<sandbox::ContainerEngine> {
        const std::shared_ptr<IRuntimeFacts> held = facts.lock();
        if (!held || !gatewaysGuard || !gatewaysGuard->ingestHostURL() || gatewaysGuard->ingestToken().isEmpty())
            return std::nullopt;
        const std::optional<ContainerEngineStatus> engine = held->containerEngine();
        if (!engine || !engine->kind || !engine->executablePath || engine->executablePath->isEmpty())
            return std::nullopt;
        switch (*engine->kind) {
        case ContainerEngineKind::appleContainer:
            return sandbox::ContainerEngine::appleContainer;
        case ContainerEngineKind::docker:
            return sandbox::ContainerEngine::docker;
        case ContainerEngineKind::colima:
            return sandbox::ContainerEngine::colima;
        }
        return std::nullopt;
    };
    planning.launch = runs.launch;
    runs.plan = [planDispatch](WorkTaskID task, WorkSessionID session, Date at) {
        return planDispatch->planTask(std::move(task), std::move(session), at);
    };
    // Importing a workflow or template from the web: the HTTPS fetcher, the file readers, the
    // stored key names and keys, the catalog's connectors, the staged brief and the auto-boot.
    WorkflowImport::Ports& imports = workflowImport->ports();
    imports.sessions = runs.sessions;
    imports.fetcher = environment.workflowFetcher ? std::move(environment.workflowFetcher)
                                                  : std::make_shared<WorkflowFetcher>(basics.clock);
    imports.reader = orAbsent<IAutomationFileReader, AutomationFileReader>(std::move(environment.automationFileReader));
    imports.vault = runs.vault;
    imports.catalog = runs.catalog;
    {
        const QString support =
            environment.applicationSupport.isEmpty() ? QDir::tempPath() : environment.applicationSupport;
        imports.stagingRoot = SandboxPaths::stagingRoot(support);
        const auto briefs = std::make_shared<TaskService>(TaskService::Deps{.applicationSupport = support});
        imports.stageBrief = [briefs](const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                                      const QUuid& run) { briefs->stageWorkflowBrief(text, origin, run); };
    }
    imports.boot = [guard = QPointer<PlanDispatch>(planDispatch.get())](
                       const WorkSessionID& session, const QString& recipe, const QString& label,
                       const StringMap& variables) {
        if (guard)
            (void)guard->autoBoot(session, recipe, label, variables, std::nullopt, {});
    };
    imports.launch = runs.launch;
    runs.attachWorkflow = [workflowImport](QString name, QString rawURL, WorkSessionID session, Date at) {
        return workflowImport->attachWorkflow(std::move(name), std::move(rawURL), std::move(session), at);
    };
    // The plan files: the goal or crew step they belong to, the catalogue's jobs, the crew start.
    PlannerPlanFiles::Ports& planFilePorts = planFiles->ports();
    planFilePorts.sessions = runs.sessions;
    planFilePorts.fleet = &fleet;
    planFilePorts.catalog = runs.catalog;
    planFilePorts.jobs = devices.ports().catalogJobs.shared();
    planFilePorts.setAside = [](const QString& planFile, const QString& reason) { setAsideRefusedPlan(planFile, reason); };
    planFilePorts.squads = [held = std::weak_ptr<ISquads>(squads)] { return held.lock(); };
    planFilePorts.contractSquad = [guard = std::weak_ptr<TaskRunDispatch>(taskRun)](WorkTask task) -> QCoro::Task<std::optional<Squad>> {
        const std::shared_ptr<TaskRunDispatch> held = guard.lock();
        if (!held)
            co_return std::nullopt;
        co_return co_await held->contractSquad(std::move(task));
    };
    planFilePorts.squadRootTask = [guard = std::weak_ptr<SquadService>(squadService)](
                              WorkSessionID session) -> QCoro::Task<std::optional<std::pair<Squad, WorkTask>>> {
        const std::shared_ptr<SquadService> held = guard.lock();
        if (!held)
            co_return std::nullopt;
        co_return co_await held->squadRootTask(std::move(session));
    };
    // A Tossbin file given to a task: the first worker's inbox and the case workspace's inbox.
    const auto taskAttach = std::make_shared<TaskAttach>(TaskAttach::Ports{
        .sessions = runs.sessions,
        .fleet = &fleet,
        .tossbin = [held = std::weak_ptr<ITossbinCentre>(tossbin)] { return held.lock(); },
        .applicationSupport = environment.applicationSupport,
        .unmetContractSlots = [guard = std::weak_ptr<TaskRunDispatch>(taskRun)](
                                  WorkTask task) -> QCoro::Task<QList<JobSlotCheck::Unmet>> {
            const std::shared_ptr<TaskRunDispatch> held = guard.lock();
            if (!held)
                co_return QList<JobSlotCheck::Unmet>{};
            co_return co_await held->unmetContractSlots(std::move(task));
        },
    });
    runs.attach = [taskAttach](QUuid item, WorkTaskID task, WorkSessionID session, Date at) {
        return taskAttach->attachTossbinItem(item, std::move(task), std::move(session), at);
    };
    // Browser captures: the case store, the catalogue's routes and jobs, the automations, this
    // computer's identity as the owner of new cases, the registry's broadcast and the notice.
    CaptureIngest::Ports& capturePorts = captureIngest->ports();
    capturePorts.sessions = runs.sessions;
    capturePorts.catalog = runs.catalog;
    capturePorts.jobs = [held = std::weak_ptr<ICatalogJobs>(devices.ports().catalogJobs.shared())] { return held.lock(); };
    capturePorts.automation = [held = std::weak_ptr<IAutomationIntake>(devices.ports().automation.shared())] {
        return held.lock();
    };
    capturePorts.deviceID = [held = std::weak_ptr<IIdentity>(identity)] {
        const std::shared_ptr<IIdentity> identityHeld = held.lock();
        return identityHeld ? identityHeld->deviceID() : DeviceID();
    };
    capturePorts.applicationSupport = environment.applicationSupport;
    capturePorts.syncRegistry = [guard = QPointer<FleetService>(&fleet)] { return broadcastRegistryThrough(guard); };
    capturePorts.clock = &basics.clock;
    // An owner the environment gives for the waiting tasks takes the place of the case starts'.
    if (environment.taskRelease)
        launch.ports().taskRelease.bind(std::move(environment.taskRelease));
    else
        launch.ports().taskRelease.bind(std::shared_ptr<ITaskRelease>(std::shared_ptr<ITaskRelease>{}, caseStarts));

    // Tagged sessions: their workers are filed as attached ones are, and run on this Mac.
    GatewayService::TagDeps& tags = gateways.tagPorts();
    tags.clock = &basics.clock;
    tags.defaults = &defaults;
    tags.machineID = startup.identity().machineID;
    tags.home = environment.tagHome;
    tags.fleet.bind(fleet);
    tags.stores.bind(stores);
    tags.approvals.bind(approvals);
    tags.filing.bind(attach.ports().sessionFiling.shared());
    tags.status.bind(status);
    tags.broadcaster.bind(broadcaster);
    tags.identity.bind(identity);
    // Session commands: the executor's host and providers, and the jobs on this computer.
    sessions.ports().capabilities.bind(capabilities.shared_from_this());
    if (environment.macJobs) {
        sessions.ports().macJobs.bind(std::move(environment.macJobs));
    } else {
        // The task service keeps the jobs on this computer; the session service holds it.
        auto macJobs = std::make_shared<TaskService>(
            TaskService::Deps{.applicationSupport = environment.applicationSupport, .clock = &basics.clock});
        macJobs->ports().stores.bind(stores);
        macJobs->ports().fleet.bind(fleet);
        commandJobs->ports().macJobs = macJobs.get();
        sessions.ports().macJobs.bind(std::move(macJobs));
    }
    if (const QStringList unbound = gateways.unboundTagPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    // The /tag chat commands: the case edits, memory and chat of the session's worker, and the
    // hand-off's keys, recipe and container start.
    GatewayService::TagCommandPorts& tagCommands = gateways.tagCommandPorts();
    tagCommands.sessionCommands.bind(sessions);
    tagCommands.memory.bind(sessions);
    tagCommands.messaging.bind(workerMessaging);
    tagCommands.launch.bind(launch);
    tagCommands.sandbox.bind(automation.ports().sandbox.shared());
    tagCommands.recipes = std::move(environment.catalogRecipes);
    if (const QStringList unbound = gateways.unboundTagCommandPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));

    // The turn's end: the knowledge fold, the nudge for missing deliverables and the plan's
    // hand-off to its next step.
    messaging.ports().squads.bind(squads);
    messaging.ports().sandboxSpawn.bind(automation.ports().sandbox.shared());
    messaging.ports().applicationSupport = environment.applicationSupport;
    knowledge.ports().fold.bind(orAbsent<IKnowledgeFold, AbsentKnowledgeFold>(std::move(environment.knowledgeFold)));
    knowledge.ports().knowledgeStores.bind(knowledgeStores);
    sandbox->ports().knowledgeStores.bind(knowledgeStores);
    knowledge.ports().broadcaster.bind(broadcaster);
    supervision.turnEnd().replace(TurnEndSlot::foldKnowledge, std::make_shared<KnowledgeFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::foldFinishedRun, std::make_shared<RunReportFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::autoContinueIfIncomplete, std::make_shared<AutoContinueStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::advancePlan, std::make_shared<PlanAdvanceStep>(&messaging));

    // The ingest gateway and the egress proxy, made at step 36.
    GatewayService::IngressPorts& ingress = gateways.ingressPorts();
    ingress.defaults = &defaults;
    ingress.status.bind(status);
    ingress.reattachIndex = fleet.reattachIndex();
    ingress.catalog = [guard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
        if (!guard)
            return nullptr;
        try {
            return guard->catalog();
        } catch (const PathError& error) {
            qCWarning(lcRuntime).noquote() << u"capability routes: no catalog: " + error.message();
            return nullptr;
        }
    };
    ingress.ingest.bind(std::make_shared<IngestGateways>(basics.clock));
    ingress.egress.bind(std::make_shared<EgressProxies>());
    ingress.speech.bind(std::make_shared<AbsentSpeech>());
    ingress.adoption.bind(std::make_shared<AbsentAdoption>());

    // Workers behind the ingest gateway register, ask and talk through the registration.
    const auto registrationOwners = std::make_shared<RegistrationThroughRuntime>(RegistrationThroughRuntime::Owners{
        .supervision = &supervision,
        .sandbox = sandbox,
        .remoteBoots = nativeStarts.ports().remoteBoots.shared(),
        .runtimeHosts = runtimeHosts,
        .messaging = &messaging,
        .launch = &launch,
        .preview = preview,
        .terminals = terminalsSlot,
        .attach = &attach,
    });
    registrationOwners->setCaseStarts(caseStarts);
    ExternalRegistration::Deps& registering = registration.ports();
    registering.launch.bind(launch);
    registering.automation.bind(automation);
    registering.stores.bind(stores);
    registering.fleet.bind(fleet);
    registering.status.bind(status);
    registering.owners.bind(registrationOwners);
    registering.approvals.bind(attach.ports().approvals.shared());
    registering.messaging.bind(attach.ports().messaging.shared());
    registering.automationCentre.bind(automationCentre);
    registering.tasks.bind(launched);
    ingress.callbacks = [guard = QPointer<ExternalRegistration>(&registration)] {
        return guard ? guard->ingestCallbacks() : IngestCallbacks{};
    };

    if (const QStringList unbound = runtime->unboundPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    runtime->followTerminals();
    return runtime;
}

} // namespace quillmar::runtime
