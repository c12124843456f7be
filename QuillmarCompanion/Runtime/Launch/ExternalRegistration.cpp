/*
 * Turns a worker that reports in through the ingest gateway into a registered, wired-up worker,
 * and lists one that its supervisor still holds. The gateway's callbacks post to this object's
 * thread, where a registration drains the notes kept under the worker's name, folds them into one
 * metadata map, attaches the handle and then files everything keyed by the new worker ID. Notes
 * are taken, not read, so a name's notes serve one registration. Both entry paths fetch the
 * hand-off metadata before they take any notes, and they test a weak self pointer after an await
 * before they touch members again.
 */
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Framework/WorkerEventStream.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Catalog/AgentCatalog.h"
#include "models/Workers/AgentProvider.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/AdoptionRecords.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/WorkerEvent.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>

namespace quillmar::runtime {

namespace {

// The placement doubles as the worker's backend label and as the backend given to a teardown. None
// means the name is no box on this computer, and registration then looks among the remote names.
std::optional<QString> registrationPlacement(const std::optional<sandbox::ContainerEngine>& engine)
{
    if (!engine)
        return std::nullopt;
    return sandbox::container_engine::placementID(*engine);
}

// False for an empty path, a missing path and a plain file, so the inbox and outbox steps file
// only folders that are already there.
bool isExistingFolder(const QString& folder)
{
    return QFileInfo(folder).isDir();
}

// The webhook handed to the automation centre while the runtime lives.
QCoro::Task<int> forwardIngestWebhook(QPointer<ExternalRegistration> self, QString automationID, QString token,
                                      QByteArray body)
{
    // The arguments are taken by value because the coroutine frame has to own them across the
    // await. The guard is tested once, before the ports are reached.
    if (!self)
        co_return ExternalRegistration::kGoneStatus;
    // The shared pointer keeps the centre alive until its answer comes, even if the registration
    // object is destroyed meanwhile.
    const std::shared_ptr<IAutomationCentre> centre = self->ports().automationCentre.shared();
    co_return co_await centre->handleWebhook(std::move(automationID), std::move(token), std::move(body));
}

} // namespace

ExternalRegistration::ExternalRegistration(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList ExternalRegistration::unboundPorts() const
{
    // Only the late-bound ports are named here; the basics and the application support path are
    // plain values. A port added to Deps has to be added to this list too, or its absence goes
    // unreported.
    return unboundNames(m_deps.launch, m_deps.automation, m_deps.stores, m_deps.fleet, m_deps.status, m_deps.owners,
                        m_deps.approvals, m_deps.messaging, m_deps.automationCentre, m_deps.tasks);
}

// Builds the map in order of precedence: an insert replaces an earlier value under the same key,
// so later steps win. If the spawn metadata holds "planStepID" = "a" and the taken plan step is
// "b", the result holds "b". Moving a block changes which source wins. A note that is absent
// writes no key, so whatever an earlier source put there stays.
StringMap ExternalRegistration::assembleMetadata(const TakenNotes& notes, const QString& name)
{
    StringMap metadata = notes.spawnMetadata;
    if (notes.solutionID)
        metadata.insert(QStringLiteral("solutionID"), *notes.solutionID);
    for (auto entry = notes.handoff.cbegin(); entry != notes.handoff.cend(); ++entry)
        metadata.insert(entry.key(), entry.value());
    // The intent contributes its own projection, which overrides the hand-off and spawn entries.
    // Of the intent's raw spawn metadata only "squadConcurrency" is copied, and after the
    // projection, so that the raw value stands if both carry it.
    if (notes.intent) {
        const StringMap projected = notes.intent->registrationMetadata();
        for (auto entry = projected.cbegin(); entry != projected.cend(); ++entry)
            metadata.insert(entry.key(), entry.value());
        const auto squad = notes.intent->spawnMetadata.constFind(QStringLiteral("squadConcurrency"));
        if (squad != notes.intent->spawnMetadata.cend())
            metadata.insert(QStringLiteral("squadConcurrency"), *squad);
    }
    if (notes.runtimeHostID)
        metadata.insert(QStringLiteral("runtimeHostID"), *notes.runtimeHostID);
    // Qt prints a UUID in lower case, so it is raised here: a value beginning "6f9a" is stored
    // beginning "6F9A", without braces. Code that compares this entry as text has to use the same
    // form.
    if (notes.sessionID)
        metadata.insert(QStringLiteral("sessionID"),
                        notes.sessionID->rawValue().toString(QUuid::WithoutBraces).toUpper());
    // Written only when true. A reader has to take a missing key as not conversational, since
    // "false" is not stored by this step.
    if (notes.conversational)
        metadata.insert(QStringLiteral("conversational"), QStringLiteral("true"));
    if (notes.cloud) {
        metadata.insert(QStringLiteral("cloudProvider"), notes.cloud->provider);
        metadata.insert(QStringLiteral("cloudInstanceID"), notes.cloud->instanceID);
        metadata.insert(QStringLiteral("cloudRegion"), notes.cloud->region);
        // The door is optional within the cloud note, so the provider, instance and region keys
        // can be present without the two door keys.
        if (notes.cloud->door) {
            metadata.insert(QStringLiteral("cloudDoorGroup"), notes.cloud->door->groupID);
            metadata.insert(QStringLiteral("cloudDoorName"), notes.cloud->door->groupName);
        }
    }
    if (notes.planStepID)
        metadata.insert(QStringLiteral("planStepID"), *notes.planStepID);
    if (notes.planDigest)
        metadata.insert(QStringLiteral("planDigest"), *notes.planDigest);
    // These entries describe the terminal that registration opens after the attach; the container
    // is addressed by the registration name itself.
    if (notes.containerTerminal) {
        metadata.insert(QStringLiteral("terminal"), QStringLiteral("pty"));
        metadata.insert(QStringLiteral("host"), QStringLiteral("container"));
        metadata.insert(QStringLiteral("containerName"), name);
    }
    return metadata;
}

std::optional<QString> ExternalRegistration::boxRuntimeName(const std::optional<QString>& runtime)
{
    // A note of nothing but white space counts as no note, which avoids a name that reads only "
    // in a box".
    if (!runtime || runtime->trimmed().isEmpty())
        return std::nullopt;
    // The provider's own name where it names one agent; the catalogue's for an ACP agent.
    QString agent = *runtime;
    // The option is used only if its runtime is exactly the one asked for. Otherwise the noted
    // text stands as it is, so an uncatalogued "foo" reads "foo in a box".
    if (const std::optional<AgentOption> option = AgentCatalog::option(*runtime, std::nullopt); option && option->runtime == *runtime)
        agent = option->provider == AgentProvider::acp ? option->name : displayName(option->provider);
    return agent + u" in a box";
}

// Drains the books for one name and has no await inside, so nothing else on the thread can run
// between two takes. A second call for the same name finds the taken entries gone. The launch
// intent is the exception: it is copied and stays in its book.
ExternalRegistration::TakenNotes ExternalRegistration::takeLaunchNotes(const QString& name, StringMap handoff,
                                                                       const std::optional<QString>& staging, Date now)
{
    IRegistrationOwners& owners = *m_deps.owners;
    LaunchService& launch = *m_deps.launch;
    RegistrationNotes& notes = launch.registrationNotes();
    TakenNotes taken;
    taken.spawnMetadata = notes.spawnMetadata.take(name).value_or(StringMap());
    // The host record is laid over the spawn metadata, so for a key in both the host's value is
    // kept.
    if (const std::optional<StringMap> kept = notes.hostRecord.take(name)) {
        for (auto entry = kept->cbegin(); entry != kept->cend(); ++entry)
            taken.spawnMetadata.insert(entry.key(), entry.value());
    }
    taken.solutionID = notes.solution.take(name);
    taken.handoff = std::move(handoff);
    // The session filing of the attach takes the launch intent itself; whatever it leaves is
    // taken once the attach returns.
    if (const auto hint = launch.pendingLaunchHintByName().constFind(Worker::nameSlug(name));
        hint != launch.pendingLaunchHintByName().cend())
        taken.intent = *hint;
    taken.runtimeHostID = notes.runtimeHost.take(name);
    taken.runtime = notes.runtime.take(name);
    // A registration from a runtime host also counts as a sign of life of that host, stamped with
    // the time the caller read at its start.
    if (taken.runtimeHostID)
        owners.recordHostTraffic(*taken.runtimeHostID, now);
    taken.sessionID = owners.takePendingSession(name);
    // Being conversational is read from the staging folder, so a name without one is treated as
    // not conversational.
    taken.conversational = staging && isConversationalContract(*staging);
    taken.cloud = owners.takePendingCloudInstance(name);
    taken.planStepID = owners.takePendingPlanStep(name);
    taken.planDigest = owners.takePendingPlanDigest(name);
    return taken;
}

QCoro::Task<std::optional<WorkerID>> ExternalRegistration::listHeldElsewhere(QString name, QUuid machine)
{
    const QPointer<ExternalRegistration> self(this);
    // Tested before any note is taken, so that a call made without a registry leaves the name's
    // notes in place.
    if (!m_deps.stores->registry())
        co_return std::nullopt;
    IRegistrationOwners& owners = *m_deps.owners;
    const Date now = m_deps.basics.clock.now();
    (void)owners.takePendingRemoteName(name);
    owners.clearRemoteBoot(name);
    QMap<QString, QString> handoff = co_await m_deps.launch->handoffMetadata();
    if (!self)
        co_return std::nullopt;
    LaunchService& launch = *m_deps.launch;
    RegistrationNotes& notes = launch.registrationNotes();
    const TakenNotes taken = takeLaunchNotes(name, std::move(handoff),
                                             SandboxPaths::stagingFolder(m_deps.applicationSupport, name), now);
    // Its supervisor sends the first prompt; the name is the one its trust record keeps.
    (void)notes.prompt.take(name);
    (void)notes.displayName.take(name);
    (void)notes.dispatchTask.take(name);

    // The backend and container name are inserted after the notes are assembled, so that no note
    // can override where the worker is listed.
    StringMap metadata = assembleMetadata(taken, name);
    metadata.insert(QStringLiteral("backend"), kRemoteCloud.toString());
    metadata.insert(QStringLiteral("containerName"), name);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.avatarSymbol = WorkerAttach::kAvatarSymbol.toString();
    worker.role = kRole.toString();
    worker.provider = AgentProvider::external;
    worker.status = WorkerStatus::offline;
    // The runtime its recipe runs, so that it does not show as "external" while held elsewhere.
    worker.runtime = taken.runtime.value_or(QString::fromUtf16(AdoptionRecord::kExternalRuntime));
    worker.machineID = machine;
    worker.metadata = std::move(metadata);
    // The filing needs the launch intent to be in its book still, so the hint is taken only
    // further down, once this has returned.
    co_await launch.fileWorkerIntoSession(worker, name, std::nullopt);
    if (!self)
        co_return std::nullopt;
    launch.settleStart(worker, std::nullopt, false);
    (void)launch.takeLaunchHint(name);
    // Maps the name to this worker's ID, which lets a later registration under the same name find
    // this entry again. It has to come before the worker is moved into the registry change below.
    m_deps.fleet->reattachIndex()->set(name, worker.id);
    // Copied out first, because the next statement moves the worker away while the ID is still
    // needed for the result.
    const WorkerID id = worker.id;
    IFleet::RegistryChange upsert = [worker = std::move(worker)](registry::WorkerRegistry& registry) {
        registry.upsertWorker(worker);
        return true;
    };
    // No self test follows this await: the rest uses only the name and the ID, both held in the
    // coroutine frame.
    co_await m_deps.fleet->updateRegistry(true, std::move(upsert));
    qCInfo(lcRuntime).noquote() << u"registration: " + loggable(name) + u" is listed, held by its supervisor";
    co_return id;
}

// Runs the numbered steps in order, from refusing a deleted name to sending the first prompt. The
// handle may be null: the attach is then asked for without a reattach ID, and the launch trouble
// and the first prompt are skipped. A result without a worker ID ends the work after the waiting
// run is answered and any failure is announced.
QCoro::Task<void> ExternalRegistration::registerExternalWorker(std::shared_ptr<adapters::ExternalWorker> handle,
                                                               QString name)
{
    const QPointer<ExternalRegistration> self(this);
    IRegistrationOwners& owners = *m_deps.owners;
    const Date now = m_deps.basics.clock.now();

    // 1. A container removed in the last minute is not let back in.
    const QHash<QString, Date> deleted = owners.pruneRecentlyDeletedContainers(
        now.addingSeconds(-double(std::chrono::duration_cast<std::chrono::seconds>(kDeletedGuard).count())));
    // The pruning forgets removals at or before the cutoff, so what remains is less than a minute
    // old. With a 60 second guard and a registration at 12:01:00, a removal at 12:00:00 is
    // forgotten and the name is let in, while one at 12:00:01 still refuses it.
    if (deleted.contains(name)) {
        qCInfo(lcRuntime).noquote() << u"rejecting re-register of just-deleted worker " + loggable(name);
        co_await owners.tearDownWorker(name, registrationPlacement(owners.pendingSandboxEngine(name)));
        co_return;
    }

    // 2. Where it runs.
    std::optional<QString> label = registrationPlacement(owners.pendingSandboxEngine(name));
    // A local box wins over a remote start, and the remote name is looked up and removed only when
    // there is no local engine. A name in neither book leaves the label empty, and the attach gets
    // no backend.
    if (label)
        owners.removePendingSandboxName(name);
    else if (owners.takePendingRemoteName(name))
        label = kRemoteCloud.toString();

    // 3.
    owners.clearRemoteBoot(name);

    // 4. The launch notes become its metadata. The hand-off candidates are asked for first,
    // so that every note is taken in one step right before the attach.
    LaunchService& launch = *m_deps.launch;
    QMap<QString, QString> handoff = co_await launch.handoffMetadata();
    if (!self)
        co_return;
    RegistrationNotes& notes = launch.registrationNotes();
    // The name is the worker's own word: a name that is not one plain folder name has no staging.
    const std::optional<QString> staging = SandboxPaths::stagingFolder(m_deps.applicationSupport, name);
    TakenNotes taken = takeLaunchNotes(name, std::move(handoff), staging, now);
    AutomationService& automation = *m_deps.automation;
    // Read before the attach, because the attach step may answer the run and the failure branch
    // still has to know that one owned this worker.
    const bool automationRun = automation.pendingAutomationByName().contains(name);
    // Only the "sandbox:local" placement asks for the program. For another label, or when the
    // owners name no such program, there is no container terminal.
    const std::optional<QString> executable =
        label == kSandboxLocal ? owners.appleContainerExecutable() : std::optional<QString>();
    // Has to be set before the metadata is assembled, which writes the terminal, host and
    // container name entries from it.
    taken.containerTerminal = executable.has_value();
    const std::optional<QString> prompt = notes.prompt.take(name);
    const std::optional<QString> displayName = notes.displayName.take(name);
    const std::optional<QString> launchTrouble = notes.launchTrouble.take(name);
    const bool installEval = notes.installEval.contains(name);
    const StringMap metadata = assembleMetadata(taken, name);
    // Held so that the run is answered even when the runtime goes away during the attach.
    const std::shared_ptr<AutomationSpawnContinuation> waiting = automation.pendingAutomationWorkerID().value(name);

    // 5.
    AttachRequest request{
        .name = name,
        .role = kRole.toString(),
        .folder = QDir::homePath(),
        .backend = label,
        .reattachID = handle ? std::optional<WorkerID>(handle->workerID()) : std::nullopt,
        .extraMetadata = metadata.isEmpty() ? std::nullopt : std::optional<StringMap>(metadata),
        .preferredName = displayName,
        .runtimeName = boxRuntimeName(taken.runtime),
    };
    // The handle is passed as a copy because the launch trouble and the first prompt need it after
    // the attach.
    const std::optional<WorkerID> id = co_await owners.launchAdapter(handle, std::move(request));
    // Uses only locals of this coroutine, so it can still answer the run when the runtime has gone
    // away during the attach. Without a worker ID the run gets an error instead of waiting on.
    const auto answerRun = [&] {
        if (!waiting)
            return;
        if (id)
            waiting->resume(*id);
        else
            waiting->resume(AutomationEngineError::invalid(AutomationService::kNotAttached.toString()));
    };
    if (!self) {
        answerRun();
        co_return;
    }
    (void)m_deps.launch->takeLaunchHint(name);

    // 6.
    if (taken.containerTerminal && id) {
        // The flag was set from the presence of the program, so dereferencing it below holds. For
        // a worker "box-1" the terminal runs the program with "exec -i -t box-1 bash -l", an
        // interactive login shell in the box. The arguments are a list, so the name needs no
        // quoting.
        m_deps.owners->setPreviewContainerName(*id, name);
        terminal::PTYWorkerHandle::Launch shell{
            .executable = *executable,
            .args = {QStringLiteral("exec"), QStringLiteral("-i"), QStringLiteral("-t"), name, QStringLiteral("bash"),
                     QStringLiteral("-l")},
            .environment = std::nullopt,
            .currentDirectory = std::nullopt,
        };
        m_deps.owners->addContainerTerminal(*id, std::move(shell), name);
    }

    // 7. The attach step answers the run; a run it left waiting is answered here, once.
    m_deps.automation->answerAutomationRegistration(name, id);
    answerRun();

    // 8.
    if (!id) {
        // The failure is announced under the display name if the launch gave one, else under the
        // registration name.
        if (!automationRun && !installEval)
            co_await announceFailure(displayName.value_or(name));
        co_return;
    }

    // 9.
    RegistrationNotes& after = m_deps.launch->registrationNotes();
    // Until now the evaluation was known by the worker's name; from here it can be found by worker
    // ID.
    if (installEval)
        after.installEvalNameByWorker.insert(*id, name);
    if (m_deps.owners->holdsWorkspace(name))
        m_deps.owners->recordLeaseHolder(*id, name);
    // A folder noted at launch comes before the staging folder. The note is taken even if its
    // folder turns out not to exist, and then no inbox is set: staging stands in for a missing
    // note, not for a missing folder.
    std::optional<QString> inbox = m_deps.launch->takePendingInbox(name);
    if (!inbox)
        inbox = staging;
    if (inbox && isExistingFolder(*inbox))
        m_deps.fleet->directory().setInbox(*inbox, *id);
    // The default outbox lies beside the staging folder, not inside it: a staging folder ending in
    // "/box-1" gives one ending in "/box-1__outbox". As with the inbox, the folder is not created
    // here.
    std::optional<QString> outbox = m_deps.launch->takePendingOutbox(name);
    if (!outbox && staging)
        outbox = *staging + u"__outbox";
    if (outbox && isExistingFolder(*outbox))
        m_deps.fleet->directory().setOutbox(*outbox, *id);
    const std::optional<WorkTaskID> dispatchTask = after.dispatchTask.take(name);
    // What its start could not give it comes first in its conversation, as its own error.
    if (launchTrouble && handle)
        (void)handle->events()->emit(*id, std::nullopt, WorkerEventKind::error(*launchTrouble),
                                     m_deps.basics.clock.now());
    // Leaves before a turn is announced, so that a worker without a first prompt has no expected
    // turn that nothing would start.
    if (!prompt || !handle)
        co_return;
    using ExpectedTurn = sessions::SessionManager::ExpectedTurn;
    // The turn is announced before the prompt is sent, since the worker's events may arrive while
    // the send is still awaited. With a dispatch task the turn is credited to that task, else to
    // none.
    const ExpectedTurn turn = dispatchTask ? ExpectedTurn::dispatch(*dispatchTask) : ExpectedTurn::unattributed();
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
        manager->expectTurn(turn, *id);
    bool sent = true;
    // An exception from the send ends here, which keeps a refused prompt from failing a
    // registration that is otherwise complete. The flag carries the outcome to the code below.
    try {
        co_await handle->sendPrompt(*prompt);
    } catch (...) {
        sent = false;
    }
    // With the runtime gone there are no ports left to reach, so the expected turn is withdrawn
    // only while this object lives.
    if (sent || !self)
        co_return;
    // The worker stays registered; only the turn it will not take is withdrawn.
    qCInfo(lcRuntime).noquote() << u"registration: the first prompt did not reach worker "
            + id->rawValue().toString(QUuid::WithoutBraces);
    // Undoes the announcement made before the send; left in place, it would be matched to a later
    // turn of this worker. The manager is fetched anew rather than held across the await.
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
        manager->dropLastExpectedTurn(*id);
}

QCoro::Task<void> ExternalRegistration::announceFailure(QString label)
{
    RuntimeStores& stores = *m_deps.stores;
    // Without a bus there is nowhere to publish, so the failure is dropped without an event.
    if (!stores.bus())
        co_return;
    // The label is a launcher's name for the worker: kept short and plain for the phone.
    const QString summary = SpawnRequests::failureSummary(SpawnRequests::FailedStart::launch, label,
                                                          m_deps.status->statusMessage(), kLabelCharacters);
    // No worker was attached, so the event carries a fresh random ID that belongs to no registered
    // worker. The summary includes the status line as it stood when this was called. Nothing of
    // this object is used after the await, so no guard is needed.
    const std::optional<WorkerEvent> stored =
        co_await stores.publishNew(WorkerID::random(), WorkerEventKind::finishedTask(false, summary),
                                   m_deps.basics.clock.now());
    Q_UNUSED(stored);
}

// The callbacks other than the webhook share one shape: test the guard, post to this object's
// thread, test again, then launch a task. The call is queued even from the same thread, so the
// gateway's call returns before the work begins. The second test is needed because the posted step
// runs later than the first.
IngestCallbacks ExternalRegistration::ingestCallbacks()
{
    using Handle = IngestCallbacks::Handle;
    const QPointer<ExternalRegistration> guard(this);
    IngestCallbacks callbacks;
    callbacks.onRuntimeRegistered = [guard](Handle handle, QString name) {
        QObject* const context = guard.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [guard, handle = std::move(handle), name = std::move(name)]() mutable {
                if (!guard)
                    return;
                guard->m_deps.tasks->launch(QStringLiteral("external registration"),
                                            guard->registerExternalWorker(std::move(handle), std::move(name)));
            },
            Qt::QueuedConnection);
    };
    callbacks.onApprovalRequest = [guard](ApprovalRequest request, Handle handle) {
        QObject* const context = guard.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [guard, request = std::move(request), handle = std::move(handle)]() mutable {
                // A request without a handle is dropped, as there would be no worker to carry the
                // decision back to.
                if (!guard || !handle)
                    return;
                // The worker's attachment when it is the handle's, so that the decision reaches
                // the same object supervision holds; else the handle on its own.
                std::shared_ptr<IAgentAdapter> adapter;
                const IFleet::Adapters& attached = guard->m_deps.fleet->adapters();
                // A match on worker ID alone is not enough. If the worker's entry wraps handle A
                // and the request came through handle B, B gets a wrapper of its own, so the
                // decision goes to the connection that asked.
                if (const auto found = attached.constFind(handle->workerID());
                    found != attached.cend() && found->adapter && found->adapter->agent() == handle)
                    adapter = found->adapter;
                else
                    adapter = std::make_shared<AttachedAgent>(handle);
                guard->m_deps.tasks->launch(QStringLiteral("approval request"),
                                            guard->m_deps.approvals->handleAdapterApproval(std::move(request),
                                                                                           std::move(adapter)));
            },
            Qt::QueuedConnection);
    };
    callbacks.onChat = [guard](ChatMessage message, Handle) {
        QObject* const context = guard.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [guard, message = std::move(message)]() mutable {
                if (!guard)
                    return;
                guard->m_deps.tasks->launch(QStringLiteral("worker chat"),
                                            guard->m_deps.messaging->recordWorkerChat(std::move(message)));
            },
            Qt::QueuedConnection);
    };
    // Posted the same way as the requests, so a withdrawal sent after its request from the same
    // thread is also handed on after it.
    callbacks.onApprovalsWithdrawn = [guard](WorkerID worker, QList<QUuid> requestIDs) {
        QObject* const context = guard.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [guard, worker = std::move(worker), requestIDs = std::move(requestIDs)]() mutable {
                if (!guard)
                    return;
                guard->m_deps.tasks->launch(QStringLiteral("approvals withdrawn"),
                                            guard->m_deps.approvals->withdrawWorkerApprovals(std::move(worker),
                                                                                             std::move(requestIDs)));
            },
            Qt::QueuedConnection);
    };
    // Not posted like the others, because the caller needs the status as a result and gets the
    // task itself. The coroutine is a free function, so its frame owns the guard and arguments; a
    // coroutine lambda would read its captures from the callback object, which may be gone by the
    // time it resumes.
    callbacks.onAutomationWebhook = [guard](QString automationID, QString token, QByteArray body) {
        return forwardIngestWebhook(guard, std::move(automationID), std::move(token), std::move(body));
    };
    return callbacks;
}

} // namespace quillmar::runtime

#include "moc_ExternalRegistration.cpp"
