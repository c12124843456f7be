/*
 * Joins services that already exist by handing each one the others it calls, filling gaps in the
 * environment with the runtime's own parts. The results of one step feed the next: the attach step
 * makes the started folders, the moves step settles the gateways, remote boots and hand-off,
 * supervision binds the sandbox spawn, and the task step makes the case starts that registration
 * takes. The methods therefore need to run in that order, with the turn-end chain after the
 * automation is wired. Environment parts are mostly moved out, so a part can be used only once
 * unless an earlier step copies it. Callbacks that may run late hold QPointers and answer with
 * nothing once their service is gone.
 */
#include "QuillmarCompanion/Runtime/Hub/Composition.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationWiring.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureTurnEndSteps.h"
#include "QuillmarCompanion/Runtime/Capture/InstallEvalRunner.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffWiring.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationCentreWiring.h"
#include "QuillmarCompanion/Runtime/Hub/EgressProxies.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedGateways.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Hub/IngestGateways.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeCurationService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeWiring.h"
#include "QuillmarCompanion/Runtime/Knowledge/WorkerJournals.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingWiring.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionsWiring.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"
#include "adapters/Gateways/HookGateway.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewaysWiring.h"
#include "QuillmarCompanion/Runtime/Gateways/SpeechTranscription.h"
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchWiring.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/ShippedSkills.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingTurnEndSteps.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Hub/RegistrationOwners.h"
#include "QuillmarCompanion/Runtime/Hub/RegistrationWiring.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteWiring.h"
#include "QuillmarCompanion/Runtime/Launch/BootWatchdogs.h"
#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Hub/HandoffStarts.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxWiring.h"
#include "QuillmarCompanion/Runtime/Squads/SquadTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionWiring.h"
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"
#include "QuillmarCompanion/Runtime/Hub/SupervisorPorts.h"
#include "QuillmarCompanion/Runtime/Hub/TaskWiring.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "QuillmarCore/Documents/HostOCRRunner.h"
#include "QuillmarCompanion/Runtime/Support/ConnectedServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace quillmar::runtime {

namespace {

// A worker being attached is filed into its session by the launch notes' owner; the worker
// comes back unchanged once the launch service is gone.
class FilingThroughLaunch final : public IWorkerSessionFiling {
public:
    // The pointer may be null, and is kept as a QPointer so that it turns null when the launch
    // service is destroyed. Both methods test it before use.
    explicit FilingThroughLaunch(LaunchService* launch) : m_launch(launch) {}

    QCoro::Task<Worker> fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                              std::optional<QString> fallbackTitle) override
    {
        // The worker is a by-value parameter and so lives in this coroutine's frame until the wait
        // is over. The same object is passed to the launch service and then returned, and m_launch
        // is not read again after the wait, so the service may go away in between.
        if (m_launch)
            co_await m_launch->fileWorkerIntoSession(worker, std::move(name), std::move(fallbackTitle));
        co_return worker;
    }

    void settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing) override
    {
        // With the launch service gone there are no launch notes left to settle, and the outcome
        // of the start is dropped without a message.
        if (m_launch)
            m_launch->settleStart(filed, failure, programMissing);
    }

private:
    QPointer<LaunchService> m_launch;
};

QCoro::Task<void> syncThrough(QPointer<FleetService> fleet)
{
    // The guard is passed by value, so the task has its own copy and does not depend on the
    // caller's. If the fleet service is already destroyed, the task completes without doing
    // anything.
    if (fleet)
        co_await fleet->syncRegistry(true);
}

// The host's text recognition: Tesseract on a thread of its own, started at the first
// automation that brings a PDF or an image.
class HostTextRecognition final : public IHostOCR {
public:
    QCoro::Task<void> recognizeFiles(QString folder, QStringList names, async::CancellationToken stop) override
    {
        // The arguments are taken by value and moved on, so nothing here refers to the caller's
        // strings while the recognition runs. The runner is a member: calls on the same object
        // share it, and the object has to stay alive while a call is in progress.
        co_await m_runner.recognizeFiles(std::move(folder), std::move(names), std::move(stop));
    }

private:
    documents::HostOCRRunner m_runner;
};

// The task service keeps the jobs on this computer; the session service holds it, the command
// jobs reach it.
std::shared_ptr<IMacJobs> makeJobsTaskService(const ServiceBasics& basics, const QString& applicationSupport,
                                              RuntimeStores& stores, FleetService& fleet, CommandJobs& commandJobs)
{
    // The clock is kept as a pointer, so it has to outlive the task service. The stores and the
    // fleet are bound before the service is handed to anyone.
    auto jobs = std::make_shared<TaskService>(
        TaskService::Deps{.applicationSupport = applicationSupport, .clock = &basics.clock});
    jobs->ports().stores.bind(stores);
    jobs->ports().fleet.bind(fleet);
    // The command jobs get a plain pointer that keeps nothing alive. The shared pointer returned
    // below is the owner, so whoever receives it must hold it for as long as the command jobs can
    // still run.
    commandJobs.ports().macJobs = jobs.get();
    return jobs;
}

// The sandboxed spawn's environment and launch notes, and its boot watchdog.
std::shared_ptr<SandboxSpawnPorts> makeSandboxSpawnPorts(const ServiceBasics& basics, LaunchService& launch,
                                                         NativeStarts& nativeStarts, DeviceAnswers& deviceAnswers,
                                                         RuntimeStores& stores, std::shared_ptr<ISquads> squads)
{
    // The ports of the launch service, the native starts and the device answers are read while
    // this object is filled. They have to be wired before this call, which is why the task step
    // comes after the steps that wire the native starts and the launch roads.
    auto spawnPorts = std::make_shared<SandboxSpawnPorts>();
    spawnPorts->environment.launch = &launch;
    spawnPorts->environment.vault = launch.ports().vault.shared();
    spawnPorts->environment.gateways = nativeStarts.ports().gateways.shared();
    spawnPorts->environment.hermes = nativeStarts.ports().hermes.shared();
    spawnPorts->environment.hermesProfilesDirectory = stores.hermesProfilesDirectory();
    spawnPorts->environment.skillPacks = deviceAnswers.ports().skillPacks.shared();
    spawnPorts->environment.connectors = std::make_shared<ConnectedServers>(basics.defaults);
    spawnPorts->environment.clock = &basics.clock;
    // The endpoint addresses are loaded from the defaults once, at composition. A setting changed
    // later does not reach this copy.
    spawnPorts->environment.endpointURLs = sandbox::SandboxCredentials::EndpointURLs::load(basics.defaults);
    // The catalog is a function and not a pointer, so the stores are asked each time it is called
    // and no mirror has to exist yet while the hub is composed. Once the stores are destroyed it
    // gives null, and the caller has to accept that.
    spawnPorts->catalog = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
        return storesGuard ? storesGuard->catalog() : nullptr;
    };
    spawnPorts->squads = std::move(squads);
    // The watchdog is built over the native starts, so a sandboxed boot is watched through the
    // same service that handles the starts on this computer.
    spawnPorts->bootWatch = std::make_shared<BootWatchdogs>(nativeStarts);
    return spawnPorts;
}

// The session a launcher left for a box's name: a plan step's, else a case task's, else a
// planning boot's.
std::function<std::optional<WorkSessionID>(const QString&)>
pendingSessionThrough(MessagingService& messaging, CaseTaskStarts* caseStarts, PlanDispatch* planDispatch)
{
    // The three services are asked in a fixed order and the first hit wins: if both a plan step
    // and a case task left a session for the same name, the plan step's is returned. The guards
    // let the function outlive the services, and a missing one is skipped. Looking up removes
    // nothing, so the launcher that left an entry has to clear it.
    return [messagingGuard = QPointer<MessagingService>(&messaging), startsGuard = QPointer<CaseTaskStarts>(caseStarts),
            planningGuard = QPointer<PlanDispatch>(planDispatch)](const QString& name) -> std::optional<WorkSessionID> {
        if (messagingGuard) {
            // The iterator is compared with the end obtained from a second call, so both calls
            // have to give the same hash. An accessor that returned a copy would make this
            // comparison invalid.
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
            // Planning hints are keyed by the slug of the name, while the two lookups above use
            // the name as it was given. Searching here with the raw name would miss a hint
            // whenever the slug differs from it.
            const QHash<QString, WorkSessionID>& hints = planningGuard->pendingSessionHintByName();
            if (const auto found = hints.constFind(Worker::nameSlug(name)); found != hints.cend())
                return *found;
        }
        // No launcher left a session for this name; the caller gets no value rather than an empty
        // id.
        return std::nullopt;
    };
}

// A case task's worker: its start in flight is what the registration of the worker takes,
// before the task-run dispatch runs the waiting tasks on it. The launch service owns it.
CaseTaskStarts* makeCaseTaskStarts(const ServiceBasics& basics, RuntimeStores& stores, StatusService& status,
                                   DeviceLinkService& devices, std::shared_ptr<ICatalogRecipes> recipes,
                                   std::shared_ptr<IRuntimeFacts> facts,
                                   std::shared_ptr<IRuntimeHosts> hosts, std::shared_ptr<TaskRunDispatch> dispatch,
                                   const QString& applicationSupport, FleetService& fleet, LaunchService& launch,
                                   async::LaunchedTasks& launched)
{
    // The launch service is passed as the QObject parent and deletes this object with itself, so
    // the returned pointer is for use only and must not be deleted or put into an owning pointer.
    // The remote spawn, sandbox spawn and built-in skills are taken from the launch ports at this
    // moment, so the launch roads must be wired first.
    return new CaseTaskStarts(
        CaseTaskStarts::Deps{
            .basics = basics,
            .stores = stores,
            .status = status,
            .jobs = devices.ports().catalogJobs.shared(),
            .recipes = std::move(recipes),
            .facts = std::move(facts),
            .hosts = std::move(hosts),
            .remote = launch.ports().remoteSpawn,
            .sandbox = launch.ports().sandboxSpawn,
            .builtInSkills = launch.ports().builtInSkills,
            .dispatch = std::move(dispatch),
            .applicationSupport = applicationSupport,
            .syncRegistry =
                [fleetGuard = QPointer<FleetService>(&fleet), tasks = QPointer<async::LaunchedTasks>(&launched)] {
                    // Both guards are needed: the fleet does the sync, and the launched tasks hold
                    // it while it runs. If either is gone, the request is dropped.
                    if (fleetGuard && tasks)
                        tasks->launch(QStringLiteral("registry sync"), syncThrough(fleetGuard));
                },
            .launch =
                [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name, QCoro::Task<void> task) {
                    // Work goes through the hub's launched tasks, so it runs under their token and
                    // a failure reaches the report set on them. After they are destroyed a new
                    // task is not taken on.
                    if (tasks)
                        tasks->launch(std::move(name), std::move(task));
                },
            .stop = launched.token(),
        },
        &launch);
}

} // namespace

// The attach step, once the start-up reaches the supervision service's workers.
void Composition::composeAttach()
{
    startup.ports().workers.bind(supervision);
    // Made before the attach step is wired, because the same object goes to it and, in the next
    // method, to the hand-off's starts. Both then work with one set of started folders. The
    // environment's folder preparation is used when there is one, else the approval service does
    // that work.
    startedFolders =
        std::make_shared<StartedFolders>(givenOrBorrowed(std::move(environment.workerFolderPrep), approvals));
    // The filing falls back to the small adapter above, which goes through the launch service.
    // Later steps read the filing, approvals and messaging back from the attach ports, so a part
    // given by the environment holds for tagged sessions and registered workers as well.
    wireAttach(attach, AttachNeeds{
                           .fleet = fleet,
                           .stores = stores,
                           .status = status,
                           .launch = launch,
                           .startup = startup,
                           .supervision = supervision,
                           .approvals = givenOrBorrowed(std::move(environment.approvalIntake), approvals),
                           .messaging = workerMessaging,
                           .folders = startedFolders,
                           .sessionFiling = givenOr(std::move(environment.sessionFiling),
                                                    [&] { return std::make_shared<FilingThroughLaunch>(&launch); }),
                           .automation = automation,
                       });
}

// The case moves, the agent switch and the native starts.
void Composition::composeMovesAndStarts()
{
    // The moves take the services by reference, before the gateways and the hand-off below are
    // settled; nothing made later in this method is handed to them.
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
    launchGateways = givenOr(std::move(environment.gateways), [&] {
        // One gateway object is kept in launchGateways and shared by the native starts, the worker
        // removal and the launch roads. Making a second one for any of them would split the owners
        // that those three rely on being the same.
        return std::make_shared<ForwardedGateways>(ForwardedGateways::Owners{.bridge = &gateways});
    });
    remoteBoots = givenOr(std::move(environment.remoteBoots), [&] {
        // The boots are forwarded to two places, the sandbox and the remote cloud service. The
        // sandbox is passed as a plain pointer, so it has to live as long as this object is used.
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
                                        .connectors = std::make_shared<ConnectedServers>(basics.defaults),
                                    }),
                                });
    // Settled after the hand-off service is wired and before the native starts, which take it
    // next; the supervision step takes the same value. The hand-off's starts built above read the
    // attach step's folders, so composeAttach has to have run.
    handoff = givenOrBorrowed(std::move(environment.handoff), handoffService);
    // The hub's gateway service goes in twice under different roles: as the gateway state
    // directly, and behind launchGateways, which may be the environment's own. The two need not be
    // the same object, so do not replace one with the other.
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
}

// The automations, the event pumps and worker removal, and the launch's roads to its starts.
void Composition::composeSupervision()
{
    // The choice between a given sandbox spawn and the hub's sandbox is made once, here. Later
    // steps read it back through automation.ports().sandbox instead of using the sandbox directly,
    // so launch, messaging, gateways and install evals follow the same choice. Wiring the
    // automation therefore has to come before those steps. The factory for the text recognition
    // runs only when the environment brings none.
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
    // The owners of per-worker state that the removal of a worker has to reach. Those given by the
    // environment stay in front and three services are added behind them, so two given owners make
    // a list of five. A new service that keeps state by worker belongs in this list, or its state
    // is not reached when the worker is removed.
    QList<std::shared_ptr<IWorkerState>> workerState = std::move(environment.workerState);
    workerState.append(borrowed<IWorkerState>(messaging));
    workerState.append(borrowed<IWorkerState>(capture));
    workerState.append(borrowed<IWorkerState>(handoffService));
    // The gateways, remote boots and hand-off were settled by the moves step and would still be
    // unset if this ran first. The removal part gets its own set of needs, and the list built
    // above is moved into it, so it is empty or unspecified afterwards.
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
                                .remoteWorkers = givenOrBorrowed(std::move(environment.remoteWorkers), remoteCloud),
                                .sandbox = sandbox,
                                .workerState = std::move(workerState),
                                .applicationSupport = environment.applicationSupport,
                                .temporaryFolder = environment.temporaryFolder,
                                .runner = environment.engineRunner,
                            },
                    });

    // Comes after the automation is wired, since the sandbox spawn is read from the automation's
    // port. The case task starts later copy the spawns and the built-in skills out of the launch
    // ports, so this has to be done before composeTasks.
    wireLaunchRoads(launch, LaunchRoadsNeeds{
                                .builtInSkills = givenOr(std::move(environment.builtInSkills),
                                                         [] { return std::make_shared<ShippedSkills>(); }),
                                .runtimeFacts = runtimeFacts,
                                .runtimeHosts = runtimeHosts,
                                .remoteSpawn = givenOrBorrowed(std::move(environment.remoteSpawn), remoteCloud),
                                .sandboxSpawn = automation.ports().sandbox.shared(),
                                .cloudServers = borrowed<ICloudServers>(remoteCloud),
                                .nativeStarts = nativeStarts,
                                .status = status,
                                .gateways = launchGateways,
                                .terminals = inbound.terminals.shared(),
                                .skillPacks = deviceAnswers.ports().skillPacks.shared(),
                                .installEvals = installEvals,
                            });
}

// The automation centre, the launched tasks' failure report and the remote workers.
void Composition::composeAutomationAndRemote()
{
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
        .sessions = sessions,
        .pairing = pairing,
        .tossbin = tossbin,
        .skillPacks = skillPackCenter,
        .notes = givenOr(std::move(environment.automationNotes),
                         [&] { return std::shared_ptr<IAutomationNotes>(journals); }),
        .applicationSupport = environment.applicationSupport,
    });

    // A failed action the user started from the window reaches the status line (and the log).
    launched.setFailureReport([line = QPointer<StatusService>(&status)](const QString& failure) {
        // A task can fail while the hub is being torn down; if the status line is already gone,
        // the message is not shown.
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
}

// The sandboxes, the task runs, the plans and the case task starts.
void Composition::composeTasks()
{
    // The catalog recipes are copied here and not moved, because the gateways step still needs
    // them and moves them out at the end. That step must stay behind this one, or the case starts
    // would get none. The sandbox, the tasks and the registration below all use this one object.
    caseStarts = makeCaseTaskStarts(basics, stores, status, devices, environment.catalogRecipes, runtimeFacts,
                                    runtimeHosts, taskRun, environment.applicationSupport, fleet, launch, launched);
    // Planning a goal through a worker of its case; its booted workers' cases are kept by name.
    planDispatch = std::make_shared<PlanDispatch>(basics.clock);
    // The plan dispatch is the receiver, so the connection ends by itself when either side is
    // destroyed. A filed worker has its session, so the hint kept for it is dropped; left in
    // place, it could be found again by the lookup by name that the sandbox uses.
    QObject::connect(&launch, &LaunchService::workerFiled, planDispatch.get(), &PlanDispatch::dropSessionHint);
    // The case starts and the plan dispatch have to exist by now: the pending-session lookup takes
    // guards on both while this argument is built. With null pointers it would compile and run,
    // but would skip those two sources for good.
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
                              .curation = givenOr(std::move(environment.curationMemory),
                                                  [&] {
                                                      // The curation memory is reached through the stores
                                                      // at each call instead of being fetched now, so
                                                      // composing the hub does not ask the stores for it.
                                                      // A destroyed store gives null.
                                                      const QPointer<RuntimeStores> storesGuard(&stores);
                                                      return std::make_shared<CurationMemoryOf>(
                                                          [storesGuard]() -> std::shared_ptr<IKnowledgeCuration> {
                                                              return storesGuard ? storesGuard->knowledgeCuration()
                                                                                 : nullptr;
                                                          });
                                                  }),
                              .approvals = givenOrBorrowed(std::move(environment.approvalFacts), approvals),
                              .ingestTokens = nativeStarts.ports().gateways.shared(),
                              .spawnPorts = makeSandboxSpawnPorts(basics, launch, nativeStarts, deviceAnswers, stores,
                                                                  squads),
                              .pendingSession = pendingSessionThrough(messaging, caseStarts, planDispatch.get()),
                          });
    // The case starts, the plan dispatch and the sandbox are passed as made and wired above, so
    // this comes last of the three. The environment's job runner, workflow fetcher and file reader
    // are moved out here and cannot be read by a later step.
    wireTasks(TasksNeeds{
        .basics = basics,
        .taskRun = taskRun,
        .commandJobs = commandJobs,
        .planDispatch = planDispatch,
        .workflowImport = workflowImport,
        .planFiles = planFiles,
        .captureIngest = captureIngest,
        .caseStarts = caseStarts,
        .nativeStarts = &nativeStarts,
        .remoteCloud = &runtime->remoteCloud(),
        .moveLanding = [moves = QPointer<MoveService>(&runtime->moves())]() -> std::shared_ptr<IMoveLanding> {
            // The landing is read when a task asks for it and not at composition, so one that is
            // bound to the moves later is still found. It is null when the move service is gone or
            // nothing has been bound.
            return moves ? moves->ports().landing : nullptr;
        },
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
        givenOrBorrowed(std::move(environment.taskRelease), *caseStarts));
}

// The session commands, the conversations and the knowledge service.
void Composition::composeSessionsAndKnowledge()
{
    // Session commands: the executor's host and providers, and the jobs on this computer.
    wireSessions(sessions,
                 SessionsNeeds{
                     .stores = stores,
                     .fleet = fleet,
                     .messaging = messaging,
                     .identity = identity,
                     .recovery = givenOrBorrowed(std::move(environment.recoveryHelpers), supervision),
                     .heldSessions = givenOrBorrowed(std::move(environment.heldSessions), supervisors),
                     .squads = squads,
                     .status = status,
                     .tracker = std::move(tracker),
                     .capabilities = capabilities.shared_from_this(),
                     .macJobs = givenOr(std::move(environment.macJobs),
                                        [&] {
                                            // Runs only when the environment brings no jobs of its
                                            // own. The session service receives the owning
                                            // pointer, which keeps the task service alive for the
                                            // plain pointer set in the command jobs.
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
                      .tags = givenOrBorrowed(std::move(environment.tagSessions), gateways),
                      .memory = givenOrBorrowed(std::move(environment.memoryPolicy), sessions),
                      .external = std::move(environment.externalWorkers),
                      .squads = squads,
                      .sandboxSpawn = automation.ports().sandbox.shared(),
                      .applicationSupport = environment.applicationSupport,
                  });
    // The knowledge stores are the same object the sandbox was given, and the memory context is
    // shared with the native starts and the remote workers. A fold and a worker's start therefore
    // work on the same data. The messaging service stands in directly for moving messages, with no
    // replacement from the environment.
    wireKnowledge(knowledge, KnowledgeNeeds{
                                 .stores = stores,
                                 .fleet = fleet,
                                 .memory = memoryContext,
                                 .journal = workerJournal,
                                 .fold = std::move(environment.knowledgeFold),
                                 .knowledgeStores = knowledgeStores,
                                 .broadcaster = broadcaster,
                                 .portability = borrowed<IMessagePortability>(messaging),
                             });
}

// The end-of-turn chain: each slot gets the step of the owner built for it.
void Composition::composeTurnEndChain()
{
    // A step is placed by the slot named in the call, not by its position in this list, so moving
    // these lines does not move a step to another slot. Replacing the same slot twice would leave
    // the first step unused.
    supervision.turnEnd().replace(TurnEndSlot::surfaceOutbox, std::make_shared<OutboxScanStep>(outboxSurfacing));
    // The step takes the hand-off service itself and not the handoff port, so a hand-off given by
    // the environment does not change what this slot calls. The pointer is plain, like those of
    // the other services below, and these services have to outlive the chain.
    supervision.turnEnd().replace(TurnEndSlot::considerAutoHandoff, std::make_shared<HandoffTurnEndStep>(&handoffService));
    supervision.turnEnd().replace(TurnEndSlot::copyDeliverablesToOutbox, std::make_shared<DeliverablesCopyStep>(&capture));
    // One step class serves three slots and is told its slot through the constructor. The slot is
    // written twice in each of these calls, and the two must agree: with different values the step
    // would sit in one slot and act for another. The three steps share the same janitors.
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
    supervision.turnEnd().replace(TurnEndSlot::captureTurnMemory, std::make_shared<TurnMemoryStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::deliverNextQueuedPrompt, std::make_shared<QueuedPromptStep>(&messaging));
    // The squad step gets the squads and the fleet's follow-up port, which is read now, so the
    // fleet's ports have to be bound before the chain is composed.
    supervision.turnEnd().replace(TurnEndSlot::squadMemberTurnEnded,
                                  std::make_shared<SquadTurnEndStep>(squads, fleet.ports().followUp.shared()));
    supervision.turnEnd().replace(TurnEndSlot::foldKnowledge, std::make_shared<KnowledgeFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::foldFinishedRun, std::make_shared<RunReportFoldStep>(&knowledge));
    supervision.turnEnd().replace(TurnEndSlot::autoContinueIfIncomplete, std::make_shared<AutoContinueStep>(&messaging));
    supervision.turnEnd().replace(TurnEndSlot::advancePlan, std::make_shared<PlanAdvanceStep>(&messaging));
    // The install evals get the sandbox spawn the automation settled on, so an eval runs where the
    // automations run. It is bound before their step enters the chain, so the step does not meet
    // an unbound port.
    installEvals->ports().sandbox.bind(automation.ports().sandbox.shared());
    supervision.turnEnd().replace(TurnEndSlot::completeInstallEval, installEvals->turnEndStep());
}

// The gateways, and the registration of workers behind the ingest gateway.
void Composition::composeGatewaysAndRegistration()
{
    // The worker adoption the ingest gateway starts (made with the hub's supervisors); the
    // authority hand-overs reach it too.
    *adoptionSlot = adoption;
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
                               .ingest = std::make_shared<IngestGateways>(
                                   basics.clock,
                                   [directory = QPointer<WorkerDirectory>(&fleet.directory())](const QString& name) {
                                       // The directory is asked when a requester's name comes in,
                                       // so workers added after composition are found. Once the
                                       // directory is gone, the requester is made of the name
                                       // alone, with its other three fields empty.
                                       return directory ? IngestGateways::requesterIn(*directory, name)
                                                        : CapabilityRequester{name, {}, {}, {}};
                                   }),
                               .egress = std::make_shared<EgressProxies>(),
                               .speech = std::make_shared<SpeechTranscription>(basics.defaults, basics.clock),
                               .adoption = adoption,
                               .callbacks = [guard = QPointer<ExternalRegistration>(&registration)] {
                                   // The registration is wired only at the end of this method, so
                                   // the gateway gets a function to fetch the callbacks and not
                                   // the callbacks themselves. Fetching them here would use a
                                   // registration without its owners. After the registration is
                                   // destroyed, an empty set of callbacks is returned.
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
    // Set before the registration is wired, so that the first worker to register can already take
    // its case task's start in flight. The pointer comes from composeTasks and would be unset if
    // that had not run.
    registrationOwners->setCaseStarts(caseStarts);
    // Approvals and messaging are read back from the attach ports, so a worker that registers from
    // outside goes through the same ones as a worker that was attached, including any given by the
    // environment. The owners object built above is shared into the registration, which keeps it
    // alive after this method returns.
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
}

} // namespace quillmar::runtime
