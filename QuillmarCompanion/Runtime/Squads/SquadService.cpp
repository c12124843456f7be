/*
 * Works out who leads a session's squad, bounds how many members may run at once, and keeps
 * coroutines waiting until a crew approval is decided or times out. Lookups begin with the worker
 * ids stored in a session and match them against the fleet directory. The bound flows from
 * crewCapacity, through the lead's recipe and a cached work tree measurement, into
 * SquadCapacity::bound, and the briefings quote the result. Approvals share two tables keyed by
 * request id: m_waiters for the suspended callers and m_postings for cards still going up.
 * Coroutines that need the service again after a wait hold a QPointer and test it first.
 */
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IPlannerPlans.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/PlanFiles.h"
#include "QuillmarCompanion/Runtime/Support/WorkerBase.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadTaskKey.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Jobs/JobContract.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <exception>
#include <limits>

#include <unistd.h>

namespace quillmar::runtime {

namespace SquadCapacity = tasks::SquadCapacity;
namespace SquadTaskKey = tasks::SquadTaskKey;

namespace {

// The text under `key`, when the map holds the key.
std::optional<QString> metadataValue(const std::optional<StringMap>& metadata, const QString& key)
{
    // A missing map and a missing key both give nullopt, while a key stored with empty text gives
    // an engaged empty string. Callers that treat the two alike, such as leadRecipe, test isEmpty
    // themselves.
    if (!metadata)
        return std::nullopt;
    const auto found = metadata->constFind(key);
    if (found == metadata->cend())
        return std::nullopt;
    return *found;
}

// Flags are the text "1" exactly: "true", "01" and " 1" are no flag.
bool hasFlag(const Worker& worker, const QString& key)
{
    // An absent value compares unequal to the text, so a worker without metadata has no flag and
    // needs no separate check.
    return metadataValue(worker.metadata, key) == QStringLiteral("1");
}

bool isCrewMember(const Worker& worker)
{
    return hasFlag(worker, Worker::SquadKey::member);
}

} // namespace

// One suspended approval. The table and the waiting coroutine share ownership, so the object
// outlives its removal from the table. The answer starts as a refusal and has to be set before the
// wake, because the coroutine reads it on resuming.
struct SquadService::Waiter {
    Waiter(const Clock& clock, QObject* context) : expiry(clock), resumed(context) {}
    async::ClockTimer expiry;
    async::Wakeup resumed;
    bool approved = false;
};

// Shared by m_postings and the runPost coroutine for as long as a card is going up. withdrawCard
// sets the flag, and runPost reads it once the post has completed.
struct SquadService::Posting {
    bool withdrawAfter = false;
};

// The two stores read m_deps rather than the parameter, which has been moved from by then. Members
// are initialised in declaration order, so m_deps must stay declared ahead of them.
SquadService::SquadService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_plannerInboxes(m_deps.applicationSupport),
      m_endedDeliveries(m_deps.applicationSupport)
{
    // With one thread the tree walks queue behind one another instead of competing for the disk.
    m_walks.setMaxThreadCount(1);
    // The plain values are copied here once, whereas the two lambdas ask the fleet and the notes
    // anew when called. stillStarting tests the notes port first and reports nothing pending while
    // it is unbound.
    m_members = std::make_unique<MemberWorkspaces>(MemberWorkspaces::Deps{
        .basics = m_deps.basics,
        .applicationSupport = m_deps.applicationSupport,
        .gitExecutable = m_deps.gitExecutable,
        .gitLimit = m_deps.gitLimit,
        .runner = m_deps.gitRunner.value_or(process::CommandRunner::live()),
        .identity = m_deps.gitIdentity,
        .workers = [this] { return m_deps.fleet->directory().workers(); },
        .stillStarting = [this](const QString& name) { return m_deps.notes.isBound() && m_deps.notes->isDispatchPending(name); },
    });
}

SquadService::~SquadService()
{
    m_tasks.cancelAll();
    // Blocks until the walks are finished, so destroying the service can take as long as walking a
    // large tree.
    m_walks.waitForDone();
}

QStringList SquadService::unboundPorts() const
{
    // The catalog, recipe and plan file ports are not in this list; the methods here that use them
    // cope with their absence.
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.cards, m_deps.dispatch, m_deps.skills, m_deps.notes);
}

// --- Lookups.

std::optional<Worker> SquadService::listedWorker(const WorkerID& id) const
{
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        // The result is a copy, so editing it does not change the registry. A lasting change goes
        // through updateRegistry, as in takeOverLegacyPlannerInboxes.
        if (worker.id == id)
            return worker;
    }
    return std::nullopt;
}

bool SquadService::isAttached(const WorkerID& id) const
{
    return m_deps.fleet->adapters().contains(id);
}

QList<Worker> SquadService::sessionWorkers(const WorkSessionID& session) const
{
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    if (!manager)
        return {};
    const std::optional<WorkSession> found = manager->session(session);
    if (!found)
        return {};
    QList<Worker> workers;
    // Keeps the session's own order, which leadOf depends on because its first match wins. Ids
    // that the directory does not list are dropped.
    for (const WorkerID& id : found->workerIDs) {
        if (std::optional<Worker> worker = listedWorker(id))
            workers.append(std::move(*worker));
    }
    return workers;
}

std::optional<Worker> SquadService::squadPlannerOfStep(const WorkTask& step, const WorkSessionID& session) const
{
    // A member whose role plans its own slice plans the steps under its step.
    if (step.workerID) {
        if (std::optional<Worker> holder = listedWorker(*step.workerID); holder && isCrewMember(*holder))
            return holder;
    }
    // Reached when the step has no worker, or its worker is unlisted or not a crew member.
    return leadOf(session);
}

std::optional<WorkTask> SquadService::squadStepForAssignment(const tasks::SquadDelegation::Assignment& assignment,
                                                             const WorkSessionID& session) const
{
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    if (!manager)
        return std::nullopt;
    QList<WorkTask> open;
    for (const WorkTask& task : manager->sessionTasks(session)) {
        // A finished step or one that already has a worker cannot be matched again, so an
        // assignment does not take over somebody else's step.
        if (!isTerminal(task.status) && !task.workerID)
            open.append(task);
    }
    // Role and ordinal are tried over the whole list before any name is looked at, so an exact key
    // beats a matching name that comes earlier.
    for (const WorkTask& task : open) {
        if (SquadTaskKey::role(task) == assignment.role.id && SquadTaskKey::ordinal(task) == assignment.ordinal)
            return task;
    }
    for (const WorkTask& task : open) {
        // Names count just for steps without a role. A step keyed to reviewer 1 but named like the
        // assignment for reviewer 2 fails the first pass on its ordinal and this one on its role,
        // so it stays free for reviewer 1.
        if (!SquadTaskKey::hasRole(task) && task.name == assignment.name)
            return task;
    }
    return std::nullopt;
}

bool SquadService::canLeadSquad(const Worker& worker) const
{
    return !isCrewMember(worker) && isAttached(worker.id);
}

bool SquadService::workerUsesRecipe(const WorkerRecipe& recipe, const std::optional<Worker>& worker)
{
    if (!worker)
        return false;
    // A worker without a recipeID entry matches no recipe, not even one with an empty id, because
    // an empty optional differs from every string.
    return metadataValue(worker->metadata, QStringLiteral("recipeID")) == recipe.id;
}

// Three passes in falling order of preference. Take crew member A and plain worker B, both
// attached, and C, flagged as lead but not attached. C is chosen; without its flag B is; without
// B, A leads as the last resort. With none of these the session has no lead.
std::optional<Worker> SquadService::leadOf(const WorkSessionID& session) const
{
    const QList<Worker> candidates = sessionWorkers(session);
    for (const Worker& worker : candidates) {
        if (hasFlag(worker, Worker::SquadKey::lead))
            return worker;
    }
    for (const Worker& worker : candidates) {
        if (canLeadSquad(worker))
            return worker;
    }
    for (const Worker& worker : candidates) {
        if (isAttached(worker.id))
            return worker;
    }
    return std::nullopt;
}

std::optional<WorkerID> SquadService::squadPlannerOfMember(const Worker& member, const WorkSessionID& session) const
{
    if (const std::optional<QString> parent = metadataValue(member.metadata, Worker::SquadKey::parent)) {
        // The parent link counts when it parses as a UUID, names somebody other than the member
        // and is listed in the directory. Otherwise the session's order decides below.
        if (const std::optional<QUuid> uuid = parseUuid(*parent)) {
            const WorkerID planner(*uuid);
            if (planner != member.id && listedWorker(planner))
                return planner;
        }
    }
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    if (!manager)
        return std::nullopt;
    const std::optional<WorkSession> found = manager->session(session);
    if (!found)
        return std::nullopt;
    for (const WorkerID& id : found->workerIDs) {
        if (id == member.id)
            continue;
        const std::optional<Worker> listed = listedWorker(id);
        // An id the directory does not list is accepted here, since nothing marks it as crew. The
        // parent link above must be listed, so callers should not assume that the returned id
        // resolves to a Worker.
        if (!listed || !isCrewMember(*listed))
            return id;
    }
    return std::nullopt;
}

std::optional<QString> SquadService::plannerInbox(const WorkerID& planner) const
{
    // The directory's folder is no more trusted than the record: an outside worker's
    // registration names its own staging folder.
    const WorkerDirectory::Folders& inboxes = m_deps.fleet->directory().inboxByID();
    // A live inbox settles the answer. If it lies outside the permitted places the result is
    // nullopt, and the recorded inbox is not tried instead.
    if (const auto inbox = inboxes.constFind(planner); inbox != inboxes.cend()) {
        if (!SquadPlannerInboxes::isInsideAny(*inbox, plannerInboxPlaces())) {
            qCCritical(lcRuntime).noquote() << u"squad: the live inbox of planner " + uuidText(planner.rawValue())
                                                   + u" is not where planners' inboxes are made — nothing is "
                                                     u"delivered there";
            return std::nullopt;
        }
        return *inbox;
    }
    const std::optional<QString> recorded = m_plannerInboxes.inbox(planner);
    if (!recorded)
        return std::nullopt;
    // The recorded path is tested when it is read, too. The permitted places depend on a setting,
    // so a path that once lay inside them may not do so now.
    if (!SquadPlannerInboxes::isInsideAny(*recorded, plannerInboxPlaces())) {
        qCCritical(lcRuntime).noquote() << u"squad: the inbox recorded for planner " + uuidText(planner.rawValue())
                                               + u" is not where planners' inboxes are made — nothing is delivered "
                                                 u"there";
        return std::nullopt;
    }
    return recorded;
}

QStringList SquadService::plannerInboxPlaces() const
{
    // Built anew on each call, so a changed workspace setting takes effect at the next lookup.
    QStringList places{nativeWorkspaceBase(m_deps.basics.defaults.string(kNativeWorkspaceBaseSetting.toString()),
                                           QDir::homePath())};
    // An empty support folder names no place and is left out.
    if (!m_deps.applicationSupport.isEmpty())
        places.append(m_deps.applicationSupport);
    return places;
}

void SquadService::recordPlannerInbox(const WorkerID& planner)
{
    const WorkerDirectory::Folders& inboxes = m_deps.fleet->directory().inboxByID();
    // A planner without a live inbox leaves an earlier record as it was. The result of recording
    // is dropped, so callers learn nothing about a failure.
    if (const auto inbox = inboxes.constFind(planner); inbox != inboxes.cend())
        (void)m_plannerInboxes.record(planner, *inbox);
}

// Moves inbox paths out of worker metadata in two steps: the store is asked to record them first,
// and the registry loses the old key afterwards. An inbox that the store already holds wins over
// the one in the metadata.
QCoro::Task<void> SquadService::takeOverLegacyPlannerInboxes()
{
    QList<WorkerID> carrying;
    const QStringList places = plannerInboxPlaces();
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        const std::optional<QString> recorded = metadataValue(worker.metadata, kLegacyPlannerInboxKey);
        if (!recorded)
            continue;
        // Noted before the path is judged, so the old key is also removed from workers whose path
        // is refused or already recorded.
        carrying.append(worker.id);
        if (!SquadPlannerInboxes::isInsideAny(*recorded, places))
            qCCritical(lcRuntime).noquote() << u"squad: the inbox recorded on planner " + loggable(worker.name)
                                                   + u" is not where planners' inboxes are made — it is dropped";
        else if (!m_plannerInboxes.inbox(worker.id))
            (void)m_plannerInboxes.record(worker.id, *recorded);
    }
    if (carrying.isEmpty())
        co_return;
    // Captures the ids by value because the change is handed to the fleet and may run after this
    // point. It reads each worker again from the registry it is given, so the stale copies from
    // the loop above do not overwrite newer data.
    IFleet::RegistryChange change = [carrying](registry::WorkerRegistry& registry) {
        bool changed = false;
        for (const WorkerID& id : carrying) {
            std::optional<Worker> worker = registry.worker(id);
            // Skipping workers that are gone or no longer carry the key lets the change report
            // false when nothing was altered.
            if (!worker || !worker->metadata || !worker->metadata->contains(kLegacyPlannerInboxKey))
                continue;
            worker->metadata->remove(kLegacyPlannerInboxKey);
            registry.upsertWorker(*worker);
            changed = true;
        }
        return changed;
    };
    IFleet& fleet = *m_deps.fleet;
    (void)co_await fleet.updateRegistry(true, std::move(change));
}

QCoro::Task<std::optional<std::pair<Squad, WorkTask>>> SquadService::squadRootTask(WorkSessionID session)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return std::nullopt;
    QList<WorkTask> roots;
    for (const WorkTask& task : manager->sessionTasks(session)) {
        if (!task.parentID)
            roots.append(task);
    }
    // The oldest root with a squad contract wins. If roots were created at 100 and 200 and the
    // contract of the first has no squad, the second is returned. The stable sort leaves roots of
    // the same second in the manager's order.
    std::stable_sort(roots.begin(), roots.end(), [](const WorkTask& a, const WorkTask& b) {
        return a.createdAt.unixSeconds() < b.createdAt.unixSeconds();
    });
    // Both an unset factory and a factory that returns null end the search with no squad.
    const std::shared_ptr<ICatalogMirror> catalog = m_deps.catalog ? m_deps.catalog() : nullptr;
    if (!catalog)
        co_return std::nullopt;
    for (const WorkTask& root : roots) {
        const std::optional<QString> contractID = metadataValue(root.metadata, QStringLiteral("contractID"));
        if (!contractID)
            continue;
        std::optional<JobContract> contract;
        // A contract that cannot be read leaves the optional empty, so the loop goes on to the
        // next root instead of failing the whole lookup.
        try {
            contract = co_await catalog->jobContract(*contractID);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"squad: the job contract " + *contractID
                                                  + u" could not be read: " + QString::fromUtf8(error.what());
        }
        if (contract && contract->squad)
            co_return std::pair<Squad, WorkTask>{*contract->squad, root};
    }
    co_return std::nullopt;
}

// Tries the built-in recipes, then the catalog, then the built-in recipe with the id general.
// Without a lead the first two find nothing, so general is the answer where it exists.
QCoro::Task<std::optional<WorkerRecipe>> SquadService::leadRecipe(WorkSessionID session)
{
    const std::optional<Worker> lead = leadOf(session);
    const QList<WorkerRecipe>& builtIn = RecipeCatalog::recipes();
    for (const WorkerRecipe& recipe : builtIn) {
        if (workerUsesRecipe(recipe, lead))
            co_return recipe;
    }
    // A lead started from a recipe of the catalog rather than a built-in one.
    const std::optional<QString> recipeID =
        lead ? metadataValue(lead->metadata, QStringLiteral("recipeID")) : std::nullopt;
    if (recipeID && !recipeID->isEmpty() && m_deps.recipes) {
        // The local pointer keeps the port alive across the wait. Nothing after the wait touches
        // the service's members, so no QPointer is needed here.
        const std::shared_ptr<ICatalogRecipes> recipes = m_deps.recipes;
        std::optional<WorkerRecipe> fromCatalog;
        try {
            fromCatalog = co_await recipes->recipe(*recipeID);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"squad: the recipe " + *recipeID
                                                  + u" could not be read: " + QString::fromUtf8(error.what());
        }
        // The fetched recipe must carry the id that was asked for; one with another id is passed
        // over in favour of general.
        if (fromCatalog && workerUsesRecipe(*fromCatalog, lead))
            co_return fromCatalog;
    }
    for (const WorkerRecipe& recipe : builtIn) {
        if (recipe.id == u"general")
            co_return recipe;
    }
    co_return std::nullopt;
}

// --- The crew bound.

std::optional<int> SquadService::squadConcurrency(const WorkSessionID& session) const
{
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    if (!manager)
        return std::nullopt;
    const std::optional<WorkSession> found = manager->session(session);
    if (!found)
        return std::nullopt;
    const QString key = SessionSquadKey::concurrency.toString();
    // A value in the metadata stands even when it does not read: the variables are not asked.
    std::optional<QString> value = metadataValue(found->metadata, key);
    if (!value)
        value = metadataValue(found->variables, key);
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<qint64> number = strictDecimal(trimmed);
    // Zero, negative and unreadable values mean that no limit was set, rather than a crew of
    // nobody.
    if (!number || *number <= 0)
        return std::nullopt;
    // Clamped before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative
    // limit.
    return int(std::min<qint64>(*number, std::numeric_limits<int>::max()));
}

SquadCapacity::HostResources SquadService::thisComputer() const
{
    // A supplied measurement replaces all three probes below, not just the ones it fills in.
    if (m_deps.measureHost)
        return m_deps.measureHost();
    SquadCapacity::HostResources host;
    host.freeDiskBytes = HostResources::availableDiskCapacity();
    host.freeMemoryBytes = HostResources::availableMemory();
    // sysconf returns -1 on failure, and cpuCount then keeps its initial value.
    if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0)
        host.cpuCount = int(std::min<long>(online, std::numeric_limits<int>::max()));
    return host;
}

SquadCapacity::HostResources SquadService::squadHostResources(const WorkSessionID& session) const
{
    // A session without a lead, or whose lead has no runtimeHostID or an empty one, is measured as
    // running on this computer.
    if (const std::optional<Worker> lead = leadOf(session)) {
        const std::optional<QString> host = metadataValue(lead->metadata, QStringLiteral("runtimeHostID"));
        if (host && !host->isEmpty()) {
            qCInfo(lcRuntime).noquote() << u"squad: the lead runs on host " + *host
                                               + u", whose capacity this computer cannot measure — the bound comes "
                                                 u"from what you asked for";
            return SquadCapacity::HostResources::unmeasured();
        }
    }
    return thisComputer();
}

QCoro::Task<SquadCapacity::MemberCost> SquadService::squadMemberCost(WorkSessionID session)
{
    QPointer<SquadService> self(this);
    std::optional<qint64> memory;
    if (const std::optional<WorkerRecipe> recipe = co_await leadRecipe(session))
        memory = HostResources::memoryBytes(RuntimePackCatalog::resolve(*recipe, RuntimePackCatalog::all()).memory);
    // The service may have been destroyed during the wait, and the next step is a member call, so
    // the standard cost is returned instead.
    if (!self)
        co_return SquadCapacity::MemberCost::standard();
    const std::optional<qint64> tree = co_await squadWorkTreeSize(session);
    // Disk: the tree when above 512 MiB, else 512 MiB, and 256 MiB of headroom; memory: the
    // recipe's, else 2 GiB; half a processor.
    co_return SquadCapacity::MemberCost::estimate(tree, memory);
}

QCoro::Task<std::optional<qint64>> SquadService::squadWorkTreeSize(WorkSessionID session)
{
    const std::chrono::nanoseconds now = m_deps.basics.clock.continuousNow();
    // The cached size may itself be nullopt, so a tree that could not be read is not walked again
    // until the entry has aged. An entry exactly as old as the limit no longer counts as fresh.
    if (const auto cached = m_workTreeSizes.constFind(session);
        cached != m_workTreeSizes.cend() && now - cached->at < kWorkTreeSizeFreshness)
        co_return cached->bytes;
    if (m_deps.applicationSupport.isEmpty())
        co_return std::nullopt;
    const QString folder = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).workFolder();
    const TreeMeasure measure = m_deps.measureTree ? m_deps.measureTree : TreeMeasure(&workTreeSize);
    // QPromise can be moved but not copied, while the pool takes a copyable function, hence the
    // shared pointer. The task captures values and not the service, because it runs on another
    // thread.
    auto promise = std::make_shared<QPromise<std::optional<qint64>>>();
    QFuture<std::optional<qint64>> future = promise->future();
    promise->start();
    m_walks.start([promise, measure, folder] {
        // An unreadable tree has no size; nothing the walk meets may end the thread.
        std::optional<qint64> bytes;
        try {
            bytes = measure(folder);
        } catch (...) {
            bytes = std::nullopt;
        }
        promise->addResult(bytes);
        // Finishing the promise is what lets the coroutine waiting on the future resume, so it has
        // to happen after a failed walk as well.
        promise->finish();
    });
    QPointer<SquadService> self(this);
    const std::optional<qint64> bytes = co_await future;
    // The time is taken after the walk, so a slow walk does not use up its own freshness. Until
    // this insert, another call for the same session misses the cache and queues its own walk.
    if (self)
        self->m_workTreeSizes.insert(session, CachedSize{bytes, self->m_deps.basics.clock.continuousNow()});
    co_return bytes;
}

QCoro::Task<CrewCapacityReport> SquadService::crewCapacity(int demand, bool demandFromCrew, Squad squad,
                                                           std::optional<WorkSessionID> session,
                                                           std::optional<qint64> userLimit)
{
    QPointer<SquadService> self(this);
    CrewCapacityReport report;
    // A positive limit from the caller beats the session's. Zero or a negative one is treated as
    // not given, and the session's setting is consulted.
    if (userLimit && *userLimit > 0)
        report.userLimit = int(std::min<qint64>(*userLimit, std::numeric_limits<int>::max()));
    else if (session)
        report.userLimit = squadConcurrency(*session);
    if (session) {
        report.host = squadHostResources(*session);
        report.memberCost = co_await squadMemberCost(*session);
        // Returned before the bound is worked out, so a report cut short here holds the default
        // bound.
        if (!self)
            co_return report;
    } else {
        report.host = thisComputer();
        report.memberCost = SquadCapacity::MemberCost::standard();
    }
    const qint64 seats = squad.memberSeatCount();
    // With demandFromCrew the seat count replaces the demand: a squad of five seats asks for five,
    // whatever number was passed. That is why squadCapacity and leadBrief pass 0.
    const int wanted =
        demandFromCrew ? int(std::min<qint64>(seats, std::numeric_limits<int>::max())) : demand;
    const std::optional<SquadCapacity::HostCapacity> capacity =
        SquadCapacity::hostCapacity(report.host, report.memberCost, SquadCapacity::Reserve::standard());
    report.bound = SquadCapacity::bound(wanted, squad.maxConcurrent, report.userLimit, capacity, SquadCapacity::kFallback);
    co_return report;
}

QCoro::Task<SquadCapacity::Bound> SquadService::squadBound(int demand, Squad squad, WorkSessionID session)
{
    // The caller's demand stands here, and passing no user limit leaves the session's own setting
    // in force.
    const CrewCapacityReport report = co_await crewCapacity(demand, false, std::move(squad), session, std::nullopt);
    co_return report.bound;
}

// --- Approval waiters.

QCoro::Task<bool> SquadService::registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session)
{
    // Copied now because the request is moved into postCard further down, while the timer still
    // needs the id.
    const QUuid id = request.id;
    // One waiter per request: a second registration under a waiting id is refused.
    if (id.isNull() || m_waiters.contains(id)) {
        qCWarning(lcRuntime).noquote() << u"squad: an approval request " + uuidText(id)
                                              + u" is already waiting — the second is refused";
        co_return false;
    }
    auto waiter = std::make_shared<Waiter>(m_deps.basics.clock, this);
    // Entered in the table before the timer starts and the card goes up, so a decision that
    // arrives while the card is being posted finds its waiter.
    m_waiters.insert(id, waiter);
    QPointer<SquadService> self(this);
    // A timeout takes the same path as a decision: it counts as a refusal and also brings the card
    // down.
    waiter->expiry.start(kApprovalTimeout, [self, id] {
        if (self)
            self->resolveSquadApprovalWaiter(id, false);
    });
    postCard(std::move(request), std::move(session));
    // Held here too: the resolution takes it out of the table before it wakes us.
    co_await waiter->resumed.changed();
    co_return waiter->approved;
}

void SquadService::resolveSquadApprovalWaiter(const QUuid& requestID, bool approved)
{
    // Taking the waiter out of the table makes the first resolution final. A late decision after a
    // timeout finds nothing here and cannot change the answer.
    if (const std::shared_ptr<Waiter> waiter = m_waiters.take(requestID)) {
        waiter->expiry.stop();
        // Set before the wake, since the resumed coroutine returns this value.
        waiter->approved = approved;
        waiter->resumed.wake();
    }
    // Outside the condition, so a card is also withdrawn for an id that has no waiter.
    withdrawCard(requestID);
}

QCoro::Task<bool> SquadService::resumeApprovalWaiter(ApprovalDecision decision)
{
    // False tells the caller that no crew approval waits under this id, for instance because it
    // has already timed out.
    if (!m_waiters.contains(decision.requestID))
        co_return false;
    // A verdict other than approve counts as a refusal.
    resolveSquadApprovalWaiter(decision.requestID, decision.verdict == ApprovalDecision::Verdict::approve);
    co_return true;
}

void SquadService::postCard(ApprovalRequest request, WorkSessionID session)
{
    auto posting = std::make_shared<Posting>();
    // Recorded before the launch, so a withdrawal that arrives during the post finds the entry and
    // is deferred.
    m_postings.insert(request.id, posting);
    m_tasks.launch(QStringLiteral("posting a crew approval card"),
                   runPost(QPointer<SquadService>(this), m_deps.cards.shared(), std::move(request), std::move(session),
                           posting));
}

// Owns the cards port and the posting through its parameters and holds the service weakly, so
// after the wait it does not depend on the service being alive.
QCoro::Task<void> SquadService::runPost(QPointer<SquadService> self, std::shared_ptr<ISquadApprovalCards> cards,
                                        ApprovalRequest request, WorkSessionID session,
                                        std::shared_ptr<Posting> posting)
{
    const QUuid id = request.id;
    co_await cards->post(std::move(request), std::move(session));
    // The pointer comparison keeps an older post from removing the entry of a newer one under the
    // same id. There is no wait between this removal and the flag test below, so a withdrawal
    // either sets the flag in time or finds no entry and goes straight to the port.
    if (self && self->m_postings.value(id) == posting)
        self->m_postings.remove(id);
    // Decided while the card was going up: it comes down now, never before it is up.
    if (posting->withdrawAfter)
        co_await cards->withdraw(id);
}

void SquadService::withdrawCard(const QUuid& requestID)
{
    // The card is still going up, so the request is just noted and runPost carries it out.
    if (const std::shared_ptr<Posting> posting = m_postings.value(requestID)) {
        posting->withdrawAfter = true;
        return;
    }
    m_tasks.launch(QStringLiteral("withdrawing a crew approval card"), m_deps.cards->withdraw(requestID));
}

// --- ISquads.

QCoro::Task<std::optional<Worker>> SquadService::squadLead(WorkSessionID session)
{
    co_return leadOf(session);
}

std::optional<QString> SquadService::memberKey(const QString& role, qint64 ordinal) const
{
    return tasks::SquadDelegation::memberKey(role, ordinal);
}

QCoro::Task<SquadCapacityRecord> SquadService::squadCapacity(Squad squad, std::optional<WorkSessionID> session,
                                                             std::optional<qint64> requested)
{
    const CrewCapacityReport report = co_await crewCapacity(0, true, std::move(squad), std::move(session), requested);
    // The explanation is built from the same report as the bound, so its figures agree with the
    // number returned.
    co_return SquadCapacityRecord{
        .bound = qint64(report.bound.value),
        .explanation = SquadCapacity::explanation(report.bound.value, report.bound.limitedBy, report.userLimit,
                                                  report.host, report.memberCost)};
}

std::optional<QString> SquadService::leadBriefing(const Squad& squad, const QString& job, SquadLeadMode mode,
                                                  const SquadCapacityRecord& capacity) const
{
    // A recorded bound is raised to at least 1, so a bound of 0 still briefs the lead for one
    // member at a time. Without a record the squad's own maximum applies, then the general
    // fallback.
    const int atATime = capacity.bound ? int(std::clamp<qint64>(*capacity.bound, 1, std::numeric_limits<int>::max()))
                                       : squad.maxConcurrent.value_or(SquadCapacity::kFallback);
    // Modes other than isolatedWorktree brief the members as sharing a read-only tree.
    const tasks::MemberWorkspaceMode members = mode == SquadLeadMode::isolatedWorktree ? tasks::MemberWorkspaceMode::isolatedWorktree
                                                                                : tasks::MemberWorkspaceMode::sharedReadOnly;
    // A job of nothing but spaces counts as no goal; otherwise the text is passed on untrimmed.
    const std::optional<QString> goal = job.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(job);
    return tasks::SquadBriefing::leadBrief(squad, goal, members, atATime, 0).text();
}

QCoro::Task<std::optional<QString>> SquadService::leadBrief(Squad squad, QString prompt, LaunchIntent intent)
{
    std::optional<qint64> requested;
    const auto concurrency = intent.spawnMetadata.constFind(SessionSquadKey::concurrency.toString());
    // A value that does not read as a number leaves the request empty. As no session is passed
    // below, the briefing is then bounded without a user limit.
    if (concurrency != intent.spawnMetadata.cend())
        requested = strictDecimal(*concurrency);
    // Without a session: this computer's figures, the standard member cost.
    const CrewCapacityReport report = co_await crewCapacity(0, true, squad, std::nullopt, requested);
    const std::optional<QString> goal = prompt.isEmpty() ? std::nullopt : std::optional<QString>(prompt);
    co_return tasks::SquadBriefing::leadBrief(squad, goal, tasks::MemberWorkspaceMode::sharedReadOnly, report.bound.value, 0)
        .text();
}

// A member started outside a crew start has no handshake: no tree, depth 2.
QCoro::Task<bool> SquadService::spawnSquadMember(SquadMemberLaunch launch)
{
    return spawnSquadMember(std::move(launch), std::nullopt);
}

QCoro::Task<void> SquadService::sweepMemberWorkspaces(WorkSessionID session)
{
    return m_members->sweepMemberWorkspaces(std::move(session));
}

QCoro::Task<PlannerPlanOutcome> SquadService::applyPlannerPlan(WorkerID worker, QString outbox)
{
    // Without the port the caller gets a default outcome. The local copy keeps the port alive
    // while the plan is being applied.
    const std::shared_ptr<IPlannerPlans> planFiles = m_deps.planFiles;
    if (!planFiles)
        co_return PlannerPlanOutcome{};
    co_return co_await planFiles->applyPlannerPlan(std::move(worker), std::move(outbox));
}

QCoro::Task<void> SquadService::deliverMemberOutbox(WorkerID worker, QString outbox)
{
    return deliverSquadMemberOutbox(std::move(worker), std::move(outbox));
}

} // namespace quillmar::runtime

#include "moc_SquadService.cpp"
