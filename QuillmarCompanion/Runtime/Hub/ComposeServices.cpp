#include "QuillmarCompanion/Runtime/Hub/Composition.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Approvals/ApprovalsWiring.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilitiesWiring.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureWiring.h"
#include "QuillmarCompanion/Runtime/Capture/InstallEvalRunner.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/DevicesWiring.h"
#include "QuillmarCompanion/Runtime/Devices/P2PBulkChannel.h"
#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"
#include "QuillmarCompanion/Runtime/Devices/PhoneRequests.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetWiring.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Hub/CaptureCentreWiring.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedAnswerSources.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedCaptureCentre.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedSnapshotSources.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedUsageLedger.h"
#include "QuillmarCompanion/Runtime/Hub/HandoffStarts.h"
#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"
#include "QuillmarCompanion/Runtime/Hub/PreviewHooks.h"
#include "QuillmarCompanion/Runtime/Hub/PairingIdentity.h"
#include "QuillmarCompanion/Runtime/Hub/SupervisorPorts.h"
#include "QuillmarCompanion/Runtime/Hub/TaskWiring.h"
#include "QuillmarCompanion/Runtime/Hub/TerminalWiring.h"
#include "QuillmarCompanion/Runtime/Hub/VisionPinIntake.h"
#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeCurationService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeStores.h"
#include "QuillmarCompanion/Runtime/Knowledge/WorkerJournals.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchWiring.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Router/RouterWiring.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Status/StatusWiring.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Stores/StoresWiring.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/AuthorityHandovers.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorsWiring.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"
#include "QuillmarCompanion/Runtime/Support/WiringError.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/GitHubIssueSync.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/TrackerSync.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "adapters/Cloud/CloudflareSandboxClient.h"
#include "adapters/Cloud/GitHubRepositoryHost.h"
#include "protocol/Messages/Payload.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace quillmar::runtime {

namespace {

// Whether the cloud sandbox bridge is connected: its settings load from the credential vault.
// The fact is kept between reads, since the status is built without waiting; each read starts
// one load of the settings (one at a time), and a load whose answer differs from the kept one
// keeps it and calls `changed`. Without a vault nothing is read and the bridge is not connected.
class CloudRuntimeFacts final : public IRuntimeFacts {
public:
    CloudRuntimeFacts(std::shared_ptr<ICredentialVault> vault, std::function<void()> changed,
                      QPointer<async::LaunchedTasks> tasks)
        : m_vault(std::move(vault)), m_changed(std::move(changed)), m_tasks(std::move(tasks))
    {
    }

    // The engines, the builds and the capture ingress are their services' facts, forwarded
    // before this one: none are known here.
    std::optional<ContainerEngineStatus> containerEngine() const override { return std::nullopt; }
    std::optional<bool> containerEngineRunning() const override { return std::nullopt; }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return std::nullopt; }
    std::optional<bool> dockerEngineRunning() const override { return std::nullopt; }
    bool captureIngressExists() const override { return false; }
    bool agentImageBuildInProgress() const override { return false; }
    bool cloudRuntimeConnected() const override
    {
        if (m_vault && m_tasks && !m_state->loading) {
            m_state->loading = true;
            m_tasks->launch(QStringLiteral("cloud runtime settings"), load(m_state, m_vault, m_changed));
        }
        return m_state->connected;
    }

private:
    struct State {
        bool connected = false;
        bool loading = false;
    };

    static QCoro::Task<void> load(std::shared_ptr<State> state, std::shared_ptr<ICredentialVault> vault,
                                  std::function<void()> changed)
    {
        bool connected = false;
        try {
            const std::optional<cloud::CloudflareSandboxConfig> config = co_await cloud::CloudflareSandboxConfig::load(
                [vault](QString name) { return vault->byokSecret(std::move(name)); });
            connected = config.has_value();
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << "status: the cloud sandbox settings were not readable:" << error.what();
        }
        state->loading = false;
        if (connected == state->connected)
            co_return;
        state->connected = connected;
        if (changed)
            changed();
    }

    std::shared_ptr<ICredentialVault> m_vault;
    std::function<void()> m_changed;
    QPointer<async::LaunchedTasks> m_tasks;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

QCoro::Task<void> broadcastStatusThrough(QPointer<StatusService> status)
{
    if (status)
        co_await status->broadcastRuntimeStatus();
}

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

// The tracker sync of a case's tasks; its stored token is read through the launch's vault.
// Unless the environment gives one, its issue client is GitHub's at the "companion.githubAPIBase"
// setting, one for the hub's life.
std::shared_ptr<ITrackerSync> makeTrackerSync(const ServiceBasics& basics, std::shared_ptr<IIssueSync> issues,
                                              SessionService& sessions, RuntimeStores& stores, FleetService& fleet,
                                              std::shared_ptr<ICredentialVault> vault)
{
    if (!issues) {
        issues = std::make_shared<GitHubIssueSync>(GitHubIssueSync::Deps{
            .clock = &basics.clock,
            .baseURL = [&defaults = basics.defaults] { return cloud::GitHubRepositoryHost::baseURL(defaults); }});
    }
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

} // namespace

// The ports several services share, and the audit order of automatic decisions.
void Composition::composeSharedPorts()
{
    // An automatic decision's audit event follows its request's event in the chain.
    QObject::connect(&supervision, &SupervisionService::approvalRequestRecorded, &approvals,
                     &ApprovalService::noteRequestRecorded);

    // The ports several services share, the hub's unless the environment gives them.
    broadcaster = givenOrBorrowed(std::move(environment.broadcaster), devices);
    usageLedger = givenOr(std::move(environment.usageLedger),
                          [&]() -> std::shared_ptr<IUsageLedger> { return built.usageLedger; });
    // The engines and builds from the sandbox service, the capture ingress while the switch has
    // a server, else while the ingest has a hook, and last the cloud sandbox settings, read
    // through the vault the launch is given too; a change of those is reported to the phones.
    runtimeFacts = givenOr(std::move(environment.runtimeFacts), [&] {
        const QPointer<StatusService> statusGuard(&status);
        const QPointer<async::LaunchedTasks> tasks(&launched);
        auto cloudFacts = std::make_shared<CloudRuntimeFacts>(
            environment.credentialVault,
            [statusGuard, tasks] {
                if (statusGuard && tasks)
                    tasks->launch(QStringLiteral("runtime status"), broadcastStatusThrough(statusGuard));
            },
            tasks);
        return std::make_shared<ForwardedRuntimeFacts>(
            sandbox.get(),
            capture.runtimeFacts(std::make_shared<CaptureIngressFacts>(captureIngest, std::move(cloudFacts))));
    });
    // The pairing centre is the program's, made over the identity it loads before composing.
    pairing = std::move(environment.pairing);
    peerTrust = givenOr(std::move(environment.peerTrust), [&] { return peerTrustOf(pairing); });
    // The worker adoption centre is made once the ingest gateway's start was tried; the hub
    // reads it from the start.
    adoption = std::make_shared<WorkerAdoptionBinding>(WorkerAdoptionBinding::Deps{
        .pairing = pairing,
        .status = &status,
        .statusOwner = &status,
        .sessions = &gateways,
        .sessionsOwner = &gateways,
        .clock = &basics.clock,
        .keychainService = {},
        .defaults = &defaults,
    });
    hubSupervisors = HubSupervisors::make(HubSupervisors::Deps{
        .adoption = adoption,
        .pairing = pairing,
        .trust = peerTrust,
        .supervisors = &supervisors,
        .stores = &stores,
        .fleet = &fleet,
        .hosts = runtime->supervisorHosts(),
        .status = &status,
        .images = &runtime->remoteImages(),
        .remote = &remoteCloud,
        .runner = std::nullopt,
        .buildContext = std::nullopt,
        .listHeldElsewhere = [listing = QPointer<ExternalRegistration>(&registration),
                              starting = QPointer<StartupService>(&startup)](QString workerName) -> QCoro::Task<void> {
            return [](QPointer<ExternalRegistration> listing, QPointer<StartupService> starting,
                      QString name) -> QCoro::Task<void> {
                if (!listing || !starting)
                    co_return;
                const std::optional<WorkerID> listed =
                    co_await listing->listHeldElsewhere(std::move(name), starting->identity().machineID);
                Q_UNUSED(listed);
            }(listing, starting, std::move(workerName));
        },
        .clock = &basics.clock,
    });
    if (const std::shared_ptr<SupervisorHostCenter>& hosts = runtime->supervisorHosts()) {
        hosts->engine = [engines = std::weak_ptr<SandboxService>(sandbox)]() -> std::optional<sandbox::ContainerEngineStatus> {
            const std::shared_ptr<SandboxService> held = engines.lock();
            return held ? held->containerEngine() : std::nullopt;
        };
        hosts->detectEngines = [engines = std::weak_ptr<SandboxService>(sandbox)]() -> QCoro::Task<void> {
            if (const std::shared_ptr<SandboxService> held = engines.lock())
                co_await held->refreshContainerEngines();
        };
        // A supervisor of this computer whose image is missing has it built from the installed
        // build context the on-box road uses, its first build said on the status line.
        hosts->buildContext = [supervisors = std::weak_ptr<HubSupervisors>(hubSupervisors)]() -> std::optional<QString> {
            const std::shared_ptr<HubSupervisors> held = supervisors.lock();
            return held ? held->supervisorBuildContext() : std::nullopt;
        };
        // An image built from another context (an older program) is built again.
        hosts->contextVersion = [](QString context) { return BuildContext::supervisorContextVersion(std::move(context)); };
        // Under Podman a supervisor of this computer starts its workers through a service of its own.
        hosts->serveEngine = &SupervisorHostCenter::startDetached;
        hosts->report = [statusGuard = QPointer<StatusService>(&status)](const QString& text) {
            if (statusGuard)
                statusGuard->setStatusMessage(text);
        };
    }
    workerMessaging = givenOrBorrowed(std::move(environment.workerMessaging), messaging);
    automationCentre =
        givenOr(std::move(environment.automationCentre), [&] { return automationCenter; });
    identity = givenOr(std::move(environment.identity), [&] { return std::make_shared<PairingIdentity>(pairing); });
    // The solution knowledge store, which the phone's knowledge views and the journals read.
    knowledgeStores =
        givenOr(std::move(environment.knowledgeStores), [&] { return makeKnowledgeStores(basics, stores); });
    journals = std::make_shared<WorkerJournals>(WorkerJournals::Deps{
        .clock = &basics.clock,
        .applicationSupport = environment.applicationSupport,
        .worker = [directory = QPointer<WorkerDirectory>(&fleet.directory())](
                      const WorkerID& id) -> std::optional<Worker> {
            if (!directory)
                return std::nullopt;
            for (const Worker& worker : directory->workers()) {
                if (worker.id == id)
                    return worker;
            }
            return std::nullopt;
        },
        .solutionStore = [stores = knowledgeStores]() { return stores->solutionStore(); },
    });
    // One journal for the notebooks, the approvals' folder notes and the event pumps' pages.
    workerJournal = givenOr(std::move(environment.workerJournal), [&] { return std::shared_ptr<IWorkerJournal>(journals); });
}

// The status line, the stores, the device link and the fleet.
void Composition::composeDevicesAndFleet()
{
    wireStatus(status, StatusNeeds{
                           .listenState = devices,
                           .runtimeFacts = runtimeFacts,
                           .broadcaster = broadcaster,
                           .usageLedger = usageLedger,
                       });
    wireStores(stores, StoresNeeds{
                           .status = status,
                           .catalogMirrors = std::move(environment.catalogMirrors),
                           .knowledgeCuration = givenOr(std::move(environment.knowledgeCuration),
                                                        [&] {
                                                            return std::make_shared<KnowledgeCurationFactory>(
                                                                basics.clock, makeSettingsLLM(defaults));
                                                        }),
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
                                                                .sandboxes = &remoteCloud,
                                                                .moves = &runtime->moves(),
                                                                .supervisors = hubSupervisors});
                                                    }),
                         .identity = identity,
                         .followUp = givenOrBorrowed(std::move(environment.eventFollowUp), supervision),
                     });
}

// The approval service, behind the command jobs and the workflow import.
void Composition::composeApprovals()
{
    // Where a request the policy did not decide is asked: the approval service itself unless
    // the environment gives an owner.
    const std::shared_ptr<IApprovalAsk> approvalAsk = givenOrBorrowed(std::move(environment.approvalAsk), approvals);
    // The MCP bridge approval gateway: made at step 36, its calls and notices to the intake,
    // behind the command jobs and the workflow import.
    const BridgeIntake intake = wireBridgeIntake(BridgeIntakeNeeds{
        .basics = basics,
        .applicationSupport = environment.applicationSupport,
        .ask = approvalAsk,
        .gateway = givenOrBorrowed(std::move(environment.bridgeGateway), gateways),
    });
    commandJobs = intake.commandJobs;
    workflowImport = intake.workflowImport;
    wireApprovals(approvals, ApprovalsNeeds{
                                 .fleet = fleet,
                                 .stores = stores,
                                 .status = status,
                                 .identity = identity,
                                 .ask = approvalAsk,
                                 .journal = givenOr(std::move(environment.decisionJournal),
                                                    [&] { return std::shared_ptr<IDecisionJournal>(journals); }),
                                 .folderJournals = workerJournal,
                                 .broadcaster = broadcaster,
                                 .bridgeGateway = commandJobs,
                                 .tagGateway = givenOrBorrowed(std::move(environment.tagGateway), gateways),
                                 .reasoning = givenOr(std::move(environment.reasoningProvider),
                                                      [&] { return makeSettingsReasoning(defaults); }),
                             });
}

// The session command `setAuthority`: the case's worker handed to its supervisor and back,
// over the worker adoption the gateways' step makes, the session store, the fleet, the
// paired machines and the status line.
std::shared_ptr<AuthorityHandovers> Composition::makeAuthorityHandovers(std::shared_ptr<IPeerTrust> trust)
{
    const QPointer<RuntimeStores> storesGuard(&stores);
    const QPointer<FleetService> fleetGuard(&fleet);
    const QPointer<StatusService> statusGuard(&status);
    const QPointer<MoveService> movesGuard(&runtime->moves());
    const QPointer<async::LaunchedTasks> tasks(&startup.launched());
    auto made = std::make_shared<AuthorityHandovers>(AuthorityHandovers::Deps{
        .center = [slot = adoptionSlot]() -> WorkerAdoptionCenter* {
            const std::shared_ptr<WorkerAdoptionBinding> binding = slot->lock();
            return binding ? binding->center() : nullptr;
        },
        .sessions = [storesGuard]() -> sessions::SessionManager* {
            return storesGuard ? storesGuard->sessions().get() : nullptr;
        },
        .workers = [fleetGuard] { return fleetGuard ? fleetGuard->directory().workers() : QList<Worker>(); },
        .workerIDs = [fleetGuard](const WorkSessionID& session) {
            return fleetGuard ? fleetGuard->directory().workerIDs(session) : QList<WorkerID>();
        },
        .machineID = [trust] { return trust ? trust->machineID() : std::nullopt; },
        .peer = [trust](const QUuid& device) -> std::optional<AuthorityHandovers::Peer> {
            const std::optional<networking::PairingPeer> peer = trust ? trust->trustedPeer(DeviceID(device)) : std::nullopt;
            if (!peer)
                return std::nullopt;
            return AuthorityHandovers::Peer{peer->name, peer->agreementKey, peer->signingKey};
        },
        .status = [statusGuard](const QString& line) {
            if (statusGuard)
                statusGuard->setStatusMessage(line);
        },
        .publish = [storesGuard, tasks](const WorkerEvent& event) {
            if (!storesGuard || !tasks)
                return;
            tasks->launch(QStringLiteral("authority note"),
                          [](QCoro::Task<std::optional<WorkerEvent>> publishing) -> QCoro::Task<void> {
                              (void)co_await std::move(publishing);
                          }(storesGuard->publishEvent(event)));
        },
        .syncRegistry = [fleetGuard]() -> QCoro::Task<void> {
            return [](QPointer<FleetService> held) -> QCoro::Task<void> {
                if (held)
                    (void)co_await held->syncRegistry(true);
            }(fleetGuard);
        },
        // The supervised workers' listing brought up to date once a hand-over has settled.
        .refreshSupervisedWorkers = [held = std::weak_ptr<HubSupervisors>(hubSupervisors)]() -> QCoro::Task<void> {
            return [](std::weak_ptr<HubSupervisors> weak) -> QCoro::Task<void> {
                if (const std::shared_ptr<HubSupervisors> supervisors = weak.lock())
                    co_await supervisors->refreshSupervisedWorkers();
            }(held);
        },
        .releaseWorkspaceLease = [movesGuard](WorkSessionID session, QString reason) {
            return [](QPointer<MoveService> held, WorkSessionID id, QString why) -> QCoro::Task<std::optional<QString>> {
                if (!held)
                    co_return std::nullopt;
                co_return co_await held->releaseWorkspaceLease(std::move(id), std::move(why));
            }(movesGuard, std::move(session), std::move(reason));
        },
        .clock = &basics.clock,
    });
    // A worker's confirmation reaches the hand-overs from the adoption's start on, not only
    // once this run has sent its first grant.
    if (adoption) {
        adoption->setAuthorityPinned([guard = QPointer<AuthorityHandovers>(made.get())](
                                         QString workerName, WorkerID worker, QUuid tenure) -> QCoro::Task<void> {
            return [](QPointer<AuthorityHandovers> held, QString name, WorkerID id, QUuid pinned) -> QCoro::Task<void> {
                if (held)
                    co_await held->confirmHandover(std::move(name), id, pinned);
            }(guard, std::move(workerName), worker, tenure);
        });
    }
    return made;
}

// The paired supervisors, and what session commands and crews ask of the runtime.
void Composition::composeSupervisorsAndCapabilities()
{
    squads = std::move(environment.squads);
    supervisedWorkers = givenOr(std::move(environment.supervisedWorkers),
                                [&] { return std::shared_ptr<ISupervisors>(hubSupervisors); });
    wireSupervisors(supervisors,
                    SupervisorsNeeds{
                        .stores = stores,
                        .fleet = fleet,
                        .status = status,
                        .trust = peerTrust,
                        .supervisors = supervisedWorkers,
                        .sends = givenOr(std::move(environment.deviceSends),
                                         [&] { return std::make_shared<SendsThroughLink>(&devices); }),
                    });

    // One memory context for the notebooks and the native starts: the sandbox service's,
    // unless the environment gives one.
    memoryContext = givenOrBorrowed(std::move(environment.memoryContext), *sandbox);
    wireCapabilities(
        capabilities,
        CapabilitiesNeeds{
            .status = status,
            .fleet = fleet,
            .squads = squads,
            .approvals = givenOrBorrowed(std::move(environment.approvalGrants), approvals),
            .tasks = givenOr(std::move(environment.taskActions), [&] { return taskRun; }),
            .knowledge = givenOr(std::move(environment.knowledgeActions),
                                 [&] { return std::make_shared<KnowledgeThroughService>(&knowledge); }),
            .moves = givenOr(std::move(environment.moveActions),
                             [&] {
                                 return std::make_shared<MoveActionsThroughService>(
                                     &runtime->moves(), makeAuthorityHandovers(peerTrust));
                             }),
            .supervision = givenOrBorrowed(std::move(environment.supervisionActions), supervision),
            .capture = givenOr(std::move(environment.captureDocuments), [&] { return capture.documents(); }),
            .handoff = givenOrBorrowed(std::move(environment.handoffActions), handoffService),
        });
}

// The launch notes, the spawn requests and the answers to paired devices.
void Composition::composeLaunchAndAnswers()
{
    wireLaunch(launch, LaunchNeeds{
                           .vault = std::move(environment.credentialVault),
                           .agents = agentDiscovery,
                           .stores = stores,
                           .identity = identity,
                           .messaging = workerMessaging,
                           .tasks = startup.launched(),
                       });
    // The tracker sync of a case's tasks, unless the environment gives one.
    tracker = givenOr(std::move(environment.trackerSync), [&] {
        return makeTrackerSync(basics, environment.issueSync, sessions, stores, fleet, launch.ports().vault.shared());
    });
    wireSpawnRequests(spawnRequests, SpawnRequestsNeeds{
                                         .launch = launch,
                                         .status = status,
                                         .stores = stores,
                                         .launchPaths = givenOrBorrowed(std::move(environment.spawnLaunch), launch),
                                     });
    preview = givenOr(std::move(environment.preview), [&] {
        return makePreviewCenter(basics, fleet, devices, sandbox.get(), router, startup.launched(), environment.engineRunner);
    });
    // The runtime's Tossbin, or the environment's (made with the runtime itself).
    tossbin = std::move(environment.tossbin);
    phoneForwards = std::make_shared<PhoneForwards>(
        PhoneForwards::Deps{.launch = &launch, .devices = &devices, .preview = preview, .tossbin = tossbin});
    // Every question of a paired device, each to the owner that answers it.
    std::shared_ptr<IAnswerSources> answerSources = givenOr(std::move(environment.answerSources), [&] {
        return std::make_shared<ForwardedAnswerSources>(ForwardedAnswerSources::Owners{
            .sync = std::make_shared<PhoneRequests>(
                PhoneRequests::Deps{.basics = basics, .fleet = fleet, .stores = stores, .devices = devices}),
            .files = std::make_shared<PhoneFileRequests>(PhoneFileRequests::Deps{
                .clock = basics.clock,
                .workers = fleet.directory(),
                .stores = stores,
                .screenshotFolder = &screenshotFolder,
                .applicationSupport = [support = environment.applicationSupport] { return support; },
                .knowledgeContext = [journals = journals](const WorkerID& worker) {
                    return journals->context(worker);
                }}),
            .journal = borrowed<IJournalAnswers>(supervisors),
            .search = borrowed<ISessionSearch>(sessions),
            .lookups = phoneForwards,
            // The run actions are the capture outbox service's.
            .runActions = capture.runActions(),
            // The engine start a runtime status request asks for.
            .engines = sandbox.get(),
            .knowledge = knowledgeStores,
        });
    });
    wireDeviceAnswers(deviceAnswers,
                      DeviceAnswersNeeds{
                          .status = status,
                          .stores = stores,
                          .sources = std::move(answerSources),
                          // The messaging service answers once start-up step 13 made its router.
                          .voiceRouter = givenOrBorrowed(std::move(environment.voiceRouter), messaging),
                          .skillPacks = std::move(environment.skillPacks),
                          .automation = givenOr(std::move(environment.automationHistory),
                                                [&] { return automationCenter; }),
                          // The stop cancels and awaits the tasks that answer on their own.
                          .tasks = startup.launched(),
                      });
}

// The terminals of workers on this computer and the router of paired devices' messages.
void Composition::composeTerminalsAndRouter()
{
    handoffApprovals = std::make_shared<HandoffApprovals>(basics.clock, std::make_shared<HandoffCards>(approvals, &fleet));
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
            // Crews the environment gives come with their own waiters.
            .crewWaiters = givenOr(std::move(environment.crewApprovalWaiters),
                                   [&]() -> std::shared_ptr<IApprovalWaiters> { return squadService; }),
            .handoffWaiters = givenOr(std::move(environment.handoffApprovalWaiters), [&] { return handoffApprovals; }),
            .approvals = givenOrBorrowed(std::move(environment.pendingApprovals), approvals),
            .supervisorPeers = givenOrBorrowed(std::move(environment.supervisorPeers), supervisors),
            .sessionCommands = givenOrBorrowed(std::move(environment.sessionCommands), sessions),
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
            // Browser captures go to the capture ingest, the phone's media, events and field
            // sessions to the device capture centre.
            .capture = givenOr(std::move(environment.capture),
                               [&] {
                                   return std::make_shared<ForwardedCaptureCentre>(
                                       captureIngest, composeCaptureCentre(CaptureCentreNeeds{
                                                          .clock = basics.clock,
                                                          .defaults = defaults,
                                                          .devices = devices,
                                                          .status = status,
                                                          .remoteCloud = remoteCloud,
                                                          .vault = launch.ports().vault.shared(),
                                                          .temporaryFolder = environment.temporaryFolder,
                                                          .applicationSupport = environment.applicationSupport,
                                                          .owner = runtime.get(),
                                                      }));
                               }),
            .janitors = givenOr(std::move(environment.sandboxJanitors),
                                [&] { return std::make_shared<SandboxJanitors>(sandbox.get()); }),
            .supervision = givenOrBorrowed(std::move(environment.workerSupervision), supervision),
            .terminals = workerTerminals,
            .attachments = givenOrBorrowed(std::move(environment.launchAttachments), launch),
            // The answered and spawn rows reach this runtime's own handlers unless the
            // environment gives others.
            .answers = givenOrBorrowed(std::move(environment.deviceAnswers), deviceAnswers),
            .spawns = givenOrBorrowed(std::move(environment.spawnRequests), spawnRequests),
        });
    *slots.inboundTerminals = inbound.terminals.shared();
}

// The case outbox documents, and the automation runs' record of a worker's last text.
void Composition::composeCapture()
{
    runtimeHosts = std::move(environment.runtimeHosts);
    // The outbox scan and the surfaced ledger are the capture outbox service's.
    outboxSurfacing = givenOrBorrowed(std::move(environment.outboxSurfacing), capture);
    // The one outbox centre (made with the runtime) for the deletions and the re-rendered documents.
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
                             // The run actions: the preview centre's containers and the senders
                             // the environment gives (else Resend, Twilio and the mail account).
                             .preview = preview,
                             .senders = std::move(environment.runActionSenders),
                             .engineRunner = environment.engineRunner,
                         });
    // The install checks, their results the capture's to report; their sandboxed starts are
    // bound with the end-of-turn chain, once the automation's sandbox is.
    installEvals = std::make_shared<InstallEvalRunner>(InstallEvalRunner::Deps{.clock = basics.clock, .capture = &capture});
    installEvals->ports().status.bind(status);
    installEvals->ports().skills.bind(launch);
    installEvals->ports().notes.bind(launch);
    // An automation worker's last reply, whole, kept past the memory step for its result block.
    QObject::connect(&messaging, &MessagingService::workerReplied, &automation, &AutomationService::noteWorkerReply);
}

} // namespace quillmar::runtime
