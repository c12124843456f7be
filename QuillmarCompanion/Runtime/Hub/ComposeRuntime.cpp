#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationCentreWiring.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationRunPorts.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Approvals/ApprovalsWiring.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationWiring.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilitiesWiring.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureWiring.h"
#include "QuillmarCompanion/Runtime/Devices/DevicesWiring.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetWiring.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffWiring.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeWiring.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingWiring.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionsWiring.h"
#include "QuillmarCompanion/Runtime/Status/StatusWiring.h"
#include "QuillmarCompanion/Runtime/Stores/StoresWiring.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorsWiring.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"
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
#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeStores.h"
#include "QuillmarCompanion/Runtime/Gateways/AbsentSpeechAdoption.h"
#include "adapters/Gateways/HookGateway.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewaysWiring.h"
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchWiring.h"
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
#include "QuillmarCompanion/Runtime/Hub/RegistrationWiring.h"
#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteWiring.h"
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
#include "QuillmarCompanion/Runtime/Router/RouterWiring.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxWiring.h"
#include "QuillmarCompanion/Runtime/Squads/SquadCards.h"
#include "QuillmarCompanion/Runtime/Squads/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadWiring.h"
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
#include "QuillmarCompanion/Runtime/Supervision/SupervisionWiring.h"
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
#include "QuillmarCompanion/Runtime/Hub/TaskWiring.h"
#include "QuillmarCompanion/Runtime/Hub/TerminalWiring.h"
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

QCoro::Task<void> syncThrough(QPointer<FleetService> fleet)
{
    if (fleet)
        co_await fleet->syncRegistry(true);
}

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


// What services made early read of those made later (the start-up, the terminals and the
// inbound router's terminals), filled in as each is made.
struct Slots {
    std::shared_ptr<QPointer<StartupService>> startup = std::make_shared<QPointer<StartupService>>();
    std::shared_ptr<std::weak_ptr<TerminalService>> terminals = std::make_shared<std::weak_ptr<TerminalService>>();
    std::shared_ptr<std::weak_ptr<IWorkerTerminals>> inboundTerminals =
        std::make_shared<std::weak_ptr<IWorkerTerminals>>();
};

// The terminal signals of worker panes; start-up step 22 makes their endpoint and installs the
// notify client. What they read of the start-up and the terminals is filled in once those exist.
std::shared_ptr<TerminalSignals> makeTerminalSignals(const ServiceBasics& basics, DeviceLinkService& devices,
                                                     const Slots& slots, const QString& applicationSupport)
{
    const QPointer<DeviceLinkService> progressKeeper(&devices);
    return std::make_shared<TerminalSignals>(TerminalSignals::Deps{
        .clock = basics.clock,
        .defaults = basics.defaults,
        .broadcaster = borrowed<IBroadcaster>(devices),
        .lastProgress = [progressKeeper] {
            return progressKeeper ? progressKeeper->lastTerminalProgress() : TerminalSignals::Progress{};
        },
        .setLastProgress = [progressKeeper](TerminalSignals::Progress progress) {
            if (progressKeeper)
                progressKeeper->setLastTerminalProgress(std::move(progress));
        },
        .hasTerminal = [inboundTerminalsSlot = slots.inboundTerminals](const WorkerID& worker, const QString& name) {
            const std::shared_ptr<IWorkerTerminals> terminals = inboundTerminalsSlot->lock();
            return terminals && terminals->terminalDriver(worker, name) != nullptr;
        },
        .extraTerminalOwners = [terminalsSlot = slots.terminals](const QString& name) {
            const std::shared_ptr<TerminalService> terminals = terminalsSlot->lock();
            return terminals ? terminals->extraTerminalOwners(name) : QList<WorkerID>{};
        },
        .endpoint = [startupSlot = slots.startup]() -> std::optional<TerminalSignals::Endpoint> {
            if (!*startupSlot || !(*startupSlot)->terminalSignalEnv())
                return std::nullopt;
            const TerminalSignalEnv& env = *(*startupSlot)->terminalSignalEnv();
            return TerminalSignals::Endpoint{env.port, env.token};
        },
        .notifyFolder = [startupSlot = slots.startup]() -> std::optional<QString> {
            return *startupSlot ? (*startupSlot)->terminalSignalBinDir() : std::nullopt;
        },
        .applicationSupport = applicationSupport,
        .programFolder = [] { return QCoreApplication::applicationDirPath(); },
        .budget = gateways::HookGateway::processBudget(),
    });
}

// The runtime host registry with its health centre, both loaded from the defaults; a
// verification reads at most 64 KiB of each output stream.
std::shared_ptr<IRuntimeHosts> makeRuntimeHosts(const ServiceBasics& basics)
{
    process::CommandRunnerSettings hostRunnerSettings;
    hostRunnerSettings.outputLimit = RuntimeHostRegistry::kReportLimit;
    return std::make_shared<RuntimeHostRegistry>(RuntimeHostRegistry::Deps{
        .defaults = basics.defaults, .runner = process::CommandRunner::live(hostRunnerSettings), .clock = basics.clock});
}

// The Tossbin centre; its folder lies in Application Support, or in the temporary folder when
// there is none.
std::shared_ptr<TossbinCenter> makeTossbin(const ServiceBasics& basics, FleetService& fleet, StatusService& status,
                                           const Environment& environment)
{
    const QPointer<FleetService> fleetGuard(&fleet);
    const QPointer<StatusService> statusGuard(&status);
    return std::make_shared<TossbinCenter>(TossbinCenter::Deps{
        .clock = basics.clock,
        .folder = TossbinCenter::folderUnder(environment.applicationSupport.isEmpty() ? environment.temporaryFolder()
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
}

// The runtime's side of the worker images on runtime hosts; the phones are bound with the
// shared ports.
std::shared_ptr<RemoteWorkerImages> makeRemoteWorkerImages(const ServiceBasics& basics,
                                                           const std::shared_ptr<SandboxService>& sandbox,
                                                           StatusService& status, RuntimeStores& stores,
                                                           std::shared_ptr<ICatalogRecipes> catalog,
                                                           std::shared_ptr<IRemoteImageProvisioning> provisioning)
{
    RemoteWorkerImages::Deps imageDeps;
    imageDeps.sandbox.bind(sandbox);
    imageDeps.status.bind(status);
    imageDeps.sessions = [stores = &stores] { return stores->sessions(); };
    imageDeps.catalog = std::move(catalog);
    imageDeps.provisioning = std::move(provisioning);
    imageDeps.clock = &basics.clock;
    return std::make_shared<RemoteWorkerImages>(std::move(imageDeps));
}

// The tracker sync of a case's tasks; its stored token is read through the launch's vault.
std::shared_ptr<ITrackerSync> makeTrackerSync(const ServiceBasics& basics, std::shared_ptr<IIssueSync> issues,
                                              SessionService& sessions, RuntimeStores& stores, FleetService& fleet,
                                              std::shared_ptr<ICredentialVault> vault)
{
    auto trackerSync = std::make_shared<TrackerSync>(TrackerSync::Deps{
        .clock = &basics.clock,
        .issues = std::move(issues),
        .recordAttempt = [guard = QPointer<SessionService>(&sessions)](WorkSessionID session, Date at) {
            if (guard)
                guard->recordTrackerAttempt(session, at);
        }});
    trackerSync->ports().stores.bind(stores);
    trackerSync->ports().fleet.bind(fleet);
    if (const QStringList unbound = trackerSync->unboundPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    trackerSync->ports().vault = std::move(vault);
    return trackerSync;
}

// The task service keeps the jobs on this computer; the session service holds it, the command
// jobs reach it.
std::shared_ptr<IMacJobs> makeJobsTaskService(const ServiceBasics& basics, const QString& applicationSupport,
                                              RuntimeStores& stores, FleetService& fleet, CommandJobs& commandJobs)
{
    auto jobs = std::make_shared<TaskService>(
        TaskService::Deps{.applicationSupport = applicationSupport, .clock = &basics.clock});
    jobs->ports().stores.bind(stores);
    jobs->ports().fleet.bind(fleet);
    commandJobs.ports().macJobs = jobs.get();
    return jobs;
}

// The solution knowledge store, which the phone's knowledge views read.
std::shared_ptr<IKnowledgeStores> makeKnowledgeStores(const ServiceBasics& basics, RuntimeStores& stores)
{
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
    return std::make_shared<SolutionKnowledgeStores>(std::move(solutionKnowledge));
}

// The sandboxed spawn's environment and launch notes, and its boot watchdog.
std::shared_ptr<SandboxSpawnPorts> makeSandboxSpawnPorts(const ServiceBasics& basics, LaunchService& launch,
                                                         NativeStarts& nativeStarts, DeviceAnswers& deviceAnswers,
                                                         RuntimeStores& stores, std::shared_ptr<ISquads> squads)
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
    spawnPorts->squads = std::move(squads);
    spawnPorts->bootWatch = std::make_shared<BootWatchdogs>(nativeStarts);
    return spawnPorts;
}

// The session a launcher left for a box's name: a plan step's, else a case task's, else a
// planning boot's.
std::function<std::optional<WorkSessionID>(const QString&)>
pendingSessionThrough(MessagingService& messaging, CaseTaskStarts* caseStarts, PlanDispatch* planDispatch)
{
    return [messagingGuard = QPointer<MessagingService>(&messaging), startsGuard = QPointer<CaseTaskStarts>(caseStarts),
            planningGuard = QPointer<PlanDispatch>(planDispatch)](const QString& name) -> std::optional<WorkSessionID> {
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
}

// A case task's worker: its start in flight is what the registration of the worker takes,
// before the task-run dispatch runs the waiting tasks on it. The launch service owns it.
CaseTaskStarts* makeCaseTaskStarts(const ServiceBasics& basics, RuntimeStores& stores, StatusService& status,
                                   DeviceLinkService& devices, std::shared_ptr<IRuntimeFacts> facts,
                                   std::shared_ptr<IRuntimeHosts> hosts, std::shared_ptr<TaskRunDispatch> dispatch,
                                   const QString& applicationSupport, FleetService& fleet, LaunchService& launch,
                                   async::LaunchedTasks& launched)
{
    return new CaseTaskStarts(
        CaseTaskStarts::Deps{
            .basics = basics,
            .stores = stores,
            .status = status,
            .jobs = devices.ports().catalogJobs.shared(),
            .recipes = nullptr,
            .facts = std::move(facts),
            .hosts = std::move(hosts),
            .remote = launch.ports().remoteSpawn,
            .sandbox = launch.ports().sandboxSpawn,
            .builtInSkills = launch.ports().builtInSkills,
            .dispatch = std::move(dispatch),
            .applicationSupport = applicationSupport,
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
}
// What the construction phase makes beside the services the runtime owns, for the wiring.
struct Built {
    CompanionRuntime::Services services;
    std::shared_ptr<AutomationCenter> automationCenter;
    std::shared_ptr<SandboxService> sandbox;
    std::shared_ptr<std::function<void()>> openDoorsSeal;
    Slots slots;
    std::shared_ptr<TerminalSignals> terminalSignals;
    std::shared_ptr<TaskRunDispatch> taskRun;
    std::shared_ptr<IAgentDiscovery> agentDiscovery;
    std::shared_ptr<PlannerPlanFiles> planFiles;
    std::shared_ptr<SquadService> squadService;
};

// The construction phase: every service made in the order of the start-up's steps, with the
// start-up's owners the environment does not give; nothing is bound yet.
Built buildServices(Environment& environment)
{
    const ServiceBasics basics = environment.basics;
    UserDefaults& defaults = basics.defaults;
    CompanionRuntime::Services services;
    StartupOwners& owners = environment.startup.owners;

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
    owners.sessions = givenOr(std::move(owners.sessions), [&] {
        return std::make_shared<ForwardedStartupSessions>(ForwardedStartupSessions::Owners{
            .outbox = services.capture.get(), .sweeper = services.sessions.get(), .rest = std::make_shared<AbsentStartupOwners>()});
    });
    // Browser capture at start-up is the capture service's switch; skill packs, the usage ledger
    // and the pack health engine keep their stand-ins.
    services.capture->ports().captureIngressOptions.budget = gateways::HookGateway::processBudget();
    owners.capture = givenOr(std::move(owners.capture), [&] {
        return std::make_shared<ForwardedStartupCapture>(ForwardedStartupCapture::Owners{
            .capture = services.capture.get(), .defaults = &basics.defaults, .rest = std::make_shared<AbsentStartupOwners>()});
    });
    // The start-up, over the services it drives.
    environment.startup.applicationSupport = environment.applicationSupport;
    owners.recovery = givenOr(std::move(owners.recovery),
                              [&] { return std::make_shared<RecoveryThroughSessions>(services.sessions.get()); });
    owners.agents = givenOr(std::move(owners.agents), [] { return std::make_shared<AgentProgramDiscovery>(); });
    // The gateways' state and the tagged sessions: step 36 starts the MCP bridge approval
    // gateway, the ingest gateway and the egress proxy, and ends with the tag gateway's start;
    // one of the upkeep loops is the tagged sessions' idle sweep.
    services.gateways = std::make_unique<GatewayService>();
    // The automation centre; the start-up's last step configures it.
    const auto automationCenter = std::make_shared<AutomationCenter>(
        AutomationCenter::Deps{
            .clock = basics.clock, .applicationSupport = environment.applicationSupport, .defaults = &basics.defaults});
    owners.automation = givenOr(std::move(owners.automation), [&] { return automationCenter; });
    // 12. The approvals left pending and 28. the policy's version and file; the other approval
    // steps keep their stand-ins.
    owners.approvals = givenOr(std::move(owners.approvals), [&] {
        return std::make_shared<ForwardedStartupApprovals>(
            ForwardedStartupApprovals::Owners{.policy = services.approvals.get(),
                                              .bridge = services.gateways.get(),
                                              .tags = services.gateways.get(),
                                              .rest = std::make_shared<AbsentStartupOwners>(),
                                              .ingress = services.gateways.get()});
    });
    // The container engines' picture and parked containers; the refresh is start-up step 31,
    // the engine start when sandboxes are on step 32.
    SandboxService::Deps sandboxDeps;
    if (environment.engineRunner)
        sandboxDeps.runner = *environment.engineRunner;
    sandboxDeps.searchFolders = std::move(environment.engineSearchFolders);
    sandboxDeps.basics.emplace(basics);
    sandboxDeps.applicationSupport = environment.applicationSupport;
    const auto sandbox = std::make_shared<SandboxService>(std::move(sandboxDeps));
    owners.sandboxes = givenOr(std::move(owners.sandboxes), [&] {
        return std::make_shared<SandboxStartupSteps>(sandbox.get(), std::make_shared<AbsentStartupOwners>());
    });
    // The attach step and the event pumps of attached workers.
    services.supervision = std::make_unique<SupervisionService>(
        SupervisionService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    // The upkeep loops' passes, each to the service that does its work.
    owners.upkeep = givenOr(std::move(owners.upkeep), [&] {
        return std::make_shared<ForwardedUpkeep>(
            ForwardedUpkeep::Owners{.health = services.supervision.get(),
                                    .idlePark = sandbox.get(),
                                    .policyFile = services.approvals.get(),
                                    .expiry = services.approvals.get(),
                                    .retention = services.approvals.get(),
                                    .reclamation = services.sessions.get(),
                                    .maintenance = services.supervision.get(),
                                    .tagIdle = services.gateways.get(),
                                    .rest = std::make_shared<AbsentStartupOwners>()});
    });
    environment.runtimeHosts = givenOr(std::move(environment.runtimeHosts), [&] { return makeRuntimeHosts(basics); });
    // 2. The remote service's diagnosis becomes the registry's hook (bound once that service
    // exists); 33. the spawn keys an earlier run left are swept here, and the cloud-box doors
    // left open are sealed.
    const auto hostDiagnosisInstall = std::make_shared<std::function<void()>>();
    const auto openDoorsSeal = std::make_shared<std::function<void()>>();
    owners.remoteHosts = givenOr(std::move(owners.remoteHosts), [&] {
        return std::make_shared<RemoteHostStartup>(
            [hostDiagnosisInstall] {
                if (*hostDiagnosisInstall)
                    (*hostDiagnosisInstall)();
            },
            [openDoorsSeal] {
                if (*openDoorsSeal)
                    (*openDoorsSeal)();
            });
    });
    const Slots slots;
    const auto terminalSignals = makeTerminalSignals(basics, *services.devices, slots, environment.applicationSupport);
    owners.terminals = givenOr(std::move(owners.terminals), [&] {
        return std::make_shared<TerminalStartupSteps>(terminalSignals, std::make_shared<AbsentStartupOwners>(),
                                                      slots.terminals);
    });
    // The task runs and the schedule loop; what they reach is bound once the services exist.
    const auto taskRun = std::make_shared<TaskRunDispatch>(basics.clock);
    owners.tasks = givenOr(std::move(owners.tasks), [&] { return taskRun; });
    // The launch asks the start-up's dispatch whether an agent is installed.
    const std::shared_ptr<IAgentDiscovery> agentDiscovery = owners.agents;
    services.startup = std::make_unique<StartupService>(StartupService::Deps{
        .basics = basics,
        .status = *services.status,
        .devices = *services.devices,
        .fleet = *services.fleet,
        .stores = *services.stores,
        .environment = std::move(environment.startup),
    });
    *slots.startup = services.startup.get();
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
    environment.squads = givenOr(std::move(environment.squads), [&] {
        squadService = wireSquads(SquadsNeeds{
            .basics = basics,
            .applicationSupport = environment.applicationSupport,
            .stores = *services.stores,
            .recipes = environment.catalogRecipes,
            .planFiles = planFiles,
            .launch = *services.launch,
            .fleet = *services.fleet,
            .approvals = *services.approvals,
            .capabilities = *services.capabilities,
            .messaging = *services.messaging,
        });
        return squadService;
    });
    // The workers started on runtime hosts and cloud boxes, and their providers; a remote
    // crew lead's brief states the crew bound.
    services.remoteCloud = std::make_unique<RemoteCloudService>(RemoteCloudService::Deps{
        .basics = basics, .crew = givenOr(std::move(environment.crewCapacity), [&] { return squadService; })});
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

    return Built{
        .services = std::move(services),
        .automationCenter = automationCenter,
        .sandbox = sandbox,
        .openDoorsSeal = openDoorsSeal,
        .slots = slots,
        .terminalSignals = terminalSignals,
        .taskRun = taskRun,
        .agentDiscovery = agentDiscovery,
        .planFiles = planFiles,
        .squadService = squadService,
    };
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
    Built built = buildServices(environment);
    CompanionRuntime::Services& services = built.services;
    const std::shared_ptr<AutomationCenter>& automationCenter = built.automationCenter;
    const std::shared_ptr<SandboxService>& sandbox = built.sandbox;
    const std::shared_ptr<std::function<void()>>& openDoorsSeal = built.openDoorsSeal;
    const Slots& slots = built.slots;
    const std::shared_ptr<TerminalSignals>& terminalSignals = built.terminalSignals;
    const std::shared_ptr<TaskRunDispatch>& taskRun = built.taskRun;
    const std::shared_ptr<IAgentDiscovery>& agentDiscovery = built.agentDiscovery;
    const std::shared_ptr<PlannerPlanFiles>& planFiles = built.planFiles;
    const std::shared_ptr<SquadService>& squadService = built.squadService;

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
    // The Tossbin centre, unless the environment gives one of its own.
    if (!environment.tossbin) {
        services.tossbin = makeTossbin(basics, fleet, status, environment);
        environment.tossbin = services.tossbin;
    }
    // 23. The runtime itself, observed through its signals.
    services.sandbox = sandbox;
    services.remoteImages = givenOr(std::move(environment.remoteImages),
                                    [] { return std::make_shared<RemoteImageProvisioning>(); });
    services.remoteWorkerImages = makeRemoteWorkerImages(basics, sandbox, status, stores, environment.catalogRecipes,
                                                         services.remoteImages);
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

    // The ports several services share, the hub's unless the environment gives them.
    const auto broadcaster = givenOr(std::move(environment.broadcaster), [&] { return borrowed<IBroadcaster>(devices); });
    const auto usageLedger = orAbsent<IUsageLedger, AbsentUsageLedger>(std::move(environment.usageLedger));
    // The capture ingress while the switch has a server, else while the ingest has a hook.
    const auto runtimeFacts = givenOr(std::move(environment.runtimeFacts), [&] {
        return std::make_shared<ForwardedRuntimeFacts>(
            sandbox.get(), capture.runtimeFacts(std::make_shared<CaptureIngressFacts>(
                               captureIngest, std::make_shared<AbsentRuntimeFacts>())));
    });
    const auto pairing = orAbsent<IPairingCentre, AbsentPairingCentre>(std::move(environment.pairing));
    const auto workerMessaging =
        givenOr(std::move(environment.workerMessaging), [&] { return borrowed<IWorkerMessaging>(messaging); });
    const std::shared_ptr<IAutomationCentre> automationCentre =
        givenOr(std::move(environment.automationCentre), [&] { return automationCenter; });
    const auto identity = orAbsent<IIdentity, AbsentIdentity>(std::move(environment.identity));
    // One journal for the notebooks, the approvals' folder notes and the event pumps' pages.
    const auto workerJournal = orAbsent<IWorkerJournal, AbsentWorkerJournal>(std::move(environment.workerJournal));

    wireStatus(status, StatusNeeds{
                           .listenState = devices,
                           .runtimeFacts = runtimeFacts,
                           .broadcaster = broadcaster,
                           .usageLedger = usageLedger,
                       });
    wireStores(stores, StoresNeeds{
                           .status = status,
                           .solutionKnowledge = std::move(environment.solutionKnowledge),
                           .catalogMirrors = std::move(environment.catalogMirrors),
                           .knowledgeCuration = std::move(environment.knowledgeCuration),
                       });
    runtime->remoteWorkerImages().ports().broadcaster.bind(broadcaster);

    wireDevices(devices,
                DevicesNeeds{
                    .fleet = fleet,
                    .status = status,
                    .pairing = pairing,
                    .bulkSender = givenOr(std::move(environment.bulkSender),
                                          [&] { return std::make_shared<P2PBulkChannel>(environment.basics.clock); }),
                    .automation = givenOr(std::move(environment.automationIntake), [&] { return automationCenter; }),
                    .catalogJobs = std::move(environment.catalogJobs),
                    .workerMessaging = workerMessaging,
                    .usageLedger = usageLedger,
                    .automationCentre = automationCentre,
                    // Messages from paired devices go to the router while the runtime lives.
                    .inbound = [guard = QPointer<InboundRouter>(&router)](Payload payload, DeviceID device,
                                                                          DeviceReply reply) -> QCoro::Task<void> {
                        return inboundThrough(guard, std::move(payload), device, std::move(reply));
                    },
                });
    wireFleet(fleet, FleetNeeds{
                         .stores = stores,
                         .approvals = approvals,
                         .broadcaster = broadcaster,
                         .captureCases = givenOr(std::move(environment.captureCases), [&] { return captureIngest; }),
                         .snapshotSources = givenOr(std::move(environment.snapshotSources),
                                                    [&] {
                                                        return std::make_shared<ForwardedSnapshotSources>(
                                                            ForwardedSnapshotSources::Owners{
                                                                .outbox = &capture,
                                                                .hosts = environment.runtimeHosts,
                                                                .rest = std::make_shared<AbsentSnapshotSources>(),
                                                                .sandboxes = &remoteCloud,
                                                                .moves = &runtime->moves()});
                                                    }),
                         .identity = identity,
                         .followUp = givenOr(std::move(environment.eventFollowUp),
                                             [&] { return borrowed<IEventFollowUp>(supervision); }),
                     });

    // Where a request the policy did not decide is asked: the approval service itself unless
    // the environment gives an owner.
    const std::shared_ptr<IApprovalAsk> approvalAsk =
        givenOr(std::move(environment.approvalAsk), [&] { return borrowed<IApprovalAsk>(approvals); });
    // The MCP bridge approval gateway: made at step 36, its calls and notices to the intake.
    // The command jobs take the decisions on their commands first, the workflow import those on
    // its keys questions next; the rest go on to it.
    const auto commandJobs = std::make_shared<CommandJobs>(CommandJobs::Deps{
        .clock = &basics.clock, .applicationSupport = environment.applicationSupport, .defaults = &defaults});
    const auto workflowImport = std::make_shared<WorkflowImport>(basics.clock);
    workflowImport->ports().ask = approvalAsk;
    workflowImport->ports().gateway =
        givenOr(std::move(environment.bridgeGateway), [&] { return borrowed<IBridgeGateway>(gateways); });
    commandJobs->ports().gateway.bind(workflowImport);
    commandJobs->ports().ask.bind(approvalAsk);
    wireApprovals(approvals, ApprovalsNeeds{
                                 .fleet = fleet,
                                 .stores = stores,
                                 .status = status,
                                 .identity = identity,
                                 .ask = approvalAsk,
                                 .journal = std::move(environment.decisionJournal),
                                 .folderJournals = workerJournal,
                                 .broadcaster = broadcaster,
                                 .bridgeGateway = commandJobs,
                                 .tagGateway = givenOr(std::move(environment.tagGateway),
                                                       [&] { return borrowed<ITagGateway>(gateways); }),
                                 .reasoning = std::move(environment.reasoningProvider),
                             });

    const std::shared_ptr<ISquads> squads = std::move(environment.squads);
    const auto supervisedWorkers = orAbsent<ISupervisors, AbsentSupervisors>(std::move(environment.supervisedWorkers));
    wireSupervisors(supervisors,
                    SupervisorsNeeds{
                        .stores = stores,
                        .fleet = fleet,
                        .status = status,
                        .trust = givenOr(std::move(environment.peerTrust), [&] { return peerTrustOf(pairing); }),
                        .supervisors = supervisedWorkers,
                        .sends = givenOr(std::move(environment.deviceSends),
                                         [&] { return std::make_shared<SendsThroughLink>(&devices); }),
                    });

    // One memory context for the notebooks and the native starts: the sandbox service's,
    // unless the environment gives one.
    const std::shared_ptr<IMemoryContext> memoryContext =
        givenOr(std::move(environment.memoryContext), [&] { return borrowed<IMemoryContext>(*sandbox); });
    wireCapabilities(
        capabilities,
        CapabilitiesNeeds{
            .status = status,
            .fleet = fleet,
            .squads = squads,
            .approvals = givenOr(std::move(environment.approvalGrants),
                                 [&] { return borrowed<IApprovalGrants>(approvals); }),
            .tasks = givenOr(std::move(environment.taskActions), [&] { return taskRun; }),
            .knowledge = givenOr(std::move(environment.knowledgeActions),
                                 [&] { return std::make_shared<KnowledgeThroughService>(&knowledge); }),
            .moves = givenOr(std::move(environment.moveActions),
                             [&] { return std::make_shared<MoveActionsThroughService>(&runtime->moves()); }),
            .supervision = givenOr(std::move(environment.supervisionActions),
                                   [&] { return borrowed<ISupervisionActions>(supervision); }),
            .capture = givenOr(std::move(environment.captureDocuments), [&] { return capture.documents(); }),
            .handoff = givenOr(std::move(environment.handoffActions),
                               [&] { return borrowed<IHandoffActions>(handoffService); }),
        });

    wireLaunch(launch, LaunchNeeds{
                           .vault = std::move(environment.credentialVault),
                           .agents = agentDiscovery,
                           .stores = stores,
                           .identity = identity,
                           .messaging = workerMessaging,
                           .tasks = startup.launched(),
                       });
    // The tracker sync of a case's tasks, unless the environment gives one.
    std::shared_ptr<ITrackerSync> tracker = givenOr(std::move(environment.trackerSync), [&] {
        return makeTrackerSync(basics, environment.issueSync, sessions, stores, fleet, launch.ports().vault.shared());
    });
    wireSpawnRequests(spawnRequests, SpawnRequestsNeeds{
                                         .launch = launch,
                                         .status = status,
                                         .stores = stores,
                                         .launchPaths = givenOr(std::move(environment.spawnLaunch),
                                                                [&] { return borrowed<ISpawnLaunch>(launch); }),
                                     });
    const std::shared_ptr<IPreviewCentre> preview = givenOr(std::move(environment.preview), [&] {
        return makePreviewCenter(basics, fleet, devices, sandbox.get(), router, startup.launched(), environment.engineRunner);
    });
    const auto tossbin = orAbsent<ITossbinCentre, AbsentTossbinCentre>(std::move(environment.tossbin));
    const auto phoneForwards = std::make_shared<PhoneForwards>(
        PhoneForwards::Deps{.launch = &launch, .devices = &devices, .preview = preview, .tossbin = tossbin});
    const std::shared_ptr<IKnowledgeStores> knowledgeStores =
        givenOr(std::move(environment.knowledgeStores), [&] { return makeKnowledgeStores(basics, stores); });
    // The catch-up, the journal, the search and the phone's lookups are answered here; the
    // other answers keep their stand-ins.
    std::shared_ptr<IAnswerSources> answerSources = givenOr(std::move(environment.answerSources), [&] {
        return std::make_shared<ForwardedAnswerSources>(ForwardedAnswerSources::Owners{
            .sync = std::make_shared<PhoneRequests>(
                PhoneRequests::Deps{.basics = basics, .fleet = fleet, .stores = stores, .devices = devices}),
            // No knowledge context is recorded for workers yet: their snapshots are empty.
            .files = std::make_shared<PhoneFileRequests>(PhoneFileRequests::Deps{
                .clock = basics.clock,
                .workers = fleet.directory(),
                .stores = stores,
                .screenshotFolder = &screenshotFolder,
                .applicationSupport = [support = environment.applicationSupport] { return support; }}),
            .journal = borrowed<IJournalAnswers>(supervisors),
            .search = borrowed<ISessionSearch>(sessions),
            .lookups = phoneForwards,
            // The run actions are the capture outbox service's.
            .runActions = capture.runActions(),
            // The engine start a runtime status request asks for.
            .engines = sandbox.get(),
            .knowledge = knowledgeStores,
            .rest = std::make_shared<AbsentAnswerSources>(),
        });
    });
    wireDeviceAnswers(deviceAnswers,
                      DeviceAnswersNeeds{
                          .status = status,
                          .stores = stores,
                          .sources = std::move(answerSources),
                          .voiceRouter = std::move(environment.voiceRouter),
                          .skillPacks = std::move(environment.skillPacks),
                          .automation = givenOr(std::move(environment.automationHistory),
                                                [&] { return automationCenter; }),
                          // The stop cancels and awaits the tasks that answer on their own.
                          .tasks = startup.launched(),
                      });

    const auto handoffApprovals = std::make_shared<HandoffApprovals>(basics.clock, std::make_shared<HandoffCards>(approvals, &fleet));
    // The terminals of workers on this computer, unless the environment gives an owner.
    const std::shared_ptr<IWorkerTerminals> workerTerminals = givenOr(std::move(environment.workerTerminals), [&] {
        const std::shared_ptr<TerminalService> terminals = wireTerminals(TerminalsNeeds{
            .basics = basics,
            .runtime = *runtime,
            .status = status,
            .fleet = fleet,
            .supervision = supervision,
            .devices = devices,
            .stores = stores,
            .startup = startup,
            .launch = launch,
            .attach = attach,
            .gateways = gateways,
            .sandbox = sandbox,
            .preview = preview,
            .runtimeFacts = runtimeFacts,
            .identity = identity,
            .terminalSignals = terminalSignals,
            .hostEnvironment = environment.hostEnvironment,
            .temporaryFolder = environment.temporaryFolder,
            .engineRunner = environment.engineRunner,
        });
        *slots.terminals = terminals;
        return terminals;
    });
    wireRouter(
        router,
        RouterNeeds{
            .startup = startup,
            .devices = devices,
            .supervisors = supervisors,
            .fleet = fleet,
            .stores = stores,
            .pairing = pairing,
            .runtimeFacts = runtimeFacts,
            .messaging = workerMessaging,
            .automation = automationCentre,
            // A phone's decision reaches the crews' approval waiters after the automation gates.
            .crewWaiters = givenOr(std::move(environment.crewApprovalWaiters),
                                   [&]() -> std::shared_ptr<IApprovalWaiters> {
                                       if (squadService)
                                           return squadService;
                                       return std::make_shared<AbsentApprovalWaiters>(QStringLiteral("crews"));
                                   }),
            .handoffWaiters = givenOr(std::move(environment.handoffApprovalWaiters), [&] { return handoffApprovals; }),
            .approvals = givenOr(std::move(environment.pendingApprovals),
                                 [&] { return borrowed<IPendingApprovals>(approvals); }),
            .supervisorPeers = givenOr(std::move(environment.supervisorPeers),
                                       [&] { return borrowed<ISupervisorPeers>(supervisors); }),
            .sessionCommands = givenOr(std::move(environment.sessionCommands),
                                       [&] { return borrowed<ISessionCommands>(sessions); }),
            .visionPin = givenOr(std::move(environment.visionPinIntake),
                                 [&] {
                                     return std::make_shared<VisionPinIntake>(VisionPinIntake::Deps{
                                         .defaults = defaults,
                                         .setPin = [hub = QPointer<CompanionRuntime>(runtime.get())](
                                                       std::optional<RoutePick> pin) {
                                             if (hub)
                                                 hub->setVisionPin(std::move(pin));
                                         },
                                         .broadcast = [link = QPointer<DeviceLinkService>(&devices)](Payload payload) {
                                             return broadcastThrough(link, std::move(payload));
                                         },
                                     });
                                 }),
            .preview = preview,
            .tossbin = tossbin,
            .tossbinPulls = phoneForwards,
            .capture = givenOr(std::move(environment.capture),
                               [&] {
                                   return std::make_shared<ForwardedCaptureCentre>(
                                       captureIngest, std::make_shared<AbsentCaptureCentre>());
                               }),
            .janitors = givenOr(std::move(environment.sandboxJanitors),
                                [&] { return std::make_shared<SandboxJanitors>(sandbox.get()); }),
            .supervision = givenOr(std::move(environment.workerSupervision),
                                   [&] { return borrowed<IWorkerSupervision>(supervision); }),
            .terminals = workerTerminals,
            .attachments = givenOr(std::move(environment.launchAttachments),
                                   [&] { return borrowed<ILaunchAttachments>(launch); }),
            // The answered and spawn rows reach this runtime's own handlers unless the
            // environment gives others.
            .answers = givenOr(std::move(environment.deviceAnswers),
                               [&] { return borrowed<IDeviceAnswers>(deviceAnswers); }),
            .spawns = givenOr(std::move(environment.spawnRequests),
                              [&] { return borrowed<ISpawnRequests>(spawnRequests); }),
        });
    InboundRouter::Deps& inbound = router.ports();
    *slots.inboundTerminals = inbound.terminals.shared();

    const std::shared_ptr<IRuntimeHosts> runtimeHosts = std::move(environment.runtimeHosts);
    // The outbox scan and the surfaced ledger are the capture outbox service's.
    const std::shared_ptr<IOutboxSurfacing> outboxSurfacing =
        givenOr(std::move(environment.outboxSurfacing), [&] { return borrowed<IOutboxSurfacing>(capture); });
    // One outbox centre for the deletions and the re-rendered documents.
    const auto outboxCenter = orAbsent<IOutboxCenter, AbsentOutboxCenter>(std::move(environment.outboxCenter));
    wireCapture(capture, CaptureNeeds{
                             .fleet = fleet,
                             .stores = stores,
                             .status = status,
                             .identity = identity,
                             .broadcaster = broadcaster,
                             .surfacing = outboxSurfacing,
                             .messaging = messaging,
                             .squads = squads,
                             .outboxCenter = outboxCenter,
                             .restyler = std::move(environment.documentRestyler),
                             .engines = sandbox,
                             // The run actions: the preview centre's containers; no senders are built yet.
                             .preview = preview,
                             .senders = std::move(environment.runActionSenders),
                             .engineRunner = environment.engineRunner,
                         });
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
    const auto startedFolders = std::make_shared<StartedFolders>(givenOr(
        std::move(environment.workerFolderPrep), [&] { return borrowed<IWorkerFolderPrep>(approvals); }));
    wireAttach(attach, AttachNeeds{
                           .fleet = fleet,
                           .stores = stores,
                           .status = status,
                           .launch = launch,
                           .startup = startup,
                           .supervision = supervision,
                           .approvals = givenOr(std::move(environment.approvalIntake),
                                                [&] { return borrowed<IApprovalIntake>(approvals); }),
                           .messaging = workerMessaging,
                           .folders = startedFolders,
                           .sessionFiling = givenOr(std::move(environment.sessionFiling),
                                                    [&] { return std::make_shared<FilingThroughLaunch>(&launch); }),
                           .automation = automation,
                       });

    wireMoves(runtime->moves(), MovesNeeds{
                                    .stores = stores,
                                    .runtimeHosts = runtimeHosts,
                                    .remoteCloud = remoteCloud,
                                    .moveImages = moveImages,
                                    .fleet = fleet,
                                    .messaging = messaging,
                                    .status = status,
                                    .launch = launch,
                                    .defaults = basics.defaults,
                                    .supervision = supervision,
                                    .sandbox = sandbox,
                                });
    // The bridge endpoint, the ingest gateway's address and tokens and the egress tokens from
    // the gateway service; the remote spawns' pending names, boots and tunnel ports are the
    // remote service's.
    const std::shared_ptr<IGateways> launchGateways = givenOr(std::move(environment.gateways), [&] {
        return std::make_shared<ForwardedGateways>(ForwardedGateways::Owners{.bridge = &gateways});
    });
    const std::shared_ptr<IRemoteBoots> remoteBoots = givenOr(std::move(environment.remoteBoots), [&] {
        return std::make_shared<ForwardedRemoteBoots>(sandbox.get(), borrowed<IRemoteBoots>(remoteCloud));
    });
    // The agent switch, over the launch side and the folder preparation of the attach step.
    wireHandoff(handoffService, HandoffNeeds{
                                    .fleet = fleet,
                                    .stores = stores,
                                    .status = status,
                                    .journal = workerJournal,
                                    .approvals = handoffApprovals,
                                    .starts = std::make_shared<HandoffStarts>(HandoffStarts::Deps{
                                        .launch = &launch,
                                        .nativeStarts = &nativeStarts,
                                        .folders = attach.ports().folders.shared(),
                                        .startedFolders = startedFolders,
                                        .vault = launch.ports().vault.shared(),
                                        .connectors = nullptr,
                                    }),
                                });
    const std::shared_ptr<IHandoff> handoff =
        givenOr(std::move(environment.handoff), [&] { return borrowed<IHandoff>(handoffService); });
    wireNativeStarts(nativeStarts, NativeStartsNeeds{
                                       .launch = launch,
                                       .attach = attach,
                                       .status = status,
                                       .fleet = fleet,
                                       .stores = stores,
                                       .gatewayState = gateways,
                                       .gateways = launchGateways,
                                       .remoteBoots = remoteBoots,
                                       .hermes = std::move(environment.hermesHome),
                                       .handoff = handoff,
                                       .startup = startup,
                                       .memory = memoryContext,
                                   });
    wireAutomation(automation,
                   AutomationNeeds{
                       .fleet = fleet,
                       .stores = stores,
                       .launch = launch,
                       .centre = automationCentre,
                       .tasks = startup.launched(),
                       // The host's text recognition of an automation's files.
                       .ocr = givenOr(std::move(environment.hostOCR), [] { return std::make_shared<HostTextRecognition>(); }),
                       .jobs = std::move(environment.automationJobs),
                       .sandbox = givenOr(std::move(environment.sandboxSpawn), [&] { return sandbox; }),
                   });
    QList<std::shared_ptr<IWorkerState>> workerState = std::move(environment.workerState);
    workerState.append(borrowed<IWorkerState>(messaging));
    workerState.append(borrowed<IWorkerState>(capture));
    workerState.append(borrowed<IWorkerState>(handoffService));
    wireSupervision(supervision,
                    SupervisionNeeds{
                        .fleet = fleet,
                        .stores = stores,
                        .tasks = startup.launched(),
                        .usageLedger = usageLedger,
                        .runtimeHosts = runtimeHosts,
                        .launch = launch,
                        .surfacing = outboxSurfacing,
                        .supervisors = supervisedWorkers,
                        .startup = startup,
                        .journal = workerJournal,
                        .terminals = inbound.terminals.shared(),
                        .gateways = gateways,
                        .outbox = outboxCenter,
                        .handoff = handoff,
                        .automation = automationCentre,
                        .removal =
                            SupervisionRemovalNeeds{
                                .approvals = approvals,
                                .status = status,
                                .launch = launch,
                                .tags = gateways,
                                .gateways = launchGateways,
                                .remoteBoots = remoteBoots,
                                .supervisors = supervisors.ports().supervisors.shared(),
                                .preview = preview,
                                .terminals = inbound.terminals.shared(),
                                .surfacing = outboxSurfacing,
                                .outboxListing = givenOr(std::move(environment.outboxListing),
                                                         [&] { return capture.listing(); }),
                                .moves = capabilities.ports().moves.shared(),
                                .remoteWorkers = givenOr(std::move(environment.remoteWorkers),
                                                         [&] { return borrowed<IRemoteWorkers>(remoteCloud); }),
                                .sandbox = sandbox,
                                .workerState = std::move(workerState),
                                .applicationSupport = environment.applicationSupport,
                                .temporaryFolder = environment.temporaryFolder,
                                .runner = environment.engineRunner,
                            },
                    });

    wireLaunchRoads(launch, LaunchRoadsNeeds{
                                .builtInSkills = std::move(environment.builtInSkills),
                                .runtimeFacts = runtimeFacts,
                                .runtimeHosts = runtimeHosts,
                                .remoteSpawn = givenOr(std::move(environment.remoteSpawn),
                                                       [&] { return borrowed<IRemoteSpawn>(remoteCloud); }),
                                .sandboxSpawn = automation.ports().sandbox.shared(),
                                .cloudServers = borrowed<ICloudServers>(remoteCloud),
                                .nativeStarts = nativeStarts,
                                .status = status,
                                .gateways = launchGateways,
                                .terminals = inbound.terminals.shared(),
                                .skillPacks = deviceAnswers.ports().skillPacks.shared(),
                            });

    // The automation centre's broadcast, status line, gates, source credentials, drop zone and
    // notes, the automation runs on registered hosts and the job starter of its runs.
    wireAutomationCentre(AutomationCentreNeeds{
        .basics = basics,
        .runtime = *runtime,
        .centre = automationCenter,
        .automation = automation,
        .devices = devices,
        .approvals = approvals,
        .fleet = fleet,
        .stores = stores,
        .status = status,
        .launch = launch,
        .nativeStarts = nativeStarts,
        .remoteCloud = remoteCloud,
        .startup = startup,
        .pairing = pairing,
        .tossbin = tossbin,
        .notes = std::move(environment.automationNotes),
        .applicationSupport = environment.applicationSupport,
    });

    // A failed action the user started from the window reaches the status line (and the log).
    async::LaunchedTasks& launched = startup.launched();
    launched.setFailureReport([line = QPointer<StatusService>(&status)](const QString& failure) {
        if (line)
            line->setStatusMessage(failure);
    });

    // The workers started on runtime hosts and cloud boxes: what their starts, boots, moves and
    // doors reach of the rest of the hub.
    wireRemote(RemoteNeeds{
        .remoteCloud = remoteCloud,
        .launch = launch,
        .nativeStarts = nativeStarts,
        .fleet = fleet,
        .stores = stores,
        .approvals = approvals,
        .status = status,
        .knowledge = knowledge,
        .supervisors = supervisors,
        .images = runtime->remoteWorkerImages(),
        .launched = launched,
        .defaults = defaults,
        .sandbox = sandbox,
        .runtimeHosts = runtimeHosts,
        .supervisedWorkers = supervisedWorkers,
        .pairing = pairing,
        .skillPacks = deviceAnswers.ports().skillPacks.shared(),
        .memoryContext = memoryContext,
        .openDoorsSeal = openDoorsSeal,
    });

    CaseTaskStarts* const caseStarts = makeCaseTaskStarts(basics, stores, status, devices, runtimeFacts, runtimeHosts,
                                                          taskRun, environment.applicationSupport, fleet, launch,
                                                          launched);
    // Planning a goal through a worker of its case; its booted workers' cases are kept by name.
    const auto planDispatch = std::make_shared<PlanDispatch>(basics.clock);
    wireSandbox(*sandbox, SandboxNeeds{
                              .fleet = fleet,
                              .broadcaster = broadcaster,
                              .status = status,
                              .gateways = gateways,
                              .identity = fleet.ports().identity.shared(),
                              .supervision = supervision,
                              .stores = stores,
                              .launch = launch,
                              .knowledge = knowledge,
                              .knowledgeStores = knowledgeStores,
                              .knowledgeStaging = std::move(environment.knowledgeStaging),
                              .curation = std::move(environment.curationMemory),
                              .approvals = givenOr(std::move(environment.approvalFacts),
                                                   [&] { return borrowed<IApprovalFacts>(approvals); }),
                              .ingestTokens = nativeStarts.ports().gateways.shared(),
                              .spawnPorts = makeSandboxSpawnPorts(basics, launch, nativeStarts, deviceAnswers, stores,
                                                                  squads),
                              .pendingSession = pendingSessionThrough(messaging, caseStarts, planDispatch.get()),
                          });
    wireTasks(TasksNeeds{
        .basics = basics,
        .taskRun = taskRun,
        .commandJobs = commandJobs,
        .planDispatch = planDispatch,
        .workflowImport = workflowImport,
        .planFiles = planFiles,
        .captureIngest = captureIngest,
        .caseStarts = caseStarts,
        .stores = stores,
        .fleet = fleet,
        .sandbox = sandbox,
        .sessions = sessions,
        .messaging = messaging,
        .launch = launch,
        .capture = capture,
        .gateways = gateways,
        .devices = devices,
        .status = status,
        .launched = launched,
        .runtimeFacts = runtimeFacts,
        .runtimeHosts = runtimeHosts,
        .squads = squads,
        .squadService = squadService,
        .tossbin = tossbin,
        .identity = identity,
        .applicationSupport = environment.applicationSupport,
        .macJobRunner = std::move(environment.macJobRunner),
        .workflowFetcher = std::move(environment.workflowFetcher),
        .automationFileReader = std::move(environment.automationFileReader),
        .startup = &startup,
    });
    // An owner the environment gives for the waiting tasks takes the place of the case starts'.
    launch.ports().taskRelease.bind(
        givenOr(std::move(environment.taskRelease), [&] { return borrowed<ITaskRelease>(*caseStarts); }));

    // Session commands: the executor's host and providers, and the jobs on this computer.
    wireSessions(sessions,
                 SessionsNeeds{
                     .stores = stores,
                     .fleet = fleet,
                     .messaging = messaging,
                     .identity = identity,
                     .recovery = givenOr(std::move(environment.recoveryHelpers),
                                         [&] { return borrowed<IRecoveryHelpers>(supervision); }),
                     .heldSessions = givenOr(std::move(environment.heldSessions),
                                             [&] { return borrowed<IHeldSessions>(supervisors); }),
                     .squads = squads,
                     .status = status,
                     .tracker = std::move(tracker),
                     .capabilities = capabilities.shared_from_this(),
                     .macJobs = givenOr(std::move(environment.macJobs),
                                        [&] {
                                            return makeJobsTaskService(basics, environment.applicationSupport, stores,
                                                                       fleet, *commandJobs);
                                        }),
                 });

    // The turn's end: the knowledge fold, the nudge for missing deliverables and the plan's
    // hand-off to its next step.
    wireMessaging(messaging,
                  MessagingNeeds{
                      .stores = stores,
                      .fleet = fleet,
                      .status = status,
                      .broadcaster = broadcaster,
                      .sandbox = sandbox,
                      .tags = givenOr(std::move(environment.tagSessions), [&] { return borrowed<ITagSessions>(gateways); }),
                      .memory = givenOr(std::move(environment.memoryPolicy), [&] { return borrowed<IMemoryPolicy>(sessions); }),
                      .external = std::move(environment.externalWorkers),
                      .squads = squads,
                      .sandboxSpawn = automation.ports().sandbox.shared(),
                      .applicationSupport = environment.applicationSupport,
                  });
    wireKnowledge(knowledge, KnowledgeNeeds{
                                 .stores = stores,
                                 .fleet = fleet,
                                 .memory = memoryContext,
                                 .journal = workerJournal,
                                 .fold = std::move(environment.knowledgeFold),
                                 .knowledgeStores = knowledgeStores,
                                 .broadcaster = broadcaster,
                             });
    supervision.turnEnd().replace(TurnEndSlot::foldKnowledge, std::make_shared<KnowledgeFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::foldFinishedRun, std::make_shared<RunReportFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::autoContinueIfIncomplete, std::make_shared<AutoContinueStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::advancePlan, std::make_shared<PlanAdvanceStep>(&messaging));

    // The bridge gateway, the tagged sessions (their workers filed as attached ones are, and
    // run on this computer), the /tag chat commands, the ingest gateway and the egress proxy.
    wireGateways(gateways, GatewaysNeeds{
                               .basics = basics,
                               .fleet = fleet,
                               .stores = stores,
                               .status = status,
                               .tasks = launched,
                               .bridgeApprovals = approvals,
                               .tagApprovals = approvals,
                               .machineID = startup.identity().machineID,
                               .tagHome = environment.tagHome,
                               .filing = attach.ports().sessionFiling.shared(),
                               .broadcaster = broadcaster,
                               .identity = identity,
                               .sessionCommands = sessions,
                               .memory = sessions,
                               .messaging = workerMessaging,
                               .launch = launch,
                               .sandbox = automation.ports().sandbox.shared(),
                               .recipes = std::move(environment.catalogRecipes),
                               .reattachIndex = fleet.reattachIndex(),
                               .ingest = std::make_shared<IngestGateways>(basics.clock),
                               .egress = std::make_shared<EgressProxies>(),
                               .callbacks = [guard = QPointer<ExternalRegistration>(&registration)] {
                                   return guard ? guard->ingestCallbacks() : IngestCallbacks{};
                               },
                           });

    // Workers behind the ingest gateway register, ask and talk through the registration.
    const auto registrationOwners = std::make_shared<RegistrationThroughRuntime>(RegistrationThroughRuntime::Owners{
        .supervision = &supervision,
        .sandbox = sandbox,
        .remoteBoots = nativeStarts.ports().remoteBoots.shared(),
        .runtimeHosts = runtimeHosts,
        .messaging = &messaging,
        .launch = &launch,
        .preview = preview,
        .terminals = slots.terminals,
        .attach = &attach,
    });
    registrationOwners->setCaseStarts(caseStarts);
    wireRegistration(registration, RegistrationNeeds{
                                       .launch = launch,
                                       .automation = automation,
                                       .stores = stores,
                                       .fleet = fleet,
                                       .status = status,
                                       .owners = registrationOwners,
                                       .approvals = attach.ports().approvals.shared(),
                                       .messaging = attach.ports().messaging.shared(),
                                       .automationCentre = automationCentre,
                                       .tasks = launched,
                                   });

    if (const QStringList unbound = runtime->unboundPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    runtime->followTerminals();
    return runtime;
}

} // namespace quillmar::runtime
