// Queued crew members: the start of a case's first waiting member when a seat frees up, and
// the resume of waiting crews after a restart.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadTaskKey.h"
#include "QuillmarCore/Tasks/SquadWave.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>

namespace quillmar::runtime {

namespace {

// Takes the step's reservation back when the start that made it ends, however it ends.
class StepReservation {
public:
    StepReservation(QPointer<SquadService> service, QHash<WorkTaskID, SquadService::StartID>* reserved,
                    WorkTaskID step)
        : m_service(std::move(service)), m_reserved(reserved), m_step(std::move(step))
    {
    }
    StepReservation(const StepReservation&) = delete;
    StepReservation& operator=(const StepReservation&) = delete;
    ~StepReservation()
    {
        // The coroutine may end after the service is gone, and the hash, a member of the service,
        // with it; then there is nothing to take back.
        if (m_service)
            m_reserved->remove(m_step);
    }

private:
    QPointer<SquadService> m_service;
    QHash<WorkTaskID, SquadService::StartID>* m_reserved;
    WorkTaskID m_step;
};

int clampedCount(qsizetype count)
{
    // Compared as qsizetype before narrowing, so a count beyond int stays at the maximum and does
    // not wrap.
    return int(std::min<qsizetype>(count, std::numeric_limits<int>::max()));
}

} // namespace

// Starts at most one member. Each co_await may let other work run, so the service is checked
// through `self` afterwards and the stores are fetched anew. The parameters are taken by value
// because the coroutine then keeps its own copies; a reference could dangle once the caller moves
// on. `released` names a worker whose seat counts as free although its step may still look live.
QCoro::Task<void> SquadService::startQueuedSquadMember(WorkSessionID session, std::optional<WorkerID> released)
{
    const QPointer<SquadService> self(this);
    // 1.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // 2. Every step a worker is being started for, whatever its case, and every step another
    // queued member's start holds.
    QList<WorkTask> inProgress;
    // The list and the set hold the same steps: the set serves lookups, the list is counted
    // against the bound and the role's seats below.
    QSet<WorkTaskID> inProgressIDs;
    for (const WorkTask& task : manager->allTasks()) {
        if (m_deps.notes->isStepBeingStarted(task.id) || m_reservedSteps.contains(task.id)) {
            inProgress.append(task);
            inProgressIDs.insert(task.id);
        }
    }
    // 3. and 4. Only the first candidate is looked at.
    const QList<WorkTask> candidates = tasks::SquadWave::unreleased(manager->queuedSquadSteps(session), inProgressIDs);
    if (candidates.isEmpty())
        co_return;
    // When this one cannot start, the function returns without trying the next, so a later member
    // does not overtake it.
    const WorkTask step = candidates.first();
    // 5.
    const std::optional<QString> roleID = tasks::SquadTaskKey::role(step);
    if (!roleID)
        co_return;
    // Held from here, before the first suspension: a second release meanwhile passes it over,
    // and a spawn under another start finds it being started.
    const StartID start = randomUuid();
    // The same id ties together the reservation, the handshake and the spawn of this one start.
    m_reservedSteps.insert(step.id, start);
    // Lives to the end of the coroutine, so each co_return below gives the step back, as does a
    // start that ran through.
    const StepReservation reservation(self, &m_reservedSteps, step.id);

    // 6. and 7.
    const std::optional<std::pair<Squad, WorkTask>> root = co_await squadRootTask(session);
    if (!self || !root)
        co_return;
    const Squad squad = root->first;
    const std::optional<Squad::Role> role = squad.role(*roleID);
    if (!role) {
        qCCritical(lcRuntime).noquote() << u"squad: a queued step names " + loggable(*roleID)
                                               + u", which this job's roster no longer has — it stays on the tree to "
                                                 u"run by hand";
        co_return;
    }

    // 8. The released member's seat counts as free.
    const std::shared_ptr<sessions::SessionManager> still = m_deps.stores->sessions();
    const QList<WorkTask> busy =
        still ? tasks::SquadWave::liveMembers(still->sessionTasks(session), released) : QList<WorkTask>{};
    // `inProgress` was gathered before this step was reserved, so the start does not count against
    // itself there. With 2 busy members and 1 being started, 3 are in flight, and 4 candidates
    // make the demand 7; a bound of 3 then ends the start, a bound of 4 lets it go on.
    const int inFlight = clampedCount(busy.size() + inProgress.size());
    const int demand = clampedCount(qsizetype(inFlight) + candidates.size());

    // 9. and 10.
    const tasks::SquadCapacity::Bound bound = co_await squadBound(demand, squad, session);
    if (!self || inFlight >= bound.value)
        co_return;

    // 11. The role's seats.
    qsizetype seats = 0;
    // A role can be full while the crew still has room: with 2 instances and both taken, a third
    // member waits whatever the bound.
    for (const WorkTask& task : busy)
        seats += tasks::SquadTaskKey::role(task) == *roleID ? 1 : 0;
    for (const WorkTask& task : inProgress)
        seats += tasks::SquadTaskKey::role(task) == *roleID ? 1 : 0;
    // An instance count of 0 or less still grants one seat.
    if (seats >= std::max(role->instances, 1))
        co_return;

    // 12. and 13.
    const qint64 ordinal = std::max<qint64>(tasks::SquadTaskKey::ordinal(step), 1);
    const tasks::SquadDelegation::Assignment assignment(*role, step.name, step.intent, ordinal);
    // The planner is looked up through the parent step; a step without a parent, or whose parent
    // is not found, is used itself.
    WorkTask plannedBy = step;
    if (const std::shared_ptr<sessions::SessionManager> now = m_deps.stores->sessions(); now && step.parentID) {
        if (std::optional<WorkTask> parent = now->task(*step.parentID))
            plannedBy = std::move(*parent);
    }
    const std::optional<Worker> planner = squadPlannerOfStep(plannedBy, session);

    // 14. and 15.
    const bool shared = co_await m_members->crewMustShareLeadTree(session);
    if (!self)
        co_return;
    const tasks::MemberWorkspaceMode mode =
        shared ? tasks::MemberWorkspaceMode::sharedReadOnly : tasks::MemberWorkspaceMode::isolatedWorktree;
    // Without a planner the depth is 1, and a planning role is then briefed with depth 2; the
    // clamp keeps that number from falling lower.
    const qint64 depth = planner ? planner->squadDepth() : 1;
    // Opened under the start's id before the spawn, because the launch handed over below carries
    // neither the workspace mode nor the planner nor the depth.
    openSquadSpawnHandshake(start, SquadSpawnHandshake{.session = session,
                                                       .mode = mode,
                                                       .plannerID = planner ? std::optional(planner->id) : std::nullopt,
                                                       .depth = depth});

    // 16.
    const QString brief =
        role->plans ? tasks::SquadBriefing::subLeadBrief(squad, *role, step.intent, mode, bound.value,
                                                         int(std::clamp<qint64>(depth + 1, 2, std::numeric_limits<int>::max())),
                                                         ordinal)
                          .text()
                    : tasks::SquadBriefing::memberBrief(squad, *role, step.intent, mode, ordinal).text();

    // 17. and 18.
    const SquadMemberLaunch launch{*role, step.name, step.intent, ordinal, brief, session};
    // `launch` is a local of this coroutine, so it outlives the awaited spawn even if that holds a
    // reference to it.
    const bool started = co_await spawnSquadMember(launch, start);
    if (!self)
        co_return;
    const QString key = loggable(assignment.memberKey());
    // Both outcomes go on to the clearing below, so a failed spawn does not leave its handshake
    // open.
    if (started) {
        qCInfo(lcRuntime).noquote() << u"squad: started queued member " + key;
        IFleet& fleet = *m_deps.fleet;
        (void)co_await fleet.syncRegistry(true);
        if (!self)
            co_return;
    } else {
        qCCritical(lcRuntime).noquote() << u"squad: queued member " + key
                                               + u" failed to start — its task stays on the tree";
    }
    // 19.
    clearSquadSpawnHandshake(start);
}

// Settles steps left open by members that have ended: a finished worker's step is closed as done,
// with its work delivered first where the outbox is known, and an unfinished one's step is failed.
// Either way the workspace is then released and the wave advanced, one worker after the other.
// Steps already terminal are passed over, so a second run does not settle them again.
QCoro::Task<void> SquadService::releaseEndedMembers()
{
    const QPointer<SquadService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // A list of its own, so changes to the directory during the awaits below disturb neither the
    // loop nor the `worker` it refers to.
    const QList<Worker> listed = m_deps.fleet->directory().workers();
    for (const Worker& worker : listed) {
        const std::optional<WorkSessionID> session = worker.sessionID();
        // A pane of the terminal-session server is reattached after the resume, and a worker a
        // supervisor holds runs elsewhere: both may still finish their steps.
        if (!session || !isSquadMember(worker, *session) || isAttached(worker.id) || worker.isTerminalHosted()
            || worker.isAdopted())
            continue;
        const std::optional<WorkTask> step = manager->latestTaskOfWorker(worker.id);
        const std::optional<QString> role = step ? tasks::SquadTaskKey::role(*step) : std::nullopt;
        if (!role || isTerminal(step->status))
            continue;
        const qint64 ordinal = tasks::SquadTaskKey::ordinal(*step);
        // The first seat goes by its role alone: ordinal 1 gives "tester", ordinal 2 gives
        // "tester#2".
        const QString label = loggable(ordinal >= 2 ? *role + u'#' + QString::number(ordinal) : *role);
        if (worker.isFinished()) {
            // Its box finished while the companion was stopped: what the end of its last turn
            // would have done, its work delivered (once, whoever delivers it first) and its
            // step done.
            const WorkerDirectory::Folders& outboxes = m_deps.fleet->directory().outboxByID();
            const auto outbox = outboxes.constFind(worker.id);
            if (outbox == outboxes.cend()) {
                qCWarning(lcRuntime).noquote() << u"squad: " + label
                                                      + u" finished while the companion was stopped, but its outbox is "
                                                        u"not known here — nothing is delivered to its planner";
            } else if (!m_deliveredMembers.contains(worker.id)) {
                // Copied out before the suspension: the iterator points into the directory's own
                // map, which can change while the delivery runs.
                const QString folder = *outbox;
                co_await deliverSquadMemberOutbox(worker.id, folder);
                if (!self)
                    co_return;
            }
            const Date now = m_deps.basics.clock.now();
            // Other work may have run during the delivery, so the stores and the step are read
            // afresh; a step closed meanwhile keeps its status.
            const std::shared_ptr<sessions::SessionManager> still = m_deps.stores->sessions();
            if (!still)
                co_return;
            const std::optional<WorkTask> open = still->task(step->id);
            if (open && !isTerminal(open->status)) {
                // finishRunningTask() is given the worker, not the step, so the step it closes is
                // compared by id. When it closed another or none, or the step was not running,
                // this step is set to done directly.
                const std::optional<WorkTask> closed = open->status == WorkTaskStatus::running
                                                           ? still->finishRunningTask(worker.id, true, std::nullopt,
                                                                                      std::nullopt, now)
                                                           : std::nullopt;
                if (!closed || closed->id != step->id)
                    (void)still->setTaskStatus(step->id, WorkTaskStatus::done, std::nullopt, now);
            }
            qCInfo(lcRuntime).noquote() << u"squad: " + label
                                               + u" finished while the companion was stopped — its step is done and "
                                                 u"its seat is free";
        } else {
            (void)manager->failTask(step->id, kMemberEndedUnfinished.toString(), m_deps.basics.clock.now());
            qCWarning(lcRuntime).noquote() << u"squad: " + label
                                                  + u" ended with the last run before its step was finished — the step "
                                                    u"is marked failed and its seat is free";
        }
        // Given back as at a turn end; the resume below starts the waiting members.
        co_await m_members->releaseMemberWorkspace(worker);
        if (!self)
            co_return;
        // Comes after the step was settled above, so the wave is not advanced while this member's
        // step still counts as open.
        co_await advanceSquadWave(worker.id);
        if (!self)
            co_return;
    }
}

// The order matters. Planner inboxes are taken over before releaseEndedMembers() makes its
// deliveries, and ended members give up their seats before the waiting sessions are listed;
// otherwise a start below could find the crew full of members that no longer run.
QCoro::Task<void> SquadService::resumeSquadCrews()
{
    const QPointer<SquadService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    co_await takeOverLegacyPlannerInboxes();
    if (!self)
        co_return;
    co_await releaseEndedMembers();
    if (!self)
        co_return;
    const QList<WorkSessionID> waiting = manager->sessionsWithQueuedSquadSteps();
    for (const WorkSessionID& session : waiting) {
        const QString named = uuidText(session.rawValue());
        if (!leadOf(session)) {
            qCInfo(lcRuntime).noquote() << u"squad: session " + named
                                               + u" has members waiting but no lead is running — they stay on the "
                                                 u"case as steps you can run yourself";
            continue;
        }
        qCInfo(lcRuntime).noquote() << u"squad: resuming the crew in session " + named + u" after a restart";
        // No worker is named as released, since ended members were settled above. One call starts
        // at most one member: of three waiting in a session, this loop itself starts one.
        co_await startQueuedSquadMember(session, std::nullopt);
        if (!self)
            co_return;
    }
}

} // namespace quillmar::runtime
