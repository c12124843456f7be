/*
 * Keeps the main thread's mirror of the fleet and passes changes on to the broadcaster. Bus events
 * are folded into the registry one by one, and a fold that changes the registry refreshes the
 * mirror from a new snapshot. Explicit changes go through `updateRegistry`, which builds a full
 * snapshot, applies it and optionally broadcasts it. Both paths share the window of recent stored
 * events, which the fold path fills and the full snapshot only reads. Coroutines here can outlive
 * the service, so they check a `QPointer` after a suspension before touching members again.
 */
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/SessionStoreWatch.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace quillmar::runtime {

namespace {

void logNoSnapshot()
{
    qCCritical(lcRuntime).noquote() << QStringLiteral(
        "syncRegistry: currentSnapshot() returned nil \u2014 nothing applied or sent");
}

// Counts only: a snapshot's content is never logged.
void logBroadcast(const RegistrySnapshot& snapshot)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("broadcastSnapshot: %1 workers, %2 recent events, v%3")
                                       .arg(snapshot.workers.size())
                                       .arg(snapshot.recentEvents.size())
                                       .arg(snapshot.version);
}

// Works for any record type with a `workerID` field and keeps the records in their given order.
template <typename Record>
QList<Record> ofWorker(const QList<Record>& records, const WorkerID& worker)
{
    QList<Record> kept;
    std::copy_if(records.begin(), records.end(), std::back_inserter(kept),
                 [&](const Record& record) { return record.workerID == worker; });
    return kept;
}

} // namespace

FleetService::FleetService(Deps deps, QObject* parent)
    : IFleet(parent),
      m_deps(std::move(deps)),
      m_directory(new WorkerDirectory(this)),
      m_bridgeWorkerIndex(std::make_shared<BridgeWorkerIndex>()),
      m_reattachIndex(std::make_shared<BridgeWorkerIndex>()),
      m_pendingApprovals([this] { Q_EMIT pendingApprovalsChanged(); }),
      m_recentEvents([this] { Q_EMIT recentEventsChanged(); }),
      m_activeTasks([this] { Q_EMIT activeTasksChanged(); }),
      m_workSessions([this] { Q_EMIT workSessionsChanged(); }),
      m_workTasks([this] { Q_EMIT workTasksChanged(); }),
      m_workerStats([this] { Q_EMIT workerStatsChanged(); }),
      m_lastSyncAt([this] { Q_EMIT lastSyncAtChanged(); }),
      m_adapters([this] { Q_EMIT adaptersChanged(); }),
      m_reservedWorkerNames([this] { Q_EMIT reservedWorkerNamesChanged(); }),
      m_foldSessions(new QTimer(this))
{
    // Single-shot, and started by `handleBusEvent` only while idle, so the delay runs from the
    // first fold of a burst. Restarting it on each fold would let steady traffic postpone the
    // reading indefinitely.
    m_foldSessions->setSingleShot(true);
    m_foldSessions->setInterval(kFoldSessionsDelay);
    connect(m_foldSessions, &QTimer::timeout, this, &FleetService::refreshSessionsAndTasks);
}

// The other methods dereference their ports without a check, so the ports they use must be bound
// before they run.
QStringList FleetService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.approvals, m_deps.broadcaster, m_deps.captureCases,
                        m_deps.snapshotSources, m_deps.identity, m_deps.followUp);
}

// Avoids both the listed workers and the names still reserved. With "Ada" and "Ada 2" taken, a
// request for "Ada" tries suffix 2, then 3, and returns "Ada 3".
QString FleetService::reserveWorkerName(const QString& base)
{
    QSet<QString> taken = m_directory->workerNames();
    taken.unite(m_reservedWorkerNames.get());
    QString name = base;
    for (qint64 suffix = 2; taken.contains(name); ++suffix)
        name = base + u' ' + QString::number(suffix);
    // Recorded before returning, so a second request made before the first worker is listed gets a
    // different name. The reservation stays until `releaseWorkerName`.
    m_reservedWorkerNames.edit([&](QSet<QString>& names) { names.insert(name); });
    return name;
}

// Releasing a name that is not reserved leaves the set unedited.
void FleetService::releaseWorkerName(const QString& name)
{
    if (m_reservedWorkerNames.get().contains(name))
        m_reservedWorkerNames.edit([&](QSet<QString>& names) { names.remove(name); });
}

QCoro::Task<std::optional<RegistrySnapshot>> FleetService::currentSnapshot()
{
    const QPointer<FleetService> self(this);
    RuntimeStores& stores = *m_deps.stores;
    std::shared_ptr<registry::WorkerRegistry> registry = stores.registry();
    if (!registry)
        co_return std::nullopt;

    // The events the intake has folded into the registry: its kept window, which is what the
    // store's read would give up to the events still on their way to the fold, so the
    // snapshot's events and workers agree. Without a window, the store's newest, read on the
    // store's own owner thread; a failure means no recent events.
    QList<WorkerEvent> recent;
    // The window counts only while a store is present. This method never fills it; that is left to
    // `foldedRecentEvents`, which also watches for a change of store.
    if (m_recentWindow && stores.store()) {
        recent = *m_recentWindow;
    } else if (const std::optional<eventstore::EventStore> store = stores.store()) {
        try {
            recent = co_await store->recentEvents(kSnapshotRecentEvents);
        } catch (...) {
            recent.clear();
        }
    }
    // The store read may have suspended, and `snapshotOver` is a member call, so the service must
    // still exist here.
    if (!self)
        co_return std::nullopt;
    co_return co_await snapshotOver(std::move(registry), std::move(recent));
}

PolicySnapshot FleetService::policySnapshot() const
{
    const policy::PolicyEngine& engine = m_deps.approvals->policy();
    return {engine.rules(), engine.version(), kPolicySourcePath.toString()};
}

// Adds to the registry's own snapshot what the other ports know. The supervisor summaries are the
// only awaited part and come last, so everything before them is gathered in one uninterrupted
// stretch on the calling thread.
QCoro::Task<std::optional<RegistrySnapshot>> FleetService::snapshotOver(std::shared_ptr<registry::WorkerRegistry> registry,
                                                                       QList<WorkerEvent> recent)
{
    const QPointer<FleetService> self(this);
    RuntimeStores& stores = *m_deps.stores;
    RegistrySnapshot snapshot = registry->snapshot(recent, policySnapshot());

    const ISnapshotSources& sources = *m_deps.snapshotSources;
    if (const std::shared_ptr<sessions::SessionManager> manager = stores.sessions()) {
        const DeviceID owner = m_deps.identity->deviceID();
        snapshot.sessions = manager->sessionsOwned(owner);
        snapshot.tasks = manager->ownedTasks(owner, kSnapshotRunsPerRecurringTask);
    } else {
        // Left unset rather than empty, so the snapshot itself tells "no session manager" from "no
        // sessions". The mirror drops that difference and shows empty lists for both.
        snapshot.sessions.reset();
        snapshot.tasks.reset();
    }

    QList<OutboxDocument> documents;
    for (const QList<OutboxDocument>& group : sources.outboxDocumentsBySession())
        documents += group;
    const QHash<WorkerID, QList<OutboxDocument>> byWorker = sources.outboxDocumentsByWorker();
    // Documents grouped by session were added above; this adds those of workers that have no
    // session. Taking every worker's group here could list a session worker's documents twice.
    for (const WorkerID& worker : directory().workerIDsWithoutSession())
        documents += byWorker.value(worker);
    if (!documents.isEmpty())
        snapshot.outboxDocuments = std::move(documents);

    snapshot.runtimeHosts = sources.hostSummaries(sources.sandboxesAvailable());

    const QHash<WorkSessionID, MoveSummary> moves = sources.moveSummaries();
    if (!moves.isEmpty()) {
        QMap<QString, MoveSummary> keyed;
        // Keys are the session ids as upper-case text, so a reader has to look them up in that
        // same form.
        for (auto it = moves.begin(); it != moves.end(); ++it)
            keyed.insert(uuidText(it.key().rawValue()).toUpper(), it.value());
        snapshot.moves = std::move(keyed);
    }

    std::optional<QList<SupervisorSummary>> supervisors = co_await m_deps.snapshotSources->supervisorSummaries();
    if (!self)
        co_return std::nullopt;
    snapshot.supervisors = std::move(supervisors);
    co_return snapshot;
}

void FleetService::applySnapshot(const RegistrySnapshot& snapshot)
{
    // The sessions and tasks are as fresh as the snapshot: a fold's later reading is not needed.
    m_foldSessions->stop();
    applyRegistryPart(snapshot);
    setWorkSessions(snapshot.sessions.value_or(QList<WorkSession>{}));
    setWorkTasks(snapshot.tasks.value_or(QList<WorkTask>{}));
}

// Runs from the timer and from the session store watch. Stopping the timer first spares a second
// reading when the watch fires while one is pending. Without a session manager both lists are
// cleared, so no earlier sessions linger.
void FleetService::refreshSessionsAndTasks()
{
    m_foldSessions->stop();
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
        const DeviceID owner = m_deps.identity->deviceID();
        setWorkSessions(manager->sessionsOwned(owner));
        setWorkTasks(manager->ownedTasks(owner, kSnapshotRunsPerRecurringTask));
    } else {
        setWorkSessions({});
        setWorkTasks({});
    }
}

void FleetService::watchSessionStore()
{
    // This method is also the slot for `sessionsChanged`, so it runs again on each change. The
    // flag keeps it to one connection; connecting on every run would double the calls each time.
    if (!m_watchingSessions) {
        m_watchingSessions = true;
        connect(&m_deps.stores.get(), &RuntimeStores::sessionsChanged, this, &FleetService::watchSessionStore);
    }
    // The old watch holds the previous manager, so it goes before the early return below. If the
    // new manager has no store, or one without a path, nothing is watched.
    delete m_sessionStoreWatch;
    m_sessionStoreWatch = nullptr;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager || !manager->store() || manager->store()->path().isEmpty())
        return;
    m_sessionStoreWatch = new sessions::SessionStoreWatch(manager, this);
    connect(m_sessionStoreWatch, &sessions::SessionStoreWatch::storedChangesTaken, this,
            &FleetService::refreshSessionsAndTasks);
}

// Covers everything in the mirror that comes from the registry and leaves the sessions and tasks
// alone, so a fold can use it without reading the session manager.
void FleetService::applyRegistryPart(const RegistrySnapshot& snapshot)
{
    directory().setWorkers(snapshot.workers);
    setPendingApprovals(snapshot.pendingApprovals);
    setRecentEvents(snapshot.recentEvents);
    setActiveTasks(snapshot.activeTasks);
    // A worker listed twice keeps its first record.
    StatsByWorker stats;
    for (const WorkerRuntimeStats& record : snapshot.runtimeStats.value_or(QList<WorkerRuntimeStats>{})) {
        if (!stats.contains(record.workerID))
            stats.insert(record.workerID, record);
    }
    setWorkerStats(std::move(stats));

    // A later worker's name or runtime text replaces an earlier entry under the same key.
    BridgeWorkerIndex::Map index;
    // Names and runtime texts share one key space. If Ada and then Bo both have the runtime "r1",
    // looking up "r1" gives Bo, while their own names still find each of them.
    for (const Worker& worker : snapshot.workers) {
        index.insert(worker.name, worker.id);
        index.insert(worker.runtime, worker.id);
    }
    // Built aside and swapped in whole, so gateway threads never look a name up in a half-filled
    // index.
    m_bridgeWorkerIndex->replaceAll(std::move(index));
}

QCoro::Task<bool> FleetService::syncRegistry(bool broadcast)
{
    const QPointer<FleetService> self(this);
    // Checked before the snapshot is taken, so a registry that is simply absent returns false
    // quietly and does not reach the critical log in `applySynced`.
    if (!m_deps.stores->registry())
        co_return false;
    std::optional<RegistrySnapshot> snapshot = co_await currentSnapshot();
    if (!self)
        co_return false;
    co_return co_await applySynced(std::move(snapshot), broadcast);
}

QCoro::Task<bool> FleetService::applySynced(std::optional<RegistrySnapshot> snapshot, bool broadcast)
{
    const QPointer<FleetService> self(this);
    if (!snapshot) {
        logNoSnapshot();
        co_return false;
    }
    // The local mirror is updated before anything is sent, and also before the snapshot is moved
    // into the broadcast.
    applySnapshot(*snapshot);
    if (broadcast) {
        logBroadcast(*snapshot);
        co_await m_deps.broadcaster->broadcastSnapshot(std::move(*snapshot));
        // Still true: the snapshot was applied before the service went away, and only the capture
        // cases remain unpublished.
        if (!self)
            co_return true;
        co_await m_deps.captureCases->publishCaptureCases();
    }
    co_return true;
}

// False means no registry, a change that reported no effect, or a sync that failed. With no effect
// nothing is applied or sent.
QCoro::Task<bool> FleetService::updateRegistry(bool broadcast, RegistryChange change)
{
    const std::shared_ptr<registry::WorkerRegistry> registry = m_deps.stores->registry();
    if (!registry)
        co_return false;
    if (!change(*registry))
        co_return false;
    co_return co_await syncRegistry(broadcast);
}

QCoro::Task<bool> FleetService::updateRegistry(bool broadcast, AsyncRegistryChange change)
{
    const QPointer<FleetService> self(this);
    const std::shared_ptr<registry::WorkerRegistry> registry = m_deps.stores->registry();
    if (!registry)
        co_return false;
    // The local shared pointer keeps the registry alive while the change is suspended, even if the
    // stores replace theirs meanwhile.
    const bool changed = co_await change(*registry);
    if (!self || !changed)
        co_return false;
    co_return co_await syncRegistry(broadcast);
}

bool FleetService::resetRegistry(registry::WorkerRegistry& registry)
{
    registry.reset();
    return true;
}

// Changes nothing but reports a change, which makes `updateRegistry` run a full sync.
bool FleetService::touchRegistry(registry::WorkerRegistry&)
{
    return true;
}

// A name of nothing but whitespace is refused before the registry is asked; otherwise the trimmed
// form is stored.
QCoro::Task<bool> FleetService::renameWorker(WorkerID worker, QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    RegistryChange change = [worker, trimmed](registry::WorkerRegistry& registry) {
        return registry.renameWorker(worker, trimmed);
    };
    co_return co_await updateRegistry(true, std::move(change));
}

// An empty port is passed on as it is. Clients get a new snapshot only when the registry reports
// that the preview port changed.
QCoro::Task<bool> FleetService::onPortSniffed(std::optional<qint64> port, WorkerID worker)
{
    RegistryChange change = [port, worker](registry::WorkerRegistry& registry) {
        return registry.setPreviewPort(port, worker);
    };
    co_return co_await updateRegistry(true, std::move(change));
}

QCoro::Task<void> FleetService::handleBusEvent(WorkerEvent event)
{
    const QPointer<FleetService> self(this);
    // Kept before the fold, so that the window read below already contains this event and the
    // mirror's events match its workers.
    keepStoredEvent(event);
    // As `updateRegistry(false, …)` with the fold, over the kept window of stored events.
    if (std::shared_ptr<registry::WorkerRegistry> registry = m_deps.stores->registry()) {
        const std::uint64_t before = registry->snapshotVersion();
        registry->apply(event);
        // The version shows whether the fold had an effect. An event that changed nothing skips
        // the mirror, but is still broadcast and still gets its follow-ups.
        if (registry->snapshotVersion() != before) {
            QList<WorkerEvent> recent = co_await foldedRecentEvents();
            if (!self)
                co_return;
            // What the mirror keeps of the snapshot, the sessions and tasks read a little later
            // once for this and the next folds.
            applyRegistryPart(registry->snapshot(recent, policySnapshot()));
            if (!m_foldSessions->isActive())
                m_foldSessions->start();
        }
    }
    if (!self)
        co_return;
    co_await m_deps.broadcaster->broadcastEvent(event);
    if (!self)
        co_return;
    IEventFollowUp& followUp = *m_deps.followUp;
    co_await followUp.noteToolchainProgress(event);
    if (!self)
        co_return;
    co_await followUp.recordUsage(event);
    if (!self)
        co_return;
    co_await followUp.renewWorkspaceLease(event);
    if (!self)
        co_return;
    const Date now = m_deps.basics.clock.now();
    co_await followUp.noteHostTraffic(event, now);
    if (!self)
        co_return;
    // The clock is read again, because the awaited steps since `now` may have taken time.
    setLastSyncAt(m_deps.basics.clock.now());
}

// Resetting the window cannot stop a store read already under way, which would later install rows
// from before the change. The raised generation is how that read notices it was overtaken.
void FleetService::forgetRecentEvents()
{
    m_recentWindow.reset();
    ++m_windowGeneration;
}

void FleetService::keepStoredEvent(const WorkerEvent& event)
{
    // An event whose append failed has no ordinal and is not in the store.
    if (event.ordinal == 0 || !m_recentWindow)
        return;
    QList<WorkerEvent>& window = *m_recentWindow;
    // Chain order puts it last; an event read back after a gap, or already in the read the
    // window began with, finds its place by ordinal.
    auto at = window.end();
    // Walks back from the newest. With ordinals 5, 6, 9 in the window, event 7 stops after 6 and
    // goes in before 9; event 6 stops on its own entry and is dropped as a duplicate.
    while (at != window.begin() && std::prev(at)->ordinal >= event.ordinal)
        --at;
    if (at != window.end() && at->ordinal == event.ordinal)
        return;
    window.insert(at, event);
    // Trims from the front, the oldest end. An event older than everything in a full window is
    // therefore inserted and removed again at once.
    if (window.size() > kSnapshotRecentEvents)
        window.remove(0, window.size() - kSnapshotRecentEvents);
}

QCoro::Task<QList<WorkerEvent>> FleetService::foldedRecentEvents()
{
    RuntimeStores& stores = *m_deps.stores;
    const std::optional<eventstore::EventStore> store = stores.store();
    if (!store)
        co_return QList<WorkerEvent>{};
    if (m_recentWindow) {
        // A copy named first: QCoro's `co_return` moves from a non-const lvalue, which would
        // empty the window.
        QList<WorkerEvent> kept = *m_recentWindow;
        co_return kept;
    }
    // Connected once, and before the read starts, so that a store or bus change during the read is
    // seen through the generation.
    if (!m_watchingStores) {
        m_watchingStores = true;
        connect(&stores, &RuntimeStores::storeChanged, this, &FleetService::forgetRecentEvents);
        connect(&stores, &RuntimeStores::busChanged, this, &FleetService::forgetRecentEvents);
    }
    const QPointer<FleetService> self(this);
    const std::uint64_t generation = m_windowGeneration;
    QList<WorkerEvent> recent;
    bool read = false;
    try {
        // The first fold reaches this with no window, so `keepStoredEvent` has skipped its event;
        // the event arrives through this read if the store has it.
        recent = co_await store->recentEvents(kSnapshotRecentEvents);
        read = true;
    } catch (...) {
        recent.clear();
    }
    // A read that failed, or that a forgetting overtook, is used once, not kept.
    if (self && read && generation == m_windowGeneration)
        m_recentWindow = recent;
    co_return recent;
}

QList<WorkerEvent> FleetService::eventsOfWorker(const WorkerID& worker) const
{
    return ofWorker(recentEvents(), worker);
}

QList<WorkerTask> FleetService::tasksOfWorker(const WorkerID& worker) const
{
    return ofWorker(activeTasks(), worker);
}

// This and the setters below move the value into a field that was built with a callback for its
// changed signal, so they emit nothing themselves.
void FleetService::setPendingApprovals(QList<ApprovalRequest> value)
{
    m_pendingApprovals.set(std::move(value));
}

void FleetService::setRecentEvents(QList<WorkerEvent> value)
{
    m_recentEvents.set(std::move(value));
}

void FleetService::setActiveTasks(QList<WorkerTask> value)
{
    m_activeTasks.set(std::move(value));
}

void FleetService::setWorkSessions(QList<WorkSession> value)
{
    m_workSessions.set(std::move(value));
}

void FleetService::setWorkTasks(QList<WorkTask> value)
{
    m_workTasks.set(std::move(value));
}

void FleetService::setWorkerStats(StatsByWorker value)
{
    m_workerStats.set(std::move(value));
}

} // namespace quillmar::runtime

#include "moc_FleetService.cpp"
