/*
 * Fills the ports of the task services, so that a task run can reach workers, keys, planning,
 * imports and captures. `wireBridgeIntake` builds the command jobs and the workflow import and
 * joins them; `wireTasks` receives such objects and binds the rest. The task run's ports come
 * first because the later sections copy callbacks from them. The callbacks are called after the
 * wiring has returned, so services are reached through `QPointer` or weak pointers, and a service
 * that is gone gives an empty answer or no action.
 */
#include "QuillmarCompanion/Runtime/Hub/TaskWiring.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/PlanFiles.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskAttach.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Moves/MoveExecution.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowFetcher.h"
#include "QuillmarCompanion/Runtime/Tasks/WorkflowImport.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationFileReader.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include <QDir>
#include <QPointer>

namespace quillmar::runtime {

namespace {

// The registry snapshot refreshed and sent to the paired devices while the fleet lives.
QCoro::Task<void> broadcastRegistryThrough(QPointer<FleetService> fleet)
{
    // The guard is a by-value parameter and so lives in the coroutine itself. A fleet already gone
    // makes this a task that ends without work.
    if (fleet)
        (void)co_await fleet->syncRegistry(true);
}

} // namespace

BridgeIntake wireBridgeIntake(BridgeIntakeNeeds needs)
{
    const ServiceBasics& basics = needs.basics;
    // The addresses of the clock and the defaults are handed over, so both must outlive the
    // command jobs.
    const auto commandJobs = std::make_shared<CommandJobs>(CommandJobs::Deps{
        .clock = &basics.clock, .applicationSupport = needs.applicationSupport, .defaults = &basics.defaults});
    const auto workflowImport = std::make_shared<WorkflowImport>(basics.clock);
    // `ask` is copied here because the command jobs are bound to it as well below; the gateway has
    // no second use and is moved.
    workflowImport->ports().ask = needs.ask;
    workflowImport->ports().gateway = std::move(needs.gateway);
    // The command jobs get the import as their gateway, while the import's own gateway is the one
    // handed in. What the command jobs ask of a gateway therefore reaches the import first.
    commandJobs->ports().gateway.bind(workflowImport);
    commandJobs->ports().ask.bind(needs.ask);
    return BridgeIntake{.commandJobs = commandJobs, .workflowImport = workflowImport};
}

void wireTasks(TasksNeeds needs)
{
    // The names below are mostly references into `needs`, which ends with this call. A callback
    // stored in a port must capture a guard or a shared pointer of its own; one that captured
    // these references would be left dangling.
    const ServiceBasics& basics = needs.basics;
    const std::shared_ptr<TaskRunDispatch>& taskRun = needs.taskRun;
    const std::shared_ptr<CommandJobs>& commandJobs = needs.commandJobs;
    const std::shared_ptr<PlanDispatch>& planDispatch = needs.planDispatch;
    const std::shared_ptr<WorkflowImport>& workflowImport = needs.workflowImport;
    const std::shared_ptr<PlannerPlanFiles>& planFiles = needs.planFiles;
    const std::shared_ptr<CaptureIngest>& captureIngest = needs.captureIngest;
    CaseTaskStarts* caseStarts = needs.caseStarts;
    RuntimeStores& stores = needs.stores;
    FleetService& fleet = needs.fleet;
    const std::shared_ptr<SandboxService>& sandbox = needs.sandbox;
    SessionService& sessions = needs.sessions;
    MessagingService& messaging = needs.messaging;
    LaunchService& launch = needs.launch;
    CaptureOutboxService& capture = needs.capture;
    GatewayService& gateways = needs.gateways;
    DeviceLinkService& devices = needs.devices;
    StatusService& status = needs.status;
    async::LaunchedTasks& launched = needs.launched;
    const std::shared_ptr<IRuntimeFacts>& runtimeFacts = needs.runtimeFacts;
    const std::shared_ptr<IRuntimeHosts>& runtimeHosts = needs.runtimeHosts;
    const std::shared_ptr<ISquads>& squads = needs.squads;
    const std::shared_ptr<SquadService>& squadService = needs.squadService;
    const std::shared_ptr<ITossbinCentre>& tossbin = needs.tossbin;
    const std::shared_ptr<IIdentity>& identity = needs.identity;
    TaskRunDispatch::Ports& runs = taskRun->ports();
    // The session manager is asked for on each call and not kept, so the task run sees what the
    // stores hold at that moment. Null means that the stores are gone or have no manager.
    runs.sessions = [guard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<sessions::SessionManager> {
        return guard ? guard->sessions() : nullptr;
    };
    runs.fleet = &fleet;
    // A sandbox service that has ended reads as no parked containers, so callers need no separate
    // case for it.
    runs.parkedContainers = [guard = std::weak_ptr<SandboxService>(sandbox)] {
        const std::shared_ptr<SandboxService> held = guard.lock();
        return held ? held->parkedContainers() : QSet<QString>{};
    };
    // A coroutine lambda keeps its captures in the closure, not in the coroutine's own state. The
    // guard is therefore locked before the await, and the local `held` keeps the service alive
    // until the wake has ended.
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
                // The inner callback borrows the worker, the text and the task by reference, so it
                // relies on being run before `editTaskQueueByWorker` returns. Indexing creates the
                // queue for a worker that had none, and the prompt goes to its end.
                queue[worker].append(QueuedPrompt{.text = std::move(text), .taskID = std::move(task)});
            });
    };
    // A native worker's agent starts again on this computer, a local box's in its box, and a
    // box's on a host in that box.
    runs.restartIfKeysChanged = [guard = QPointer<NativeStarts>(needs.nativeStarts),
                                 boxes = std::weak_ptr<SandboxService>(sandbox),
                                 hosts = needs.remoteCloud](WorkerID worker) -> QCoro::Task<bool> {
        // The order of the three decides who restarts the worker. The native starts and the hosts
        // are asked whether it is theirs, the sandbox service is not, so it has to come last as
        // the fallback. `worker` is moved only in a branch that returns, which leaves it intact
        // for the next question.
        if (guard && guard->startsAgainWithSavedKeys(worker))
            co_return co_await guard->restartIfKeysChanged(std::move(worker));
        if (hosts && hosts->startsAgainWithSavedKeys(worker))
            co_return co_await hosts->restartIfKeysChanged(std::move(worker));
        if (const std::shared_ptr<SandboxService> held = boxes.lock())
            co_return co_await held->restartIfKeysChanged(std::move(worker));
        // Reached when neither of the first two claims the worker and the sandbox service is gone:
        // nothing was restarted.
        co_return false;
    };
    // The task's prompt is its first, and its first turn the task's.
    runs.restartOnHost = [landing = needs.moveLanding, launchGuard = QPointer<LaunchService>(&needs.launch)](
                             Worker worker, VerifiedRuntimeHost host, QString prompt,
                             WorkTaskID task) -> QCoro::Task<std::optional<QString>> {
        // The move landing is looked up at call time and can be missing in two ways: no lookup was
        // given, or the lookup returns null.
        const std::shared_ptr<IMoveLanding> held = landing ? landing() : nullptr;
        // The result is the failure's text, so an empty optional means that the worker was
        // started. A shutdown has to return a sentence, or it would read as success.
        if (!held || !launchGuard)
            co_return u"Quillmar shut down while starting the worker on " + host.manifest.host + u'.';
        const QString name = worker.containerName();
        // The note ties the container's name to the task before the start is awaited, so it is
        // already in place while the start runs. A start that fails takes it back, so that a later
        // worker of the same name does not find this task.
        launchGuard->registrationNotes().dispatchTask.set(name, task);
        std::optional<QString> first = std::move(prompt);
        std::optional<QString> failure = co_await held->restartOnHost(worker.id, std::move(host), std::move(first));
        if (failure && launchGuard)
            (void)launchGuard->registrationNotes().dispatchTask.take(name);
        co_return failure;
    };
    runs.startWorkerForTask = [guard = QPointer<CaseTaskStarts>(caseStarts)](
                                  WorkSessionID session, WorkTaskID task, Date at) -> QCoro::Task<bool> {
        // False covers both a start that was refused and a service that is gone.
        if (!guard)
            co_return false;
        co_return co_await guard->startWorkerForTask(std::move(session), std::move(task), at);
    };
    runs.bootSummary = [guard = QPointer<CaseTaskStarts>(caseStarts)](
                           const WorkSessionID& session) -> std::optional<ExecutionSummary> {
        // `contains` is asked first because `value` alone would return a default summary for an
        // unknown session, which could not be told from a real one.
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
    // The vault is read from the launch service's port now, during the wiring, so that port must
    // be bound before this function is called. The command jobs and the import below receive this
    // same vault.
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
    // A runner given by the caller is used; otherwise one is made here, so the port is bound
    // either way.
    commandJobs->ports().macRunner.bind(
        needs.macJobRunner ? std::move(needs.macJobRunner) : std::make_shared<MacJobRunner>());
    commandJobs->ports().refreshOutbox = [guard = QPointer<CaptureOutboxService>(&capture)](WorkSessionID session) {
        if (guard)
            (void)guard->refreshSessionOutbox(session);
    };
    commandJobs->ports().launch = [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name, QCoro::Task<void> task) {
        if (tasks)
            tasks->launch(std::move(name), std::move(task));
    };
    // The check follows the last binding of the command jobs' ports, and a port added to them
    // later must be bound above it. Missing ports stop the wiring here with their names in one
    // text, separated by commas, instead of showing up when a job first needs them.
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
    // These are copies of the callbacks set above. Moving this section before them would copy
    // empty ones, and replacing a callback in `runs` afterwards would not change the planner's.
    planning.sessions = runs.sessions;
    planning.fleet = &fleet;
    planning.parkedContainers = runs.parkedContainers;
    planning.wakeIfParked = runs.wakeIfParked;
    planning.catalog = runs.catalog;
    planning.sandbox = launch.ports().sandboxSpawn;
    planning.sandboxEngine = [facts = std::weak_ptr<IRuntimeFacts>(runtimeFacts),
                              gatewaysGuard = QPointer<GatewayService>(&gateways)]() -> std::optional<sandbox::ContainerEngine> {
        const std::shared_ptr<IRuntimeFacts> held = facts.lock();
        // An engine alone is not enough: the gateways must also have a host URL and a token. With
        // Docker installed but an empty token the planner is told there is no engine, as it is
        // when either service is gone.
        if (!held || !gatewaysGuard || !gatewaysGuard->ingestHostURL() || gatewaysGuard->ingestToken().isEmpty())
            return std::nullopt;
        const std::optional<ContainerEngineStatus> engine = held->containerEngine();
        // The status may be present with its kind or its program path still unknown, and an empty
        // path counts as unknown.
        if (!engine || !engine->kind || !engine->executablePath || engine->executablePath->isEmpty())
            return std::nullopt;
        // The reported kind is translated one to one, so Colima stays Colima and is not folded
        // into Docker. A value outside the three cases ends at the empty result below.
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
    // This callback shares ownership, so the task run keeps the plan dispatch alive. The plan
    // dispatch's ports must not own the task run in return, or neither would ever be released.
    runs.plan = [planDispatch](WorkTaskID task, WorkSessionID session, Date at) {
        return planDispatch->planTask(std::move(task), std::move(session), at);
    };
    // Importing a workflow or template from the web: the HTTPS fetcher, the file readers, the
    // stored key names and keys, the catalog's connectors, the staged brief and the auto-boot.
    WorkflowImport::Ports& imports = workflowImport->ports();
    imports.sessions = runs.sessions;
    // A fetcher given by the caller replaces the default one, which is built on the runtime's
    // clock.
    imports.fetcher = needs.workflowFetcher ? std::move(needs.workflowFetcher)
                                                  : std::make_shared<WorkflowFetcher>(basics.clock);
    imports.reader = orAbsent<IAutomationFileReader, AutomationFileReader>(std::move(needs.automationFileReader));
    imports.vault = runs.vault;
    imports.catalog = runs.catalog;
    {
        // Without an application support folder the system's temporary folder is used. The staging
        // root and the brief writer both start from this one value, so they cannot end up under
        // different folders.
        const QString support =
            needs.applicationSupport.isEmpty() ? QDir::tempPath() : needs.applicationSupport;
        imports.stagingRoot = SandboxPaths::stagingRoot(support);
        // After this function returns, the `stageBrief` callback is the only owner of this task
        // service, which lives as long as the callback does.
        const auto briefs = std::make_shared<TaskService>(TaskService::Deps{.applicationSupport = support});
        imports.stageBrief = [briefs](const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                                      const QUuid& run) { briefs->stageWorkflowBrief(text, origin, run); };
    }
    imports.boot = [guard = QPointer<PlanDispatch>(planDispatch.get())](
                       const WorkSessionID& session, const QString& recipe, const QString& label,
                       const StringMap& variables) {
        // The import holds the plan dispatch by guard only, and the outcome of the boot is dropped
        // here, so the import does not learn it through this port.
        if (guard)
            (void)guard->autoBoot(session, recipe, label, variables, std::nullopt, {});
    };
    imports.launch = runs.launch;
    // The keys questions the last run left: taken up once the start-up's approvals step has
    // rejected those left pending and the engines are known, so a worker can boot.
    imports.pendingQuestions = [guard = QPointer<RuntimeStores>(&stores)]() -> QCoro::Task<std::optional<QSet<QUuid>>> {
        // No store gives an empty optional, meaning that the pending requests are unknown. A store
        // without any gives an empty set, meaning that none is pending. The caller can act
        // differently on the two.
        const std::optional<eventstore::EventStore> store = guard ? guard->store() : std::nullopt;
        if (!store)
            co_return std::nullopt;
        QSet<QUuid> pending;
        for (const PendingApprovalRecord& record : co_await store->pendingApprovals())
            pending.insert(record.request.id);
        co_return pending;
    };
    // The start-up service is optional; without it this wiring resumes neither the waiting imports
    // nor the waiting command jobs.
    if (needs.startup) {
        // The import is also the connection's context object, so the connection ends when the
        // import is destroyed. That is what lets the lambda hold it as a raw pointer without
        // keeping it alive.
        QObject::connect(needs.startup, &StartupService::probesEnded, workflowImport.get(),
                         [import = workflowImport.get(), launch = runs.launch] {
                             launch(QStringLiteral("workflow keys of the last run"), import->resumeWaitingBoots());
                         });
        // The command jobs the last run left waiting for the user's word on their command.
        QObject::connect(needs.startup, &StartupService::probesEnded, commandJobs.get(),
                         [jobs = commandJobs.get(), launch = runs.launch] {
                             // The raw `jobs` pointer rests on the same rule, with the command
                             // jobs as the context object. The resumed work goes to the launched
                             // tasks under this name, as nothing awaits it here.
                             launch(QStringLiteral("command jobs of the last run"), jobs->resumeAwaitingJobs());
                         });
    }
    // The import is shared with the task run, which keeps it alive. Its own ports use copies of
    // callbacks that do not own the task run, so no ownership circle arises.
    runs.attachWorkflow = [workflowImport](QString name, QString rawURL, WorkSessionID session, Date at) {
        return workflowImport->attachWorkflow(std::move(name), std::move(rawURL), std::move(session), at);
    };
    // The plan files: the goal or crew step they belong to, the catalogue's jobs, the crew start.
    PlannerPlanFiles::Ports& planFilePorts = planFiles->ports();
    planFilePorts.sessions = runs.sessions;
    planFilePorts.fleet = &fleet;
    planFilePorts.catalog = runs.catalog;
    // The catalogue jobs are taken from the device link's port at wiring time, so that port has to
    // be bound earlier; binding it anew later would not reach the plan files.
    planFilePorts.jobs = devices.ports().catalogJobs.shared();
    planFilePorts.setAside = [](const QString& planFile, const QString& reason) { setAsideRefusedPlan(planFile, reason); };
    // The crews are held weakly and locked on each call, so the plan files do not prolong their
    // life and get null once they have ended.
    planFilePorts.squads = [held = std::weak_ptr<ISquads>(squads)] { return held.lock(); };
    planFilePorts.contractSquad = [guard = std::weak_ptr<TaskRunDispatch>(taskRun)](WorkTask task) -> QCoro::Task<std::optional<Squad>> {
        // The weak pointer is locked before the await, and `held` then keeps the task run alive
        // until the crew has been found. An ended task run answers like a task without a crew.
        const std::shared_ptr<TaskRunDispatch> held = guard.lock();
        if (!held)
            co_return std::nullopt;
        co_return co_await held->contractSquad(std::move(task));
    };
    planFilePorts.squadRootTask = [guard = std::weak_ptr<SquadService>(squadService)](
                              WorkSessionID session) -> QCoro::Task<std::optional<std::pair<Squad, WorkTask>>> {
        // The crew service is held for the length of this one question only. If it has ended,
        // there is no crew and no root task to report.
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
        .applicationSupport = needs.applicationSupport,
        .unmetContractSlots = [guard = std::weak_ptr<TaskRunDispatch>(taskRun)](
                                  WorkTask task) -> QCoro::Task<QList<JobSlotCheck::Unmet>> {
            // The task run owns the attach callback below, which owns this object. A strong
            // pointer back to the task run would close a circle and keep both alive for good.
            const std::shared_ptr<TaskRunDispatch> held = guard.lock();
            if (!held)
                co_return QList<JobSlotCheck::Unmet>{};
            co_return co_await held->unmetContractSlots(std::move(task));
        },
    });
    // This closure becomes the sole owner of the task attach object, which no other part of the
    // wiring holds after the return.
    runs.attach = [taskAttach](QUuid item, WorkTaskID task, WorkSessionID session, Date at) {
        return taskAttach->attachTossbinItem(item, std::move(task), std::move(session), at);
    };
    // Browser captures: the case store, the catalogue's routes and jobs, the automations, this
    // computer's identity as the owner of new cases, the registry's broadcast and the notice.
    CaptureIngest::Ports& capturePorts = captureIngest->ports();
    capturePorts.sessions = runs.sessions;
    capturePorts.catalog = runs.catalog;
    // The port is read once, here, and then watched weakly: the captures do not keep the catalogue
    // jobs alive, and each call locks them anew. The automations below are held in the same way.
    capturePorts.jobs = [held = std::weak_ptr<ICatalogJobs>(devices.ports().catalogJobs.shared())] { return held.lock(); };
    capturePorts.automation = [held = std::weak_ptr<IAutomationIntake>(devices.ports().automation.shared())] {
        return held.lock();
    };
    capturePorts.deviceID = [held = std::weak_ptr<IIdentity>(identity)] {
        const std::shared_ptr<IIdentity> identityHeld = held.lock();
        // An identity service that is gone gives a default `DeviceID`, so a case made at that
        // moment would not carry this computer's ID.
        return identityHeld ? identityHeld->deviceID() : DeviceID();
    };
    capturePorts.applicationSupport = needs.applicationSupport;
    // The guard is copied into the coroutine's parameter, so the broadcast does not depend on this
    // closure while it is suspended.
    capturePorts.syncRegistry = [guard = QPointer<FleetService>(&fleet)] { return broadcastRegistryThrough(guard); };
    // Only the address is kept, so the clock must outlive the capture ingest.
    capturePorts.clock = &basics.clock;
}

} // namespace quillmar::runtime
