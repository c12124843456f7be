// The daily reclamation of workspace folders: the facts of every folder of the Workspaces
// folder gathered on the reclaimer's thread, the folders a worker, run or lease holds withheld,
// the rest judged by the reclamation rules and the folders they let go removed.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"
#include "QuillmarCore/Sessions/WorkspaceReclaimer.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <qcoro/qcorofuture.h>

#include <QPointer>
#include <QPromise>

namespace quillmar::runtime {

namespace {

namespace reclamation = sessions::WorkspaceReclamation;

constexpr qint64 kDefaultTTLDays = 30;
constexpr qint64 kShortestTTLDays = 7;

void logGC(const QString& line)
{
    qCInfo(lcRuntime).noquote() << u"workspace-gc: " + line;
}

} // namespace

// The pool has a single thread, so works handed over here run one after another in the order they
// were started. `Result` must be default-constructible for the failure path, and the coroutine
// touches no member of the service once it has suspended.
template <typename Result>
QCoro::Task<Result> SessionService::onReclaimer(std::function<Result(const std::atomic_bool&)> work)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The job captures shared pointers by value and never `this`: the promise lives until the job
    // has answered, even if the awaiting coroutine is gone, and the stop flag stays readable from
    // the pool's thread.
    m_reclaimer.start([promise, work = std::move(work), stop = m_reclaimerStop] {
        // Nothing the walk meets may end the thread: a failure answers the empty result.
        try {
            promise->addResult(work(*stop));
        } catch (...) {
            qCCritical(lcRuntime).noquote()
                << u"workspace-gc: the reclaimer failed: " + describeFailure(std::current_exception());
            promise->addResult(Result{});
        }
        promise->finish();
    });
    co_return co_await future;
}

bool SessionService::workspaceReclamationEnabled() const
{
    return m_deps.basics.defaults.boolValue(kWorkspaceReclamationKey.toString(), true);
}

WorkspaceReclamationSettings SessionService::workspaceReclamationSettings() const
{
    const qint64 setting = m_deps.basics.defaults.intValue(kWorkspaceReclamationTTLDaysKey.toString(), 0);
    // A stored -1 gives 30 days, 3 is raised to 7 and 12 stays 12; the result is then turned into
    // seconds.
    const qint64 days = setting <= 0 ? kDefaultTTLDays : std::max(setting, kShortestTTLDays);
    return {workspaceReclamationEnabled(),
            std::max(static_cast<double>(days) * reclamation::kSecondsPerDay, reclamation::kSecondsPerDay)};
}

bool SessionService::admitForReclamation(const reclamation::DirectoryFacts& facts, const QSet<WorkSessionID>& busy)
{
    // A folder whose facts yield no session id cannot be matched against the busy set, so it is
    // admitted and left to the rules.
    const std::optional<WorkSessionID> session = facts.sessionID();
    if (!session || !busy.contains(*session))
        return true;
    logGC(u"withheld " + facts.name + u" \u2014 a worker, run, or lease is holding it");
    return false;
}

QCoro::Task<void> SessionService::reclaimWorkspaces()
{
    // The service may be destroyed while this coroutine is suspended, so `self` is checked after
    // an await before any member is used again. The manager is held by a shared pointer in the
    // frame and survives on its own.
    const QPointer<SessionService> self(this);
    std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager || m_deps.applicationSupport.isEmpty())
        co_return;
    const QString root = m_deps.applicationSupport + u"/Quillmar/Workspaces";

    // The busy set is a snapshot: a worker or run added after its step protects nothing in
    // this pass.
    QSet<WorkSessionID> busy;
    for (const Worker& worker : m_deps.fleet->directory().workers())
        if (const std::optional<WorkSessionID> session = worker.sessionID())
            busy.insert(*session);
    // Every run the manager lists counts here, whatever its state, and so does one whose session
    // has been deleted.
    for (const SessionRun& run : manager->allRuns())
        busy.insert(run.sessionID);
    QSet<WorkSessionID> live;
    for (const WorkSession& session : manager->allSessions())
        live.insert(session.id);
    // The busy and live sets were read without suspending in between, so they describe the same
    // moment; the tombstones arrive only after this await.
    const QHash<WorkSessionID, Date> tombstones = co_await manager->tombstones();
    if (!self)
        co_return;

    // The work and its task are named: a temporary closure inside the awaited expression is
    // destroyed twice by the compiler.
    std::function<QList<reclamation::DirectoryFacts>(const std::atomic_bool&)> gather =
        [root](const std::atomic_bool& stop) { return sessions::WorkspaceReclaimer::directoryFacts(root, &stop); };
    // `root` was copied into the closure because it is read on the reclaimer's thread, and the
    // walk gets the stop flag that the destructor sets.
    QCoro::Task<QList<reclamation::DirectoryFacts>> gathering = onReclaimer(std::move(gather));
    const QList<reclamation::DirectoryFacts> gathered = co_await std::move(gathering);
    if (!self)
        co_return;

    // Each lease lookup is an await of its own, so it is made only for folders whose session has a
    // tombstone and is not already known as busy or live.
    for (const reclamation::DirectoryFacts& folder : gathered) {
        const std::optional<WorkSessionID> session = folder.sessionID();
        if (!session || busy.contains(*session) || live.contains(*session) || !tombstones.contains(*session))
            continue;
        const std::optional<QString> holder = co_await manager->lease(*session);
        if (!self)
            co_return;
        if (holder)
            busy.insert(*session);
    }

    reclamation::Facts facts;
    // Runs after the lease loop so that `busy` already contains the sessions found leased there.
    for (const reclamation::DirectoryFacts& folder : gathered)
        if (admitForReclamation(folder, busy))
            facts.directories.append(folder);
    facts.liveSessionIDs = live;
    facts.tombstones = tombstones;
    facts.busySessionIDs = busy;
    const WorkspaceReclamationSettings settings = workspaceReclamationSettings();
    // The enabled switch is not tested in this function: it goes into the policy, and the plan
    // reflects it.
    const reclamation::Plan plan = reclamation::plan(
        facts, reclamation::Policy(settings.enabled, reclamation::Mode::tombstonedWorkspaces, settings.ttl),
        m_deps.basics.clock.now());

    // Crew work trees are swept before the early return below, so this happens even when no folder
    // is to go. The local shared pointer keeps the crews' service alive across the awaits.
    const std::shared_ptr<ISquads> squads = m_deps.squads.shared();
    for (const WorkSessionID& session : live) {
        co_await squads->sweepMemberWorkspaces(session);
        if (!self)
            co_return;
    }

    if (plan.hasNothingToReclaim())
        co_return;
    for (const QString& line : plan.reportLines())
        logGC(line);

    reclamation::SweepResult result;
    std::function<std::optional<QString>(const QString&, const QString&)> remove = m_deps.removeWorkspace;
    // `remove` is a local copy, so the closures run on the reclaimer's thread do not reach into
    // the service's dependencies.
    if (!remove)
        remove = &sessions::WorkspaceReclaimer::removeWorkspace;
    // Removals are awaited one at a time; if the service goes away meanwhile, the remaining
    // folders are left in place.
    for (const reclamation::Decision& decision : plan.reclaims()) {
        const QString name = decision.directory;
        std::function<std::optional<QString>(const std::atomic_bool&)> removal =
            [remove, root, name](const std::atomic_bool&) { return remove(root, name); };
        QCoro::Task<std::optional<QString>> removing = onReclaimer(std::move(removal));
        const std::optional<QString> failure = co_await std::move(removing);
        if (!self)
            co_return;
        // A failed removal is counted and logged, and the pass moves on to the next folder.
        if (failure) {
            ++result.failedCount;
            logGC(u"could not remove " + name + u": " + *failure);
            continue;
        }
        ++result.reclaimedCount;
        // The size is the one in the plan, not measured again at removal. With folders of 10 and 5
        // bytes where the second fails, the result is one reclaimed, one failed and 10 bytes.
        result.bytesReclaimed += decision.byteSize;
    }
    const std::optional<QString> summary = result.summary();
    if (!summary)
        co_return;
    m_deps.status->setStatusMessage(*summary);
    try {
        // Nothing after this await uses the service, so `self` needs no further check; a sync that
        // throws is only logged, as the folders are already gone.
        const bool synced = co_await m_deps.fleet->syncRegistry(true);
        Q_UNUSED(synced);
    } catch (...) {
        logGC(u"the registry was not synced after the sweep: " + describeFailure(std::current_exception()));
    }
}

} // namespace quillmar::runtime
