#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IRestoredChats.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"
#include "QuillmarCore/Sessions/SessionRecovery.h"

#include "adapters/Sandbox/LocalContainerBackend.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace quillmar::runtime {

namespace {

const QString kContainerNameKey = QStringLiteral("containerName");

void logStepFailure(const QString& step, const std::exception_ptr& error)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("session recovery: %1 failed (%2) \u2014 recovery goes on")
                                           .arg(step, describeFailure(error));
}

// What the session store could not give when the manager was created stays unrecovered:
// said here once, so that a run missing from recovery is explained.
void logUnreadStore(const sessions::SessionManager::Persistence& persistence)
{
    if (!persistence.persistent && !persistence.reason.isEmpty())
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("session recovery: no session store (%1) \u2014 stored runs are not recovered")
                   .arg(persistence.reason);
    for (const QString& failure : persistence.loadFailures)
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("session recovery: the session store could not be read (%1) \u2014 what it holds is "
                              "not recovered")
                   .arg(failure);
}

void logLeftToSupervisor(qsizetype count)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("session recovery: left %1 run(s) to their supervisor \u2014 this computer is not their writer")
               .arg(count);
}

constexpr QStringView kTurnEndedWithTheRun = u"The program stopped before this turn was finished.";

void logNeedsAttention(const QString& reason)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("session recovery: a run needs attention after restart (%1)").arg(reason);
}

// The container name a worker was listed with; none without the key (the worker's own name,
// which `Worker::containerName` falls back to, names no container).
std::optional<QString> listedContainerName(const Worker& worker)
{
    if (!worker.metadata)
        return std::nullopt;
    const auto found = worker.metadata->constFind(kContainerNameKey);
    if (found == worker.metadata->cend())
        return std::nullopt;
    return found.value();
}

// A terminal of this computer's own whose pseudo-terminal was the program's: it ends with
// the program (a pane of the terminal-session server or a box's terminal may outlive it).
bool inTheProgramsOwnTerminal(const Worker& worker)
{
    return worker.metadata && worker.metadata->value(QStringLiteral("terminal")) == u"pty"
        && worker.metadata->value(QStringLiteral("host")) != u"container";
}

// A worker of a box on a runtime host or a cloud box that reached this computer through its
// reverse tunnel: the stop ended its session at the gateway and closed the tunnel, so nothing
// there reaches this computer again, whether or not its box still runs. One adopted over the
// relay is its supervisor's to bring back.
bool cutOffByTheLastRun(const Worker& worker)
{
    const std::optional<QString> backend = worker.backend();
    return backend && backend->startsWith(u"remote") && !worker.isAdopted();
}

// A worker whose agent was a child process of the program, ran in a box of this computer (the
// quit stops its box, and its ingest token was the last run's alone) or reached it through a
// reverse tunnel: not attached now, not finished, and none of the placements a later start-up
// step reattaches. A worker in error between turns keeps it: its failed turn is what its case
// must still show after the restart. One in error with its turn still under way (its agent was
// retrying the model when the program stopped) ended with the run like a working one.
bool endedWithTheLastRun(const Worker& worker, const IFleet::Adapters& attached, bool turnUnderWay)
{
    if (attached.contains(worker.id) || worker.isFinished() || worker.status == WorkerStatus::offline
        || (worker.status == WorkerStatus::error && !turnUnderWay) || worker.isAdopted())
        return false;
    if (worker.isTerminalHosted())
        return inTheProgramsOwnTerminal(worker) && !listedContainerName(worker);
    const std::optional<QString> backend = worker.backend();
    if (sandbox::LocalContainerBackend::isLocalPlacement(backend) || cutOffByTheLastRun(worker))
        return true;
    if (listedContainerName(worker))
        return false;
    return true;
}

// The runtime host a worker ran on, as its record names it; none when it names none.
std::optional<QString> hostOf(const Worker& worker)
{
    if (const std::optional<QString> host = worker.runtimeHostID())
        return host;
    const QString moved = worker.metadata ? worker.metadata->value(QStringLiteral("runtimeHost")).trimmed() : QString();
    if (!moved.isEmpty())
        return moved;
    return std::nullopt;
}

// What ended the turn a worker was taking when the last run stopped.
QString turnEndedWithTheRun(const Worker& worker)
{
    if (!cutOffByTheLastRun(worker))
        return kTurnEndedWithTheRun.toString();
    const std::optional<QString> host = hostOf(worker);
    return u"Cut off from " + host.value_or(QStringLiteral("its host"))
           + u" \u2014 the program's stop closed the tunnel this worker reported through before the turn was finished.";
}

QCoro::Task<bool> reattachRuns(IRecoveryHelpers& helpers, QList<SessionRun> runs, Date at)
{
    try {
        co_await helpers.reattachFromHostArtifacts(std::move(runs), at);
    } catch (...) {
        logStepFailure(QStringLiteral("resuming runs from host artifacts"), std::current_exception());
    }
    co_return true;
}

QCoro::Task<void> guarded(QString step, QCoro::Task<void> work)
{
    try {
        co_await std::move(work);
    } catch (...) {
        logStepFailure(step, std::current_exception());
    }
}

} // namespace

SessionService::SessionService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps))
{
    m_reclaimer.setObjectName(QStringLiteral("workspace-reclaimer"));
    m_reclaimer.setMaxThreadCount(1);
    // A pass runs once a day: its thread ends with it rather than idling on.
    m_reclaimer.setExpiryTimeout(0);
}

SessionService::~SessionService()
{
    m_reclaimerStop->store(true);
    m_reclaimer.waitForDone();
}

QStringList SessionService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.messaging, m_deps.identity, m_deps.recovery,
                        m_deps.heldSessions, m_deps.squads, m_deps.status, m_deps.tracker)
           + unboundNames(m_deps.capabilities, m_deps.macJobs);
}

bool SessionService::upsertRecoveredWorkers(const QList<Worker>& workers, registry::WorkerRegistry& registry)
{
    for (const Worker& worker : workers)
        registry.upsertWorker(worker);
    return true;
}

QCoro::Task<void> SessionService::recoverSessions()
{
    const QPointer<SessionService> self(this);
    RuntimeStores& stores = *m_deps.stores;
    const std::shared_ptr<sessions::SessionManager> manager = stores.sessions();
    if (!manager || !stores.registry())
        co_return;
    IFleet& fleet = *m_deps.fleet;
    const Date now = m_deps.basics.clock.now();
    logUnreadStore(manager->persistence());

    // The cases this store holds were made here, also under an identity of an earlier run
    // (without a keyring each run has its own): they are this computer's cases still, with
    // their tasks and plans, and no worker of theirs is filed into a new one.
    const QList<WorkSession> held = manager->holdUnclaimedSessions(m_deps.identity->deviceID(), now);
    if (!held.isEmpty()) {
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("restart: %1 case(s) of an earlier identity of this computer held again")
                   .arg(held.size());
        try {
            co_await fleet.syncRegistry(false);
        } catch (...) {
            logStepFailure(QStringLiteral("listing the cases held again"), std::current_exception());
        }
        if (!self)
            co_return;
    }

    // Workers of the last run that no held session lists yet are filed into one; the registry
    // and the directory then show the session on each. Nothing goes to the phones.
    const QList<Worker> adopted =
        manager->adoptLiveWorkers(fleet.directory().workers(), m_deps.identity->deviceID(), now);
    if (!adopted.isEmpty()) {
        IFleet::RegistryChange change = [adopted](registry::WorkerRegistry& registry) {
            return upsertRecoveredWorkers(adopted, registry);
        };
        try {
            co_await fleet.updateRegistry(false, std::move(change));
        } catch (...) {
            logStepFailure(QStringLiteral("registering the adopted workers"), std::current_exception());
        }
        if (!self)
            co_return;
    }

    const std::shared_ptr<BridgeWorkerIndex> reattachIndex = fleet.reattachIndex();
    const QList<Worker> listed = fleet.directory().workers();
    for (const Worker& worker : listed) {
        if (const std::optional<QString> container = listedContainerName(worker))
            reattachIndex->set(*container, worker.id);
        QList<ChatMessage> messages = co_await manager->workerMessages(worker.id, kRestoredMessagesPerWorker);
        if (!self)
            co_return;
        if (!messages.isEmpty())
            m_deps.messaging->restoreChat(worker.id, std::move(messages));
    }

    // A worker that ran as a process of the last run, in one of its boxes or behind one of its
    // tunnels ended with it: it is listed as ended, never as a worker waiting for its next task.
    // Terminals, relay and tagged sessions have their own reattach, which tells when they are
    // back.
    QList<WorkerID> ended;
    QHash<WorkerID, QString> endings;
    for (const Worker& worker : listed) {
        const bool turnUnderWay = manager->runningTaskOfWorker(worker.id).has_value();
        if (endedWithTheLastRun(worker, fleet.adapters(), turnUnderWay)) {
            ended.append(worker.id);
            endings.insert(worker.id, turnEndedWithTheRun(worker));
        }
    }
    if (!ended.isEmpty()) {
        // A turn such a worker was taking ended with it: its task no longer reads as running,
        // and its case asks for the user instead. Finished before the listing below, whose
        // snapshot is what the window's lists read until the next one.
        // The turn ends where it was last seen, not at this start: the calendar lists it on
        // the day it ran.
        for (const WorkerID& worker : ended) {
            const std::optional<WorkTask> turn = manager->runningTaskOfWorker(worker);
            const Date at = turn && std::isfinite(turn->updatedAt.unixSeconds()) && turn->updatedAt < now
                                ? turn->updatedAt
                                : now;
            (void)manager->finishRunningTask(worker, false, endings.value(worker), std::nullopt, at);
        }
        IFleet::RegistryChange change = [ended](registry::WorkerRegistry& registry) {
            bool changed = false;
            for (const WorkerID& worker : ended)
                changed = registry.markOffline(worker) || changed;
            return changed;
        };
        try {
            co_await fleet.updateRegistry(false, std::move(change));
        } catch (...) {
            logStepFailure(QStringLiteral("listing the ended workers"), std::current_exception());
        }
        if (!self)
            co_return;
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("restart: %1 worker(s) ended with the last run \u2014 listed offline").arg(ended.size());
    }

    // A clean stop leaves no open run, but may leave a crew's members waiting for a seat: the
    // crews are resumed whatever the runs.
    if (manager->allRuns().isEmpty()) {
        co_await guarded(QStringLiteral("resuming squad crews"), m_deps.squads->resumeSquadCrews());
        co_return;
    }
    IRecoveryHelpers& helpers = *m_deps.recovery;
    IFleet::AsyncRegistryChange resume = [&helpers, runs = manager->allRuns(), now](registry::WorkerRegistry&) {
        return reattachRuns(helpers, runs, now);
    };
    try {
        co_await fleet.updateRegistry(false, std::move(resume));
    } catch (...) {
        logStepFailure(QStringLiteral("refreshing the registry after resuming runs"), std::current_exception());
    }
    if (!self)
        co_return;

    const QList<SessionRun> runs = manager->allRuns();
    QSet<WorkSessionID> sessionIDs;
    for (const WorkSession& session : manager->allSessions())
        sessionIDs.insert(session.id);
    const IFleet::Adapters& adapters = fleet.adapters();
    const QSet<WorkerID> liveWorkers(adapters.keyBegin(), adapters.keyEnd());
    QSet<WorkerID> supervised;
    try {
        supervised = co_await helpers.supervisorHeldWorkerIDs();
    } catch (...) {
        logStepFailure(QStringLiteral("reading the workers held by supervisors"), std::current_exception());
    }
    if (!self)
        co_return;

    QList<SessionRun> planned;
    for (const SessionRun& run : runs)
        if (!run.workerID || !supervised.contains(*run.workerID))
            planned.append(run);
    if (planned.size() < runs.size())
        logLeftToSupervisor(runs.size() - planned.size());

    for (const sessions::SessionRecovery::Action& action : sessions::SessionRecovery::plan(planned, sessionIDs, liveWorkers)) {
        manager->applyRecovery(action, now);
        if (action.kind() == sessions::SessionRecovery::Action::Kind::needsYou)
            logNeedsAttention(action.reason());
    }

    co_await guarded(QStringLiteral("reconciling held sessions"), m_deps.heldSessions->reconcileHeldSessions());
    if (!self)
        co_return;
    co_await guarded(QStringLiteral("resuming squad crews"), m_deps.squads->resumeSquadCrews());
}

QCoro::Task<QList<SessionSearchHit>> SessionService::searchSessions(QString query, qint64 limit)
{
    const QPointer<SessionService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return {};
    const qint64 clamped = std::clamp<qint64>(limit, 1, kSearchLimit);
    QHash<WorkSessionID, QString> names;
    for (const WorkSession& session : m_deps.fleet->workSessions())
        names.insert(session.id, session.name);
    const QList<sessionstore::SessionStore::SearchHit> found = co_await manager->searchMessages(std::move(query), clamped);
    if (!self)
        co_return {};
    QList<SessionSearchHit> hits;
    hits.reserve(found.size());
    for (const sessionstore::SessionStore::SearchHit& hit : found) {
        const auto name = names.constFind(hit.sessionID);
        hits.append(SessionSearchHit{
            .sessionID = hit.sessionID,
            .sessionName = name != names.cend() ? *name : uuidText(hit.sessionID.rawValue()),
            .workerID = hit.workerID,
            .message = hit.message,
        });
    }
    co_return hits;
}

} // namespace quillmar::runtime

#include "moc_SessionService.cpp"
