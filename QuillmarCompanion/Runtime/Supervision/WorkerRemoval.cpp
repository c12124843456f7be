// Worker removal: the worker's agent, tables, grants, container or cloud server, channel,
// registry entry and session membership, and the status line that says what happened.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCompanion/Runtime/Ports/IGrantRevocation.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ITagLaunchedWorkers.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/TagFlags.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Sandbox/LocalContainerBackend.h"

#include <qcoro/qcorotimer.h>

#include <QDir>

#include <exception>

namespace quillmar::runtime {

namespace {

// Takes a worker out of the fleet in one ordered pass, then prunes its session if nothing is left
// in it. removeWorker uses m_removing to let one pass per worker run at a time. removeWorkerOnce
// reads the worker's record for its session, container and cloud server, lets those go, and only
// then has the registry drop the record. Local containers go through tearDownWorker, cloud servers
// through the remote workers port. The service may be destroyed while a coroutine is suspended, so
// code that goes on after a co_await checks its QPointer before touching members.
const QString kRemoteCloud = QStringLiteral("remote:cloud");

// No metadata and no such key both give nullopt, but a key recorded with an empty string gives
// that empty string, so callers that test only for presence take it as set.
std::optional<QString> metadataValue(const Worker& worker, const QString& key)
{
    if (!worker.metadata)
        return std::nullopt;
    const auto found = worker.metadata->constFind(key);
    if (found == worker.metadata->cend())
        return std::nullopt;
    return *found;
}

// Returns a copy, so the record stays usable across a co_await during which the directory's list
// may change.
std::optional<Worker> findWorker(const QList<Worker>& workers, const WorkerID& id)
{
    for (const Worker& worker : workers) {
        if (worker.id == id)
            return worker;
    }
    return std::nullopt;
}

// The door exists only when both its group id and name were recorded.
std::optional<CloudBoxDoor> cloudDoor(const Worker& worker)
{
    const std::optional<QString> group = metadataValue(worker, QStringLiteral("cloudDoorGroup"));
    const std::optional<QString> name = metadataValue(worker, QStringLiteral("cloudDoorName"));
    if (!group || !name)
        return std::nullopt;
    // A missing provider or region does not cancel the door: it becomes an empty string here,
    // while a missing group id or name has already returned nullopt.
    return CloudBoxDoor{.providerID = metadataValue(worker, QStringLiteral("cloudProvider")).value_or(QString()),
                        .groupID = *group,
                        .groupName = *name,
                        .region = metadataValue(worker, QStringLiteral("cloudRegion")).value_or(QString())};
}

void warnRemoval(const WorkerID& worker, const QString& step, const std::exception& error)
{
    qCWarning(lcRuntime).noquote() << u"removal: " + step + u" of worker " + worker.description() + u" failed: "
                                          + QString::fromUtf8(error.what());
}

} // namespace

// Covers the ports that removal, pruning and tear-down dereference without a null check, so a port
// newly used that way belongs in this list. The runner and removeTagFlag are left out because each
// has a fallback where it is used.
QStringList SupervisionService::removalUnbound() const
{
    const Deps::Removal& r = m_deps.removal;
    return unboundNames(r.approvals, r.status, r.launch, r.tags, r.gateways, r.remoteBoots, r.supervisors, r.preview,
                        r.terminals, r.surfacing, r.outboxListing, r.moves, r.remoteWorkers, r.sandbox);
}

QCoro::Task<void> SupervisionService::removeWorker(WorkerID worker)
{
    QPointer<SupervisionService> self(this);
    // One removal per worker at a time: a second request waits for the first to end and then
    // runs against what it left, which is nothing.
    while (self && self->m_removing.contains(worker))
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (!self)
        co_return;
    // No suspension lies between the loop's last look at m_removing and this insert, so two
    // requests woken one after the other cannot both get through.
    m_removing.insert(worker);
    // An exception that escapes a step ends the pass there: the later steps do not run, no closing
    // status line is set, and the caller sees an ordinary return. A new request can then run the
    // steps again.
    try {
        co_await removeWorkerOnce(worker);
    } catch (const std::exception& error) {
        warnRemoval(worker, QStringLiteral("the removal"), error);
    }
    // Reached after a failure too. A worker left in the set would keep later requests for it in
    // the wait loop for as long as the service lives.
    if (self)
        self->m_removing.remove(worker);
}

// The order matters in two places: whatever needs the worker's record comes before the registry
// change in step 12, and the session is detached before it is considered for pruning.
QCoro::Task<void> SupervisionService::removeWorkerOnce(WorkerID worker)
{
    QPointer<SupervisionService> self(this);
    Deps::Removal& r = m_deps.removal;
    IFleet& fleet = *m_deps.fleet;

    // 1. The agent stops; its attachment goes whether or not there was one.
    if (const auto found = fleet.adapters().constFind(worker); found != fleet.adapters().cend() && found->adapter) {
        // The shared copy keeps the adapter alive while stop() is suspended, even if the table
        // drops its entry meanwhile.
        const std::shared_ptr<IAgentAdapter> adapter = found->adapter;
        co_await adapter->stop();
        if (!self)
            co_return;
    }
    // Looked up afresh because the table may have changed while the agent was stopping; with no
    // entry left, no edit is made.
    if (fleet.adapters().contains(worker))
        fleet.editAdapters([&](IFleet::Adapters& attached) { attached.remove(worker); });

    // 2. The worker's further terminals in its container.
    co_await m_deps.removal.terminals->closeContainerTerminals(worker);
    if (!self)
        co_return;

    // 3. to 7. The per-worker tables, previews, grants, folders and surfaced files.
    r.preview->forget(worker, true);
    r.approvals->revokeWorkerGrants(worker);
    fleet.directory().clearFolders(worker);
    r.surfacing->forgetWorker(worker);
    for (const std::shared_ptr<IWorkerState>& state : std::as_const(r.workerState))
        state->forget(worker);
    // Its knowledge context goes; the pages stay in its folder.
    m_deps.journal->forget(worker);

    // 8. and 9. The session it was in; the user ended it.
    std::optional<WorkSessionID> session;
    // Read now because the registry forgets the worker in step 12. Without a recorded sessionID
    // the optional stays empty, and step 13 still detaches the worker but skips pruning and the
    // outbox refresh.
    if (const std::optional<Worker> record = findWorker(fleet.directory().workers(), worker)) {
        if (const std::optional<QString> text = metadataValue(*record, QStringLiteral("sessionID")))
            session = WorkSessionID::fromString(*text);
    }
    fleet.userTerminatedWorkers().insert(worker);

    // 10. What it ran on.
    SupervisorStopOutcome supervisor = SupervisorStopOutcome::none();
    bool serverGone = false;
    std::optional<QString> cloudNote;
    if (const std::optional<Worker> record = findWorker(fleet.directory().workers(), worker)) {
        const QString container = record->containerName();
        const std::optional<QString> backend = metadataValue(*record, QStringLiteral("backend"));
        const bool local = sandbox::LocalContainerBackend::isLocalPlacement(backend);

        // Comes before the container is torn down, as it does in finishWorkerOnce.
        supervisor = co_await r.supervisors->stopOrphanedSupervisor(container);
        if (!self)
            co_return;
        // tearDownWorker releases the ingest token too, but it runs only for local workers and
        // never releases the egress token, so both are released here for every placement.
        r.gateways->releaseIngestToken(container);
        r.gateways->releaseEgressToken(container);
        r.remoteBoots->removeRemoteTunnelPort(container);
        r.sandbox->removeParkedContainer(container);
        fleet.reattachIndex()->remove(container);
        // Noted before the tear-down suspends, so code that runs in between already finds the name
        // here. Placements that are neither local nor remote:cloud are not noted.
        if (local || backend == kRemoteCloud)
            m_recentlyDeletedContainers.insert(container, m_deps.basics.clock.now());
        // With no host given, tearDownWorker takes its local path. It also drops the adoption,
        // which is why the call further down is for workers that are not local.
        if (local) {
            co_await tearDownWorker(container, backend, std::nullopt);
            if (!self)
                co_return;
        }
        const std::optional<QString> provider = metadataValue(*record, QStringLiteral("cloudProvider"));
        const std::optional<QString> instance = metadataValue(*record, QStringLiteral("cloudInstanceID"));
        // Both values are needed to name a server; with either one absent nothing is terminated
        // and serverGone stays false.
        if (provider && instance) {
            const std::optional<QString> region = metadataValue(*record, QStringLiteral("cloudRegion"));
            const std::optional<CloudBoxDoor> door = cloudDoor(*record);
            IRemoteWorkers& cloud = *r.remoteWorkers;
            const std::optional<QString> note = co_await cloud.terminateCloudBox(*provider, *instance, region, door);
            if (!self)
                co_return;
            // No note counts as success, and so does one that begins with "Terminated the server".
            // Another text, say "Could not reach the provider", leaves serverGone false. The test
            // reads the raw note, before cleanNote, so its wording must match what
            // terminateCloudBox returns.
            serverGone = !note || note->startsWith(u"Terminated the server");
            if (note)
                cloudNote = removal::cleanNote(*note);
        }
        if (!local && r.supervisors->hasWorkerAdoption()) {
            co_await dropAdoption(container);
            if (!self)
                co_return;
        }
    }

    // 11. The folder it was tagged in.
    const ITagLaunchedWorkers::WorkersByFolder& tagged = r.tags->tagLaunchedWorkers();
    for (auto entry = tagged.cbegin(); entry != tagged.cend(); ++entry) {
        if (entry.value() != worker)
            continue;
        // A copy, since the entry's key may not outlive the change to the table below.
        const QString folder = entry.key();
        try {
            if (r.removeTagFlag)
                r.removeTagFlag(folder);
            else
                tagflags::remove(folder);
        } catch (const std::exception&) {
            // A folder whose flag is already gone.
        }
        // This may alter the table being walked, so the loop must break straight after it and not
        // touch the iterator again. Only the first folder found for the worker is handled.
        r.tags->forgetTagLaunchedWorker(worker);
        break;
    }

    // 12. The registry forgets it; the snapshot is applied here and sent at the end.
    IFleet::RegistryChange remove = [worker](registry::WorkerRegistry& registry) {
        registry.removeWorker(worker);
        return true;
    };
    co_await fleet.updateRegistry(false, std::move(remove));
    if (!self)
        co_return;

    // 13. and 14. Its session: detached, pruned when nothing came of it, listed again.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (sessions) {
        try {
            // A failure is logged and the removal goes on. If the session still lists the worker
            // after it, autoPrune sees a worker there and keeps the session.
            sessions->detachWorker(worker, m_deps.basics.clock.now());
        } catch (const std::exception& error) {
            warnRemoval(worker, QStringLiteral("leaving its session"), error);
        }
        if (session) {
            co_await autoPrune(*session);
            if (!self)
                co_return;
            r.surfacing->forgetSession(*session, fleet.directory().workerIDs(*session));
            IOutboxListing& listing = *r.outboxListing;
            co_await listing.refreshSessionOutbox(*session);
            if (!self)
                co_return;
        }
    }

    // 15. and 16. The phones see the fleet without it; the user reads what happened.
    co_await fleet.syncRegistry(true);
    if (!self)
        co_return;
    // The cloud note, when there is one, replaces the default sentence; the supervisor's sentence
    // is added after a space in either case.
    QString line = cloudNote.value_or(QStringLiteral("Removed worker from the fleet."));
    if (const std::optional<QString> sentence = removal::supervisorStopSentence(supervisor, serverGone))
        line += u' ' + *sentence;
    r.status->setStatusMessage(line);
}

// Both callers check hasWorkerAdoption() first. The trust store is persisted last, so that what is
// written no longer holds the removed record.
QCoro::Task<void> SupervisionService::dropAdoption(QString containerName)
{
    QPointer<SupervisionService> self(this);
    // Holding a shared copy keeps the supervisors port alive through all three calls.
    const std::shared_ptr<ISupervisors> adoption = m_deps.removal.supervisors.shared();
    co_await adoption->dropChannel(containerName, QStringLiteral("worker deleted"));
    if (!self)
        co_return;
    co_await adoption->removeTrustRecord(containerName);
    if (!self)
        co_return;
    co_await adoption->persistTrustStore();
}

// Deletes the session only if it exists, has no workers, no tasks and no visible outbox entries; a
// session that cannot be read is kept. The session manager must exist, which removeWorkerOnce has
// checked before calling.
QCoro::Task<void> SupervisionService::autoPrune(WorkSessionID session)
{
    QPointer<SupervisionService> self(this);
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    try {
        const std::optional<WorkSession> found = sessions->session(session);
        if (!found || !found->workerIDs.isEmpty())
            co_return;
        if (!sessions->sessionTasks(session).isEmpty())
            co_return;
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"removal: session " + session.description()
                                              + u" could not be read, so it is kept: " + QString::fromUtf8(error.what());
        co_return;
    }
    if (sessionOutboxHasFiles(session))
        co_return;
    qCInfo(lcRuntime).noquote() << u"session " + session.description()
                                       + u" auto-pruned with its last worker — no workers, no tasks, no deliverables. "
                                         u"Deliberate (anti-ghost): a case that produced nothing is not durable state. "
                                         u"A case with ANY output is kept.";
    // The lease and the grants go before the session itself, so if deleteSession fails the session
    // remains without them and only a warning is logged.
    IMoveActions& moves = *m_deps.removal.moves;
    const std::optional<QString> note = co_await moves.releaseWorkspaceLease(session, QStringLiteral("auto-pruned"));
    Q_UNUSED(note);
    if (!self)
        co_return;
    m_deps.removal.approvals->revokeGrantsOfSession(session);
    try {
        sessions->deleteSession(session);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"removal: session " + session.description()
                                              + u" could not be deleted: " + QString::fromUtf8(error.what());
    }
}

bool SupervisionService::sessionOutboxHasFiles(const WorkSessionID& session) const
{
    // Folders count as entries, so even an empty subfolder keeps the session, while an outbox
    // holding only a dotfile counts as empty. The System flag brings in entries such as broken
    // symlinks, which also keep it.
    const QString folder = workspaces::SessionWorkspace::make(session, m_deps.removal.applicationSupport).outboxFolder();
    // Hidden entries are not deliverables; a missing or unreadable folder is empty.
    return !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

} // namespace quillmar::runtime
