#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/Capture/OutboxCenter.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/CatalogMirrorBinding.h"
#include "QuillmarCompanion/Runtime/Hub/Composition.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupApprovals.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupCapture.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupSessions.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedUpkeep.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedUsageLedger.h"
#include "QuillmarCompanion/Runtime/Hub/PluginInstallerBinding.h"
#include "QuillmarCompanion/Runtime/Hub/SkillPackServiceBinding.h"
#include "QuillmarCompanion/Runtime/Hub/SkillPinLedgerBinding.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"
#include "QuillmarCompanion/Runtime/Support/WiringError.h"
#include "adapters/Gateways/HookGateway.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IExternalWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionRecovery.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Hub/SquadWiring.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalStartupSteps.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/UserDefaults.h"

#include <stdexcept>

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

// The handle of a worker that reports through the ingest gateway; none for any other.
std::shared_ptr<adapters::ExternalWorker> externalHandleOf(FleetService& fleet, const WorkerID& worker)
{
    const std::shared_ptr<IAgentAdapter> adapter = fleet.adapters().value(worker).adapter;
    if (!adapter)
        return nullptr;
    if (auto handle = std::dynamic_pointer_cast<adapters::ExternalWorker>(adapter))
        return handle;
    return std::dynamic_pointer_cast<adapters::ExternalWorker>(adapter->agent());
}

// The workers behind the ingest gateway, prompted through their handles; a worker without one
// is refused.
class ExternalWorkersThroughFleet final : public IExternalWorkers {
public:
    explicit ExternalWorkersThroughFleet(FleetService& fleet) : m_fleet(&fleet) {}

    QCoro::Task<void> sendPrompt(WorkerID worker, QString text) override
    {
        const std::shared_ptr<adapters::ExternalWorker> handle = m_fleet ? externalHandleOf(*m_fleet, worker) : nullptr;
        if (!handle)
            throw std::runtime_error("the worker does not report through the ingest gateway");
        co_await handle->sendPrompt(std::move(text));
    }

private:
    QPointer<FleetService> m_fleet;
};

// The Tossbin centre; its folder lies in Application Support, or in the temporary folder when
// there is none. A file handed to a worker behind the ingest gateway is announced to it as a
// chat turn, so that its reply is the conversation's.
std::shared_ptr<TossbinCenter> makeTossbin(const ServiceBasics& basics, FleetService& fleet, StatusService& status,
                                           MessagingService& messaging, const Environment& environment)
{
    const QPointer<FleetService> fleetGuard(&fleet);
    const QPointer<StatusService> statusGuard(&status);
    const QPointer<MessagingService> messagingGuard(&messaging);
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
        .externalInbox = [fleetGuard](const WorkerID& worker) -> std::optional<QString> {
            if (!fleetGuard || !externalHandleOf(*fleetGuard, worker))
                return std::nullopt;
            const QString inbox = fleetGuard->directory().inboxByID().value(worker);
            return inbox.isEmpty() ? std::nullopt : std::optional(inbox);
        },
        .promptExternal = [messagingGuard](WorkerID worker, QString text) -> QCoro::Task<void> {
            // Held here: nothing of the closure is read once the prompt is on its way.
            const QPointer<MessagingService> messaging = messagingGuard;
            if (!messaging)
                co_return;
            try {
                co_await messaging->promptExternalWorkerExpectingChat(std::move(text), worker);
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << "tossbin: the prompt to" << worker.description()
                                               << "was not sent:" << error.what();
            }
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
    // The catalog mirror the stores make on first use answers every catalog port.
    environment.catalogMirrors = givenOr(std::move(environment.catalogMirrors),
                                         [&] { return std::make_shared<CatalogMirrorFactory>(basics.clock); });
    {
        const auto catalogPorts = std::make_shared<StoresCatalogPorts>(
            [stores = QPointer<RuntimeStores>(services.stores.get())]() -> std::shared_ptr<ICatalogMirror> {
                return stores ? stores->catalog() : nullptr;
            });
        environment.catalogJobs = givenOr(std::move(environment.catalogJobs), [&] { return catalogPorts; });
        environment.catalogRecipes = givenOr(std::move(environment.catalogRecipes), [&] { return catalogPorts; });
        environment.automationJobs = givenOr(std::move(environment.automationJobs), [&] { return catalogPorts; });
    }
    // The conversations per worker; the session service: recovery after a restart.
    services.messaging = std::make_unique<MessagingService>(MessagingService::Deps{.basics = basics});
    // What session commands and crews ask of the runtime.
    services.capabilities = std::make_shared<CapabilityHost>(CapabilityHost::Deps{.basics = basics});
    services.sessions = std::make_unique<SessionService>(
        SessionService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    // When each paired device was last heard from; where its messages go.
    services.supervisors = std::make_unique<SupervisorService>(SupervisorService::Deps{.basics = basics});
    services.router = std::make_unique<InboundRouter>(InboundRouter::Deps{.basics = basics});
    // The case outbox documents and the install check report; the start-up's rebuild of the
    // surfaced ledger and rescan of owned outboxes reach it, its workspace steps the sessions.
    services.capture = std::make_unique<CaptureOutboxService>(
        CaptureOutboxService::Deps{.basics = basics, .applicationSupport = environment.applicationSupport});
    owners.sessions = givenOr(std::move(owners.sessions), [&] {
        return std::make_shared<ForwardedStartupSessions>(ForwardedStartupSessions::Owners{
            .outbox = services.capture.get(), .sweeper = services.sessions.get()});
    });
    // The skill-pack centre with the runtime packs' health checks, kept in
    // "Quillmar/PackHealth/health.json" under Application Support, the skill-pack service
    // that imports packs with git, the pin ledger in "SkillPacks/skill-pins.json" and the
    // plugin installer on it; its status lines are the runtime's. Unless the environment gives a
    // centre of its own, it answers the phones and the settings card; it is always the
    // automation runs' pack gate.
    const auto skillPackCenter = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
        .packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner::live(),
            .clock = basics.clock,
            .storeURL = PackHealthService::storeURLUnder(environment.applicationSupport),
        }),
        .factories = {.service = liveSkillPackServiceFactory(basics.clock),
                      .pins = skillPinLedgerFactory(basics.clock),
                      .installer = pluginInstallerFactory()},
        .onStatus = [statusGuard = QPointer<StatusService>(services.status.get())](const QString& line) {
            if (statusGuard)
                statusGuard->setStatusMessage(line);
        },
    });
    environment.skillPacks = givenOr(std::move(environment.skillPacks), [&] { return skillPackCenter; });
    // The usage ledger, unless the environment gives one: step 10 creates its book, the
    // catalog's models price its rollups.
    std::shared_ptr<ForwardedUsageLedger> usageLedger;
    if (!environment.usageLedger) {
        usageLedger = std::make_shared<ForwardedUsageLedger>(
            [storesGuard = QPointer<RuntimeStores>(services.stores.get())]() -> std::shared_ptr<ICatalogMirror> {
                return storesGuard ? storesGuard->catalog() : nullptr;
            });
    }
    // Browser capture at start-up is the capture service's switch, skill packs and the pack
    // health engine the centre's, the usage ledger's book the runtime's ledger.
    services.capture->ports().captureIngressOptions.budget = gateways::HookGateway::processBudget();
    owners.capture = givenOr(std::move(owners.capture), [&] {
        return std::make_shared<ForwardedStartupCapture>(
            ForwardedStartupCapture::Owners{.capture = services.capture.get(),
                                            .defaults = &basics.defaults,
                                            .skillPacks = skillPackCenter,
                                            .usageLedger = usageLedger});
    });
    // The start-up, over the services it drives.
    environment.startup.applicationSupport = environment.applicationSupport;
    owners.recovery = givenOr(std::move(owners.recovery),
                              [&] { return std::make_shared<RecoveryThroughSessions>(services.sessions.get()); });
    owners.agents = givenOr(std::move(owners.agents),
                            [&] { return std::make_shared<AgentProgramDiscovery>(environment.applicationSupport); });
    // The gateways' state and the tagged sessions: step 36 starts the MCP bridge approval
    // gateway, the ingest gateway and the egress proxy, and ends with the tag gateway's start;
    // one of the upkeep loops is the tagged sessions' idle sweep.
    services.gateways = std::make_unique<GatewayService>();
    // The automation centre; the start-up's last step configures it.
    const auto automationCenter = std::make_shared<AutomationCenter>(
        AutomationCenter::Deps{
            .clock = basics.clock, .applicationSupport = environment.applicationSupport, .defaults = &basics.defaults});
    owners.automation = givenOr(std::move(owners.automation), [&] { return automationCenter; });
    // 12. The approvals left pending and 28. the policy's version and file; 36. the gateways.
    owners.approvals = givenOr(std::move(owners.approvals), [&] {
        return std::make_shared<ForwardedStartupApprovals>(
            ForwardedStartupApprovals::Owners{.policy = services.approvals.get(),
                                              .bridge = services.gateways.get(),
                                              .tags = services.gateways.get(),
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
        return std::make_shared<SandboxStartupSteps>(sandbox.get());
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
                                    .tagIdle = services.gateways.get()});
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
        return std::make_shared<TerminalStartupSteps>(terminalSignals, slots.terminals);
    });
    // The task runs and the schedule loop; what they reach is bound once the services exist.
    const auto taskRun = std::make_shared<TaskRunDispatch>(basics.clock);
    owners.tasks = givenOr(std::move(owners.tasks), [&] { return taskRun; });
    // 13. The voice router: the messaging service makes it over the registry.
    owners.messaging =
        givenOr(std::move(owners.messaging), [&] { return borrowed<IStartupMessaging>(*services.messaging); });
    // The launch asks the start-up's dispatch whether an agent is installed.
    const std::shared_ptr<IAgentDiscovery> agentDiscovery = owners.agents;
    services.startup = std::make_unique<StartupService>(StartupService::Deps{
        .basics = basics,
        .status = *services.status,
        .devices = *services.devices,
        .fleet = *services.fleet,
        .eventIntake = [fleet = QPointer<FleetService>(services.fleet.get())](registry::EventBus& bus) {
            return runEventIntake(bus, fleet);
        },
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
        .skillPackCenter = skillPackCenter,
        .usageLedger = usageLedger,
    };
}

} // namespace


QString Environment::defaultCatalogEndpointSetting()
{
    return QString::fromUtf8(QUILLMAR_DEFAULT_CATALOG_ENDPOINT);
}

Composition::Composition(Environment& given)
    : environment(given)
    , basics(given.basics)
    , defaults(basics.defaults)
    , built(buildServices(given))
    , services(built.services)
    , automationCenter(built.automationCenter)
    , sandbox(built.sandbox)
    , openDoorsSeal(built.openDoorsSeal)
    , slots(built.slots)
    , terminalSignals(built.terminalSignals)
    , taskRun(built.taskRun)
    , agentDiscovery(built.agentDiscovery)
    , planFiles(built.planFiles)
    , squadService(built.squadService)
    , skillPackCenter(built.skillPackCenter)
    , status(*services.status)
    , devices(*services.devices)
    , stores(*services.stores)
    , fleet(*services.fleet)
    , approvals(*services.approvals)
    , sessions(*services.sessions)
    , messaging(*services.messaging)
    , capabilities(*services.capabilities)
    , supervisors(*services.supervisors)
    , router(*services.router)
    , startup(*services.startup)
    , launch(*services.launch)
    , spawnRequests(*services.spawnRequests)
    , deviceAnswers(*services.deviceAnswers)
    , supervision(*services.supervision)
    , attach(*services.attach)
    , gateways(*services.gateways)
    , nativeStarts(*services.nativeStarts)
    , knowledge(*services.knowledge)
    , automation(*services.automation)
    , capture(*services.capture)
    , remoteCloud(*services.remoteCloud)
    , handoffService(*services.handoff)
    , registration(*services.externalRegistration)
    , inbound(router.ports())
    , launched(startup.launched())
{
}

// The owners the runtime holds beside its services, then the runtime itself.
void Composition::makeRuntime()
{
    // The workers behind the ingest gateway as the messages reach them, unless the environment
    // gives its own.
    if (!environment.externalWorkers)
        environment.externalWorkers = std::make_shared<ExternalWorkersThroughFleet>(fleet);
    // The Tossbin centre, unless the environment gives one of its own.
    if (!environment.tossbin) {
        services.tossbin = makeTossbin(basics, fleet, status, messaging, environment);
        environment.tossbin = services.tossbin;
    }
    // 23. The runtime itself, observed through its signals.
    services.sandbox = sandbox;
    // One outbox centre for the panel, the deletions and the re-rendered documents.
    outboxCenter = givenOr(std::move(environment.outboxCenter),
                           [&] { return std::make_shared<OutboxCenter>(environment.applicationSupport); });
    services.outbox = outboxCenter;
    services.remoteImages = givenOr(std::move(environment.remoteImages),
                                    [] { return std::make_shared<RemoteImageProvisioning>(); });
    services.remoteWorkerImages = makeRemoteWorkerImages(basics, sandbox, status, stores, environment.catalogRecipes,
                                                         services.remoteImages);
    // The move preflight asks the images' readiness on a host, held weakly.
    moveImages = services.remoteWorkerImages;
    // Browser captures filed into cases; the runtime owns the ingest, the capture owners below
    // hold it weakly.
    captureIngest = std::make_shared<CaptureIngest>();
    services.captureIngest = captureIngest;
    services.supervisorHosts = std::make_shared<SupervisorHostCenter>();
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
    runtime = std::make_unique<CompanionRuntime>(std::move(services));
}

std::unique_ptr<CompanionRuntime> Composition::finish()
{
    QStringList unbound = runtime->unboundPorts();
    unbound += runtime->supervision().turnEnd().emptySlots();
    if (!unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));
    runtime->followTerminals();
    runtime->fleet().watchSessionStore();
    return std::move(runtime);
}

// The construction phase, then each service's wiring in the order that matters: a step reads
// only what earlier steps made, the start-up's worker directory is bound before the attach step,
// and the turn's end is assembled once every owner of its steps exists.
std::unique_ptr<CompanionRuntime> composeRuntime(Environment&& given)
{
    Environment environment = std::move(given);
    // What only the program can give is refused missing before anything is built.
    QStringList missing;
    if (!environment.pairing)
        missing.append(QStringLiteral("Environment.pairing"));
    if (!environment.startup.owners.devices)
        missing.append(QStringLiteral("StartupOwners.devices"));
    if (!environment.credentialVault)
        missing.append(QStringLiteral("Environment.credentialVault"));
    if (environment.squads && !environment.crewApprovalWaiters)
        missing.append(QStringLiteral("Environment.crewApprovalWaiters"));
    if (!missing.isEmpty())
        throw WiringError::unbound(missing.join(u", "));
    Composition hub(environment);
    hub.makeRuntime();
    hub.composeSharedPorts();
    hub.composeDevicesAndFleet();
    hub.composeApprovals();
    hub.composeSupervisorsAndCapabilities();
    hub.composeLaunchAndAnswers();
    hub.composeTerminalsAndRouter();
    hub.composeCapture();
    hub.composeAttach();
    hub.composeMovesAndStarts();
    hub.composeSupervision();
    hub.composeAutomationAndRemote();
    hub.composeTasks();
    hub.composeSessionsAndKnowledge();
    hub.composeTurnEndChain();
    hub.composeGatewaysAndRegistration();
    return hub.finish();
}

} // namespace quillmar::runtime
