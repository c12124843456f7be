/*
 * Joins the terminal service to the rest of the runtime by handing it callbacks instead of the
 * services themselves. wireTerminals builds the service from one set of callbacks, then gives it a
 * second set, made by sandboxTerminalPorts, for terminals that run in a local container. For
 * those, sandboxCredentialsThrough puts the model server variables into an environment, and
 * boxReach looks for the same variables in the environment it is handed and turns them into proxy
 * grants, variables and ports. The callbacks mostly hold services through QPointer and answer with
 * nothing, an empty value or no action once the service is gone. The box name ties keeping,
 * reclaiming and releasing a container's proxy grant together, so the same name has to be used
 * throughout.
 */
#include "QuillmarCompanion/Runtime/Hub/TerminalWiring.h"

#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/TerminalWorkerWiring.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "models/Foundation/UserDefaults.h"

#include <QPointer>
#include <QUrl>

namespace quillmar::runtime {

namespace {

// Terminal output renews the worker's workspace lease while supervision lives.
QCoro::Task<void> renewLeaseThrough(QPointer<SupervisionService> supervision, WorkerID worker)
{
    // The guard is a by-value parameter, so it lives in the coroutine's own frame and can still be
    // tested after the calling callback has returned. With supervision gone the task simply
    // completes.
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
    // Copied before extra is moved into the call below; the loop further down needs to know which
    // names the caller supplied, and a moved-from map could no longer tell it.
    const StringMap given = extra;
    const AgentEnvironment base = co_await launch->workerLaunchEnvironment(std::move(extra));
    // Tested a second time because the service may have been destroyed while this coroutine was
    // suspended. The defaults are a plain pointer read after the same wait, so they must outlive
    // the task.
    if (!launch)
        co_return StringMap{};
    // The fallback agent covers only an absent ID; an ID that is present but empty is passed on as
    // it is. The endpoint settings are read here, after the wait, so a change made during it
    // counts.
    StringMap environment = sandbox::SandboxCredentials::environment(
        agentID.value_or(QStringLiteral("claude-code")), modelProvider, base,
        sandbox::SandboxCredentials::EndpointURLs::load(*defaults));
    // The model servers this computer's native workers are pointed at, as a worker's box gets
    // them (the caller's own entries excepted); the box's reach grants them through the proxy.
    for (const QStringView variable : kModelBaseURLVariables) {
        const QString name = variable.toString();
        // A variable is copied only if it passes all four tests. For example, a base value of two
        // spaces trims to nothing and is skipped, while a value with a trailing space passes and
        // is inserted untrimmed. A name already set by the credentials step keeps that value.
        if (variable != u"QUILLMAR_LOCAL_MODEL_URL" && !environment.contains(name) && !given.contains(name)
            && !base.value(name).trimmed().isEmpty())
            environment.insert(name, base.value(name));
    }
    co_return environment;
}

// A terminal's box reaches what every worker's box does: the egress proxy, with a token of its
// own registered under the box's name, and the ingest gateway, at their ports alone; and the
// model servers this computer's settings name in its environment, granted through the proxy
// under the names a worker's box is given for them.
SandboxTerminalReach boxReach(GatewayService& gateways, const QString& box,
                              std::optional<sandbox::ContainerEngine> engine, const StringMap& boxEnvironment)
{
    // Two lists, because they differ in length when variables share a server: two variables whose
    // endpoints have equal pinned parts give two entries here but one in pinned, so both variables
    // are set and the server is granted once.
    QList<BoxModelEndpoint> endpoints;
    QList<egress::PinnedEndpoint> pinned;
    for (const QStringView name : kModelBaseURLVariables) {
        const auto found = boxEnvironment.constFind(name.toString());
        if (found == boxEnvironment.cend())
            continue;
        // A value that cannot be made into an endpoint is left out of both lists, so it gets
        // neither a grant nor a variable in the reach.
        if (std::optional<BoxModelEndpoint> endpoint = boxModelEndpoint(name.toString(), *found)) {
            // The pinned part has to be read before the endpoint is moved into the list below.
            if (!pinned.contains(endpoint->pinned))
                pinned.append(endpoint->pinned);
            endpoints.append(std::move(*endpoint));
        }
    }
    SandboxTerminalReach reach;
    reach.environment = gateways.egressProxyEnvironment(box, engine, pinned);
    // Without a proxy environment nothing is kept and no model variable is set, since those
    // addresses are granted through the proxy. The ingest port below can still be added.
    if (!reach.environment.isEmpty()) {
        // A box in a pane of the terminal-session server may outlive the program, its
        // variables with it: its grant is kept for the next start.
        gateways.keepEgressGrant(box, pinned);
        // Runs after the proxy's environment was assigned above; assigning later would wipe these
        // entries. An entry of the same name is replaced.
        for (const BoxModelEndpoint& endpoint : std::as_const(endpoints))
            reach.environment.insert(endpoint.variable, endpoint.value);
    }
    const QString ingest = gateways.ingestHostURL().value_or(QString());
    // The proxy address is read back from the environment just built. When it or the ingest
    // address is absent, the empty string takes its place and is dropped by the port test.
    for (const QString& address : {ingest, reach.environment.value(QStringLiteral("HTTPS_PROXY"))}) {
        const int port = QUrl(address).port();
        // QUrl gives -1 for an address that names no port, so such an address adds nothing, even
        // if its scheme has a usual port. The upper bound keeps the cast to 16 bits lossless, and
        // two addresses on port 8123 add it once.
        if (port > 0 && port <= 65535 && !reach.hostPorts.contains(quint16(port)))
            reach.hostPorts.append(quint16(port));
    }
    return reach;
}

// What terminal workers in a local box reach of the runtime: the sandbox service's engine and
// workspace leases, the session manager, the launch environment, the gateways' ports, the
// attach step and the status line.
SandboxTerminalPorts sandboxTerminalPorts(const ServiceBasics& basics, const std::shared_ptr<SandboxService>& sandbox,
                                          LaunchService& launch, WorkerAttach& attach, RuntimeStores& stores,
                                          GatewayService& gateways, std::shared_ptr<IIdentity> identity,
                                          StatusService& status, std::function<QString()> temporaryFolder,
                                          std::optional<process::CommandRunner> runner)
{
    // The callbacks below can be called after a service is destroyed, so they capture guards
    // rather than references. The clock and defaults are plain pointers and must outlive the
    // ports. The sandbox is a special case: its callbacks use a guard, but the leases port shares
    // ownership of it, so holding the ports keeps it alive.
    const QPointer<GatewayService> gatewaysGuard(&gateways);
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
            // The local shared pointer keeps the manager alive for the whole call, even if the
            // stores let go of theirs meanwhile.
            const std::shared_ptr<sessions::SessionManager> manager = stores->sessions();
            if (!manager)
                return std::nullopt;
            // The callback receives key then name, but the manager takes name then key. Both are
            // strings, so the compiler would not notice them being swapped.
            const std::optional<WorkSession> session =
                manager->adHocSession(std::nullopt, identity->deviceID(), name, key, clock->now());
            return session ? std::optional<WorkSessionID>(session->id) : std::nullopt;
        },
        .leases = std::shared_ptr<IWorkspaceLeases>(sandbox, sandbox.get()),
        .reach = [gatewaysGuard](QString box, std::optional<sandbox::ContainerEngine> engine, StringMap environment) {
            // With the gateways gone the terminal gets an empty reach: no variables and no ports.
            return gatewaysGuard ? boxReach(*gatewaysGuard, box, engine, environment) : SandboxTerminalReach{};
        },
        .sandboxHostAddress = [defaults] { return HostResources::sandboxHostAddress(*defaults); },
        .releaseReach = [gatewaysGuard](QString box) {
            // Must be given the name that boxReach registered the box under, as that name is all
            // that identifies the token.
            if (gatewaysGuard)
                gatewaysGuard->releaseEgressToken(box);
        },
        .ownerLabels = [sandboxGuard]() -> sandbox::ContainerLabels {
            return sandboxGuard ? sandboxGuard->ownerLabels(SandboxService::OwnedKind::worker) : sandbox::ContainerLabels{};
        },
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

} // namespace

// Builds the service, connects it to the fleet, then sets its signals and container ports before
// anyone else sees it. The fleet connection holds it weakly, so the caller has to keep the
// returned pointer for the service to live.
std::shared_ptr<TerminalService> wireTerminals(TerminalsNeeds needs)
{
    const ServiceBasics& basics = needs.basics;
    UserDefaults& defaults = basics.defaults;
    CompanionRuntime& runtime = needs.runtime;
    StatusService& status = needs.status;
    FleetService& fleet = needs.fleet;
    SupervisionService& supervision = needs.supervision;
    DeviceLinkService& devices = needs.devices;
    RuntimeStores& stores = needs.stores;
    StartupService& startup = needs.startup;
    LaunchService& launch = needs.launch;
    WorkerAttach& attach = needs.attach;
    GatewayService& gateways = needs.gateways;
    const std::shared_ptr<SandboxService>& sandbox = needs.sandbox;
    const std::shared_ptr<IPreviewCentre>& preview = needs.preview;
    const std::shared_ptr<IRuntimeFacts>& runtimeFacts = needs.runtimeFacts;
    const std::shared_ptr<IIdentity>& identity = needs.identity;
    const std::shared_ptr<TerminalSignals>& terminalSignals = needs.terminalSignals;
    const QPointer<FleetService> fleetGuard(&fleet);
    const QPointer<SupervisionService> supervisionGuard(&supervision);
    // The broadcaster is a shared pointer aliased onto an empty one: it points at the device
    // service without owning it, so that service must outlive this one.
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
        .host = needs.hostEnvironment,
        .shell = []() -> std::optional<QString> {
            // Read at each call, not once at wiring. An unset variable and an empty one both come
            // back empty and count as no shell.
            const QByteArray shell = qgetenv("SHELL");
            if (shell.isEmpty())
                return std::nullopt;
            return QString::fromLocal8Bit(shell);
        },
        .places = {
            .corrandel = [settings = &defaults] {
                // Looked up at each call with false as the default, so a changed setting takes
                // effect without wiring again. The switchedOn callback below reads the same key
                // with the same default, and the two should stay in step.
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
            .attach = [hub = QPointer<CompanionRuntime>(&runtime)](
                          std::shared_ptr<adapters::AgentAdapter> adapter, CorrandelAttach attach) -> QCoro::Task<void> {
                // Filled field by field: no braced value inside the coroutine.
                AttachRequest request;
                request.name = attach.name;
                request.role = attach.role;
                request.folder = attach.folder;
                request.reattachID = attach.reattachID;
                request.extraMetadata = attach.metadata;
                // The guard is a lambda capture, which lives in the closure and not in the
                // coroutine's frame. It is read before the first suspension; code added after the
                // wait must not rely on it. The request was moved in whole, and the launch result
                // is dropped.
                if (hub)
                    (void)co_await hub->launchAdapter(std::move(adapter), std::move(request));
            },
            .sessions = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::optional<QList<WorkSession>> {
                // No value means the stores or their session manager are not there, which a caller
                // can tell apart from an empty list, meaning there are no sessions. The registry
                // callback below makes the same distinction.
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
                // All three are needed: the stores to publish, the bus to receive, and the task
                // list to own the running work. Otherwise the event is dropped. The small wrapper
                // coroutine below captures nothing and takes the publishing task as a parameter,
                // so the task moves into its frame and outlives the temporary lambda.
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
                // Written last, so that while the gateways live they already know the folder's
                // worker and name when the flag appears. It is written even when they are gone.
                NativeStarts::writeTagFlag(folder);
            },
            .recordContainer = [preview](WorkerID worker, QString name) {
                // The preview centre may be null here, and then the container's name is not
                // recorded.
                if (preview)
                    preview->setContainerName(worker, std::move(name));
            },
            .reclaimReach = [gatewaysGuard = QPointer<GatewayService>(&gateways)](QString box) {
                // The counterpart of the grant boxReach keeps for a box that outlives the program;
                // it is found again by the same box name.
                if (gatewaysGuard)
                    gatewaysGuard->reclaimEgressGrant(box);
            },
            .revisionChanged = [hub = QPointer<CompanionRuntime>(&runtime)](quint64) {
                // The revision number is dropped and the signal carries no argument, so listeners
                // learn only that something changed and have to read the current state themselves.
                if (hub)
                    Q_EMIT hub->corrandelSurfaceRevisionChanged();
            },
        },
        .workerStarts = terminalWorkerStarts(launch, attach, gateways, status, defaults, needs.temporaryFolder),
    });
    // The runtime is the context object, so the connection ends with it or with the fleet. A
    // strong pointer here would keep the service alive as long as the connection; the locked one
    // holds it just while changed() runs.
    QObject::connect(&fleet, &FleetService::adaptersChanged, &runtime,
                     [weak = std::weak_ptr<TerminalService>(terminals)] {
                         if (const auto owner = weak.lock())
                             owner->changed();
                     });
    terminals->setSignals(terminalSignals);
    // The temporary folder callback was already given to the worker starts above, so it is copied
    // at both places; moving it at the first would leave this one without it.
    terminals->setSandboxTerminals(sandboxTerminalPorts(basics, sandbox, launch, attach, stores, gateways, identity, status,
                                                        needs.temporaryFolder, needs.engineRunner));
    return terminals;
}

} // namespace quillmar::runtime
