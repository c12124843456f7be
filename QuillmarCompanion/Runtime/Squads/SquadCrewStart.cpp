// The crew start with its spawn handshakes, and the start of one crew member.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadRunner.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

namespace quillmar::runtime {

namespace SquadDelegation = tasks::SquadDelegation;

namespace {

// The worker-name part taken from the job step's name, in characters.
constexpr qsizetype kJobNameCharacters = 20;

// An absent map and an absent key both give none, which compares unequal to every string, so
// callers can test the result against a value directly. An entry that is present but empty comes
// back as an empty string.
std::optional<QString> crewMetadataValue(const std::optional<StringMap>& metadata, const QString& key)
{
    if (!metadata)
        return std::nullopt;
    const auto found = metadata->constFind(key);
    if (found == metadata->cend())
        return std::nullopt;
    return *found;
}

// A step the crew left as a draft shows as waiting; any other status stays.
void queueDraftStep(sessions::SessionManager& manager, const WorkTaskID& step, Date at)
{
    // Read anew from the manager, because the step may have moved on while the crew's start was
    // suspended. A step already failed or finished in that time must not be put back to waiting.
    const std::optional<WorkTask> fresh = manager.task(step);
    if (fresh && fresh->status == WorkTaskStatus::draft)
        (void)manager.setTaskStatus(step, WorkTaskStatus::queued, std::nullopt, at);
}

// The lead with "squadLead" = "1" among its metadata (a map made when it has none).
Worker leadMarked(Worker lead)
{
    StringMap metadata = lead.metadata.value_or(StringMap{});
    metadata.insert(Worker::SquadKey::lead, QStringLiteral("1"));
    lead.metadata = std::move(metadata);
    return lead;
}

// The change handed to the registry carries its own copy of the lead, so it does not depend on a
// local of the coroutine that made it. It writes the whole record, not just the mark.
struct LeadUpsert {
    Worker lead;
    bool operator()(registry::WorkerRegistry& registry) const
    {
        registry.upsertWorker(lead);
        return true;
    }
};

} // namespace

// The crew runner's dispatch for one start: approvals and report lines go to the capability
// host, member starts to the service with this start's id.
class SquadService::StartDispatch final : public tasks::SquadDispatch {
public:
    // The service is held weakly because it can go away while the runner is suspended. The host is
    // shared, so this object keeps it alive.
    StartDispatch(QPointer<SquadService> service, std::shared_ptr<tasks::SquadDispatch> host, StartID start)
        : m_service(std::move(service)), m_host(std::move(host)), m_start(start)
    {
    }

    QCoro::Task<tasks::SquadApproval> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                           WorkSessionID sessionID) override
    {
        // The copy in the coroutine's frame keeps the host alive until the awaited call returns.
        // Without a host nobody can be asked, and that counts as a refusal.
        const std::shared_ptr<tasks::SquadDispatch> host = m_host;
        if (!host)
            co_return tasks::SquadApproval::declined;
        co_return co_await host->requireSquadApproval(std::move(title), std::move(detail), risk, std::move(sessionID));
    }
    QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) override
    {
        const QPointer<SquadService> service = m_service;
        if (!service)
            co_return false;
        // Passing the id lets spawnSquadMember find this start's handshake and take a step that
        // was reserved for this same start.
        co_return co_await service->spawnSquadMember(std::move(launch), m_start);
    }
    QCoro::Task<void> log(QString message) override
    {
        const std::shared_ptr<tasks::SquadDispatch> host = m_host;
        if (host)
            co_await host->log(std::move(message));
    }

private:
    QPointer<SquadService> m_service;
    std::shared_ptr<tasks::SquadDispatch> m_host;
    StartID m_start;
};

QList<SquadDelegation::Assignment>
SquadService::offsetAssignmentOrdinals(QList<SquadDelegation::Assignment> assignments,
                                       const QHash<QString, qint64>& seatOffsets)
{
    // Moves each member past the seats its role already uses: with an offset of 2, ordinal 1
    // becomes 3. A role without an offset keeps its ordinal, and nothing falls below 1, so 0 with
    // no offset becomes 1.
    for (SquadDelegation::Assignment& assignment : assignments)
        assignment.ordinal = std::max<qint64>(seatOffsets.value(assignment.role.id, 0) + assignment.ordinal, 1);
    return assignments;
}

SquadService::StartID SquadService::openSquadSpawnHandshake(SquadSpawnHandshake handshake)
{
    // A fresh id for each start lets several crews have their handshakes open at once without
    // overwriting one another.
    const StartID start = randomUuid();
    openSquadSpawnHandshake(start, std::move(handshake));
    return start;
}

void SquadService::openSquadSpawnHandshake(const StartID& start, SquadSpawnHandshake handshake)
{
    m_handshakes.insert(start, std::move(handshake));
    Q_EMIT squadSpawnHandshakesChanged();
}

void SquadService::clearSquadSpawnHandshake(const StartID& start)
{
    // The signal goes out only when an entry was really removed, so clearing the same start twice
    // is harmless and silent.
    if (m_handshakes.remove(start) > 0)
        Q_EMIT squadSpawnHandshakesChanged();
}

// Answers true when the runner finished without throwing, which includes a crew that was declined.
// The handshake has to be open before the runner starts, since every spawn looks it up by id, and
// is cleared only after the run and the registry sync.
QCoro::Task<bool> SquadService::startSquadCrew(QList<SquadDelegation::Assignment> start,
                                               QList<SquadDelegation::Assignment> queue,
                                               QList<SquadDelegation::UnknownRole> unknownRoles, Squad squad,
                                               WorkSessionID session, WorkTask plannerStep, Date planTime)
{
    // The service can be destroyed during any suspension below, so its members may be touched
    // after an await only once this pointer has been checked.
    const QPointer<SquadService> self(this);
    if (!m_deps.stores->sessions())
        co_return false;

    // 2. The bound, and the figures the approval explains it with.
    const int demand = int(std::min<qsizetype>(start.size() + queue.size(), std::numeric_limits<int>::max()));
    // The demand counts members to start now and those left waiting, so 3 and 2 ask for 5. It is
    // capped before it is narrowed to int.
    const CrewCapacityReport capacity = co_await crewCapacity(demand, false, squad, session, std::nullopt);
    if (!self)
        co_return false;

    // 3. The lead is marked as such, once.
    // (Every argument of an awaited call here is named first: GCC destroys a temporary made in
    // the awaiting expression twice.)
    const std::optional<Worker> lead = leadOf(session);
    // A lead that already carries the mark costs no registry write. A session without a lead
    // simply goes on unmarked.
    if (lead && crewMetadataValue(lead->metadata, Worker::SquadKey::lead) != QStringLiteral("1")) {
        const Worker marked = leadMarked(*lead);
        IFleet& fleet = *m_deps.fleet;
        IFleet::RegistryChange change = LeadUpsert{marked};
        (void)co_await fleet.updateRegistry(true, std::move(change));
        if (!self)
            co_return false;
    }

    // 4. and 5. The planner's inbox is kept in the crews' record: its members deliver there
    // also once it has stopped, when a restart has forgotten the directory's folders.
    const std::optional<Worker> planner = squadPlannerOfStep(plannerStep, session);
    if (planner)
        recordPlannerInbox(planner->id);
    const bool shared = co_await m_members->crewMustShareLeadTree(session);
    if (!self)
        co_return false;
    // Settled once and given both to the handshake, which decides whether spawnSquadMember cuts a
    // tree, and to the runner's crew, so the two cannot disagree about how members work.
    const tasks::MemberWorkspaceMode mode =
        shared ? tasks::MemberWorkspaceMode::sharedReadOnly : tasks::MemberWorkspaceMode::isolatedWorktree;
    if (shared && !start.isEmpty())
        qCInfo(lcRuntime).noquote() << u"squad: no member worktree can be cut for this crew — every member shares the "
                                       u"lead's tree read-only, and their briefs say so";

    // 7. This start's handshake.
    const qint64 depth = planner ? planner->squadDepth() : 1;
    // Without a planner the depth is 1. This is the depth of the member that planned the crew;
    // spawnSquadMember adds one for those it starts.
    const StartID startID = openSquadSpawnHandshake(SquadSpawnHandshake{
        .session = session, .mode = mode, .plannerID = planner ? std::optional(planner->id) : std::nullopt, .depth = depth});

    // 8.
    tasks::SquadRunner::Crew crew;
    // Both lists are copied, not moved, because the steps of their members are looked up again
    // after the run.
    crew.verdict = SquadDelegation::Verdict{start, queue, unknownRoles};
    crew.squad = std::move(squad);
    crew.goal = plannerStep.name;
    crew.sessionID = session;
    crew.atATime = capacity.bound.value;
    crew.mode = mode;
    crew.bound = capacity.bound;
    crew.userLimit = capacity.userLimit;
    crew.host = capacity.host;
    crew.cost = capacity.memberCost;
    // The depth is forced into the range of an int and to at least 1, so a recorded 0 counts as 1.
    crew.authorDepth = int(std::clamp<qint64>(depth, 1, std::numeric_limits<int>::max()));
    // The runner gets this object by reference. It lives in this coroutine's frame, which lasts
    // until the awaited run is over.
    StartDispatch dispatch(self, m_deps.dispatch.shared(), startID);
    tasks::SquadRunner::Outcome outcome;
    bool ran = true;
    try {
        const async::CancellationToken uncancelled;
        outcome = co_await tasks::SquadRunner::run(std::move(crew), dispatch, uncancelled);
    } catch (const std::exception& error) {
        // The failure is noted instead of returning here, so that the registry sync and the
        // clearing of the handshake below still happen.
        ran = false;
        qCWarning(lcRuntime).noquote() << u"squad: the crew for " + loggable(plannerStep.name)
                                              + u" did not start: " + messageOf(error);
    }
    if (!self)
        co_return false;

    // 9. and 10. The members' draft steps now wait; a declined crew leaves every step as it was.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (manager && ran && !outcome.declined) {
        for (const SquadDelegation::Assignment& member : queue) {
            if (const std::optional<WorkTask> step = squadStepForAssignment(member, session))
                queueDraftStep(*manager, step->id, planTime);
        }
        const QList<SquadDelegation::Assignment> every = start + queue;
        // The runner reports members by key, so each is looked up in both lists; a key found in
        // neither is skipped. A queued member that appears here too is no longer a draft, and the
        // second call leaves it alone.
        for (const QString& key : outcome.started) {
            const auto found = std::find_if(every.cbegin(), every.cend(), [&](const SquadDelegation::Assignment& a) {
                return a.memberKey() == key;
            });
            if (found == every.cend())
                continue;
            if (const std::optional<WorkTask> step = squadStepForAssignment(*found, session))
                queueDraftStep(*manager, step->id, planTime);
        }
    }

    // 11. and 12.
    IFleet& fleet = *m_deps.fleet;
    (void)co_await fleet.syncRegistry(true);
    if (self)
        self->clearSquadSpawnHandshake(startID);
    // The outcome is a local, so it can be returned even when the service has gone during the
    // sync.
    co_return ran;
}

bool SquadService::workerFillsSquadSeat(const Worker& worker, const WorkSessionID& session, const QString& roleID,
                                        qint64 ordinal)
{
    // A seat is session, role and ordinal together: two workers of one role in one session hold
    // different seats when their ordinals differ. A worker without a role entry fills none.
    return worker.sessionID() == session && crewMetadataValue(worker.metadata, Worker::SquadKey::role) == roleID
           && worker.squadOrdinal() == ordinal;
}

bool SquadService::hasLeftItsSeat(const Worker& worker) const
{
    // An attached worker holds its seat even when its last step is finished. A detached one gives
    // it up only on proof: with no session store or no step on record, the seat still counts as
    // taken.
    if (isAttached(worker.id))
        return false;
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    const std::optional<WorkTask> step = manager ? manager->latestTaskOfWorker(worker.id) : std::nullopt;
    return step && isTerminal(step->status);
}

bool SquadService::isSquadMember(const Worker& worker, const WorkSessionID& session)
{
    // Relies on the "1" that spawnSquadMember writes into the metadata of each worker it launches.
    return worker.sessionID() == session
           && crewMetadataValue(worker.metadata, Worker::SquadKey::member) == QStringLiteral("1");
}

QCoro::Task<QList<Skill>> SquadService::squadRoleSkills(Squad::Role role)
{
    if (role.skills.isEmpty())
        co_return QList<Skill>{};
    ISkillCatalog& catalog = *m_deps.skills;
    const QList<Skill> found = co_await catalog.catalogSkills(role.skills);
    QSet<QString> known;
    for (const Skill& skill : found)
        known.insert(skill.id);
    // Keeps the warning to one per skill: a role naming "a", "x" and "x" again, with only "a" in
    // the catalog, logs "x" once and returns "a".
    QSet<QString> said;
    for (const QString& id : role.skills) {
        if (known.contains(id) || said.contains(id))
            continue;
        said.insert(id);
        qCWarning(lcRuntime).noquote() << u"squad: role " + loggable(role.id) + u" names skill " + loggable(id)
                                              + u" which does not resolve — dropped, and this member starts without it";
    }
    co_return found;
}

// True means that no further start is needed: the box was launched, the seat is already filled, or
// another start has the step in hand. The checks up to the pending note run without suspending, so
// two starts of one step cannot both pass them.
QCoro::Task<bool> SquadService::spawnSquadMember(SquadMemberLaunch launch, std::optional<StartID> start)
{
    const QPointer<SquadService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return false;
    const WorkSessionID session = launch.sessionID;
    const SquadDelegation::Assignment assignment(launch.role, launch.name, launch.assignment, launch.ordinal);
    const Squad::Role& role = assignment.role;
    const qint64 ordinal = assignment.ordinal;
    const QString key = loggable(assignment.memberKey());

    // A seat whose worker exists is filled, whatever its step says, unless that worker has
    // ended with its step finished: a queued step taking over the seat starts a new member.
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        // A repeated request for a filled seat is answered as a success, so the caller does not
        // treat the member as failed.
        if (workerFillsSquadSeat(worker, session, role.id, ordinal) && !hasLeftItsSeat(worker))
            co_return true;
    }
    const std::optional<WorkTask> step = squadStepForAssignment(assignment, session);
    if (!step) {
        qCWarning(lcRuntime).noquote() << u"squad: " + key
                                              + u" has no step on the tree to run — not starting a box for work "
                                                u"nothing is tracking";
        co_return false;
    }
    ISquadLaunchNotes& notes = *m_deps.notes;
    // A queued member's start holds its step from before its first suspension; only its own
    // spawn may take it.
    const auto reserved = m_reservedSteps.constFind(step->id);
    // If the step is reserved for start A, only a spawn carrying A goes on; one carrying B, or no
    // start at all, is turned away. An unreserved step is open to all of them.
    const bool heldElsewhere = reserved != m_reservedSteps.cend() && (!start || *reserved != *start);
    if (notes.isStepBeingStarted(step->id) || heldElsewhere) {
        qCInfo(lcRuntime).noquote() << u"squad: " + key
                                           + u" is already being started — not starting a second box for it";
        co_return true;
    }
    // This start's handshake, read now: the start clears it once its spawns are done.
    std::optional<SquadSpawnHandshake> handshake;
    if (start) {
        // Copied out of the table, since the entry may be removed during the suspensions below.
        // With no handshake the member gets no tree of its own, depth 2, and a planner looked up
        // from the job step.
        if (const auto found = m_handshakes.constFind(*start); found != m_handshakes.cend())
            handshake = *found;
    }

    WorkTask jobStep = *step;
    // The member's step normally hangs below the job's step, whose name and planner are wanted
    // here. Without a parent, or when it cannot be found, the member's own step stands in.
    if (step->parentID) {
        if (std::optional<WorkTask> parent = manager->task(*step->parentID))
            jobStep = std::move(*parent);
    }
    // For the job "Rework the billing export", role "tester" and ordinal 2 this gives "Rework the
    // billing e-tester-2" before it is made a slug. The first seat carries no number.
    QString base = text::prefixCharacters(jobStep.name, kJobNameCharacters) + u'-' + role.id;
    if (ordinal >= 2)
        base += u'-' + QString::number(ordinal);
    const QString name = Worker::nameSlug(base);
    // Recorded before the first suspension: a second start of this step from here on finds it.
    notes.setPendingDispatchTask(name, step->id);

    const std::optional<WorkerRecipe> recipe = co_await leadRecipe(session);
    if (!self)
        co_return false;
    // Only the dispatch note exists at this point, so it alone is taken back. The step keeps its
    // status, unlike after a failed launch.
    if (!recipe) {
        m_deps.notes->dropPendingDispatchTask(name);
        co_return false;
    }
    m_deps.notes->setPendingSession(name, session);
    (void)manager->setTaskStatus(step->id, WorkTaskStatus::queued, std::nullopt, m_deps.basics.clock.now());

    std::optional<workspaces::MemberWorkspace::Realization> tree;
    // The tree stays empty when the crew shares the lead's, when there is no handshake, or when
    // git refused. The member is launched in each case.
    if (handshake && handshake->mode == tasks::MemberWorkspaceMode::isolatedWorktree) {
        tree = co_await m_members->prepareMemberWorkspace(session, role.id, ordinal);
        if (!self)
            co_return false;
        // No suspension lies between getting the tree and this hold, so a sweep on the main thread
        // cannot run in between and find it unclaimed.
        if (tree)
            m_members->holdForLaunch(tree->path, name);
    }

    // workerFillsSquadSeat and isSquadMember recognise the member by these entries later. The
    // depth is one more than the planner's and at least 2: a handshake depth of 3 gives 4.
    StringMap metadata{
        {Worker::SquadKey::role, role.id},
        {Worker::SquadKey::member, QStringLiteral("1")},
        {Worker::SquadKey::depth, QString::number(std::max<qint64>((handshake ? handshake->depth : 1) + 1, 2))},
        {QStringLiteral("recipeID"), recipe->id},
    };
    if (ordinal >= 2)
        metadata.insert(Worker::SquadKey::ordinal, QString::number(ordinal));
    // The planner fixed when the crew started comes first; the lookup by job step serves only
    // spawns whose handshake is missing or names none.
    std::optional<WorkerID> planner = handshake ? handshake->plannerID : std::nullopt;
    if (!planner) {
        if (const std::optional<Worker> found = squadPlannerOfStep(jobStep, session))
            planner = found->id;
    }
    if (planner)
        metadata.insert(Worker::SquadKey::parent, uuidText(planner->rawValue()));
    // Recording the tree with the worker is what lets releaseMemberWorkspace find it and give it
    // back.
    if (tree)
        metadata.insert(tree->metadata());

    const std::optional<Worker> lead = leadOf(session);
    const std::optional<QString> solution =
        lead ? crewMetadataValue(lead->metadata, QStringLiteral("solutionID")) : std::nullopt;
    const QString displayName = ordinal >= 2 ? role.name + u" #" + QString::number(ordinal) : role.name;
    const QList<Skill> skills = co_await squadRoleSkills(role);
    if (!self)
        co_return false;

    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, *recipe);
    // Set after the recipe has filled the spawn, so this engine is used whatever the recipe says.
    spawn.engine = sandbox::ContainerEngine::appleContainer;
    spawn.skills = skills;
    spawn.solutionID = solution;
    spawn.prompt = launch.brief;
    spawn.displayName = displayName;
    spawn.memberWorkspace = tree;
    spawn.metadata = std::move(metadata);
    // With no sandbox to ask, the launch counts as failed and takes the same clean-up path below
    // as one that threw.
    const std::shared_ptr<ISandboxSpawn> sandbox = m_deps.sandbox ? m_deps.sandbox() : nullptr;
    bool launched = false;
    if (sandbox) {
        try {
            launched = co_await sandbox->spawnSandboxedWorker(std::move(spawn));
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"squad: the box for " + key + u" failed: " + messageOf(error);
        }
    }
    // Notes and stores belong to the service and are out of reach once it has gone, so only the
    // launch's own result is passed on.
    if (!self)
        co_return launched;
    // The pending notes under this name are left in place after a successful launch; only a failed
    // one withdraws them.
    if (launched)
        co_return true;

    // Both notes are withdrawn so that the name and step no longer look as if a start were under
    // way.
    m_deps.notes->dropPendingSession(name);
    m_deps.notes->dropPendingDispatchTask(name);
    // The store is asked for again because it may have gone while the launch was suspended; the
    // step is then left as it is.
    if (const std::shared_ptr<sessions::SessionManager> stillThere = m_deps.stores->sessions())
        (void)stillThere->failTask(step->id, kMemberStartFailed.toString(), m_deps.basics.clock.now());
    qCWarning(lcRuntime).noquote() << u"squad: " + key
                                          + u" could not be started — its step is marked failed so its planner is not "
                                            u"left waiting for it";
    co_return false;
}

} // namespace quillmar::runtime
