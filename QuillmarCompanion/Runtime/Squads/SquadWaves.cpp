// A crew's waves: the release of a member whose step finished, the check whether its crew is
// in (an amendment offered, or the synthesis asked for) and the closing of an invitation the
// planner answered without a plan.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadTaskKey.h"
#include "QuillmarCore/Tasks/SquadWave.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QPointer>

namespace quillmar::runtime {

namespace SquadWave = tasks::SquadWave;
namespace SquadTaskKey = tasks::SquadTaskKey;

namespace {

// The flag is the text "1" exactly.
bool marksCrewMember(const Worker& worker)
{
    // A worker without metadata counts as no member.
    return worker.metadata && worker.metadata->value(Worker::SquadKey::member) == u"1";
}

} // namespace

QList<WorkTask> SquadService::squadCrewSteps(const WorkTaskID& plannerStep) const
{
    const std::shared_ptr<sessions::SessionManager>& manager = m_deps.stores->sessions();
    if (!manager)
        return {};
    const std::optional<WorkTask> planner = manager->task(plannerStep);
    if (!planner)
        return {};
    // Every child counts, a step without a role too: it holds the crew back until it is done.
    QList<WorkTask> crew;
    // An id the store has no task for is skipped, so the result can be shorter than the planner's
    // list of children.
    for (const WorkTaskID& id : planner->children) {
        if (std::optional<WorkTask> child = manager->task(id))
            crew.append(std::move(*child));
    }
    return crew;
}

// Goes on only for a marked crew member with a session and a latest step that names a role; for
// any other worker it returns without a log line, since it has no seat to give back.
QCoro::Task<void> SquadService::squadMemberTurnEnded(WorkerID worker)
{
    // The service can be destroyed while this coroutine is suspended, so self is tested after each
    // co_await before a member is touched again. The manager, the worker and the session are local
    // copies and stay usable.
    const QPointer<SquadService> self(this);
    // 1. to 6.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<Worker> member = listedWorker(worker);
    if (!member || !marksCrewMember(*member))
        co_return;
    const std::optional<WorkSessionID> session = member->sessionID();
    if (!session)
        co_return;
    const std::optional<WorkTask> step = manager->latestTaskOfWorker(worker);
    if (!step || !SquadTaskKey::hasRole(*step))
        co_return;
    // 8.
    if (!isTerminal(step->status)) {
        qCInfo(lcRuntime).noquote() << u"squad: " + loggable(step->name) + u" finished a turn but its step is still "
                                           + rawValue(step->status) + u" — nothing released";
        co_return;
    }
    // 7. The seat is given back in this order, each awaited.
    co_await m_members->releaseMemberWorkspace(*member);
    if (!self)
        co_return;
    co_await advanceSquadWave(worker);
    if (!self)
        co_return;
    co_await startQueuedSquadMember(*session, worker);
}

// Climbs from the member's latest step to the parent step that planned it, judges all of that
// step's children together and tells the planner the result. A crew can be nested, so the parent
// need not be the session's root step; the root only supplies the squad and its limit of waves.
QCoro::Task<void> SquadService::advanceSquadWave(WorkerID memberID)
{
    const QPointer<SquadService> self(this);
    // 1. The crew; a piece missing ends it silently.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<Worker> member = listedWorker(memberID);
    if (!member)
        co_return;
    const std::optional<WorkSessionID> session = member->sessionID();
    if (!session)
        co_return;
    const std::optional<WorkTask> memberStep = manager->latestTaskOfWorker(memberID);
    if (!memberStep || !memberStep->parentID)
        co_return;
    const std::optional<WorkTask> plannerStep = manager->task(*memberStep->parentID);
    if (!plannerStep)
        co_return;
    const std::optional<std::pair<Squad, WorkTask>> root = co_await squadRootTask(*session);
    if (!self || !root)
        co_return;
    const Squad& squad = root->first;
    // Collected after the suspension above, so the verdict sees the children as they are now,
    // including a step that finished while the root was being looked up.
    const QList<WorkTask> crew = squadCrewSteps(plannerStep->id);

    // 2.
    const qint64 wave = SquadTaskKey::wave(*plannerStep);
    const SquadWave::Verdict verdict = SquadWave::verdict(crew, wave, squad.maxWaves);
    if (verdict.kind() == SquadWave::Verdict::Kind::wait)
        co_return;

    // 3.
    const QString stepName = loggable(plannerStep->name);
    // The member is looked up again because its record may have changed or gone during the
    // suspension; a stale copy could name the wrong planner.
    const std::optional<Worker> current = listedWorker(memberID);
    const std::optional<WorkerID> planner = current ? squadPlannerOfMember(*current, *session) : std::nullopt;
    // Leaving here, before anything is written, keeps the planner's step out of planning when
    // nobody is there to answer an invitation.
    if (!planner || !isAttached(*planner)) {
        qCInfo(lcRuntime).noquote() << u"squad: the crew under " + stepName
                                           + u" is in, but its planner is no longer here to be told";
        co_return;
    }

    // 4. and 5.
    const QList<QString> reports = squadHandoffReports(*planner, crew);
    // Counts every child, while the reports cover only steps that name a role. With three
    // children, one of them without a role, there are two reports and the count is 3.
    const qint64 handoffs = crew.size();
    // A verdict that carries a wave number offers that wave; one without a number means the final
    // call. With a limit of 3 and wave 2 offered, the log reads "2 of 3".
    if (const std::optional<qint64> offered = verdict.wave()) {
        // Wave and status are written before the message goes out, because squadPlannerTurnEnded
        // recognises an unanswered invitation by them. Written after the send, they could come too
        // late for a planner that answers quickly.
        const Date now = m_deps.basics.clock.now();
        (void)manager->setTaskMetadata(plannerStep->id, SquadTaskKey::waveKey, QString::number(*offered), now);
        (void)manager->setTaskStatus(plannerStep->id, WorkTaskStatus::planning, std::nullopt, now);
        QString text = SquadWave::amendmentInvitation(reports, handoffs, *offered, squad.maxWaves);
        const std::optional<QString> unsent = co_await tellPlanner(*planner, std::move(text));
        if (!self)
            co_return;
        const QString waves = QString::number(*offered) + u" of " + QString::number(squad.maxWaves);
        if (unsent)
            qCWarning(lcRuntime).noquote() << u"squad: crew under " + stepName + u" is in — the offer of wave " + waves
                                                  + u" was not delivered: " + *unsent;
        else
            qCInfo(lcRuntime).noquote() << u"squad: crew under " + stepName + u" is in — wave " + waves + u" offered";
    } else {
        // No new wave opens here, so the planner's step keeps its status and its wave number.
        QString text = SquadWave::finalCall(reports, handoffs, wave, squad.maxWaves);
        const std::optional<QString> unsent = co_await tellPlanner(*planner, std::move(text));
        if (!self)
            co_return;
        if (unsent)
            qCWarning(lcRuntime).noquote() << u"squad: crew under " + stepName
                                                  + u" is in and its waves are spent — the synthesis request was not "
                                                    u"delivered: "
                                                  + *unsent;
        else
            qCInfo(lcRuntime).noquote() << u"squad: crew under " + stepName
                                               + u" is in and its waves are spent — asked for the synthesis";
    }

    // 6.
    IFleet& fleet = *m_deps.fleet;
    (void)co_await fleet.syncRegistry(true);
}

// Handles a planner that ends its turn after an invitation. A planner that is itself a crew member
// is found by its latest step, any other worker by the step it is planning.
QCoro::Task<void> SquadService::squadPlannerTurnEnded(WorkerID planner, bool planApplied)
{
    const QPointer<SquadService> self(this);
    // 1. and 2.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<Worker> listed = listedWorker(planner);
    const std::optional<WorkTask> step = listed && marksCrewMember(*listed) ? manager->latestTaskOfWorker(planner)
                                                                             : manager->planningTaskForWorker(planner);
    if (!step)
        co_return;
    // 3.
    const qint64 wave = SquadTaskKey::wave(*step);
    // The applied plan, the status and the wave decide together. Every outcome but this one leaves
    // the step untouched, so an ordinary turn of a planner passes through without effect.
    if (SquadWave::planningTurnOutcome(planApplied, step->status, wave)
        != SquadWave::PlanningTurnOutcome::releaseAndFinalCall)
        co_return;

    // 4. The invitation is closed whatever follows.
    (void)manager->setTaskStatus(step->id, WorkTaskStatus::draft, std::nullopt, m_deps.basics.clock.now());
    const QString stepName = loggable(step->name);
    qCInfo(lcRuntime).noquote() << u"squad: " + stepName
                                       + u" was invited to amend and wrote no plan — the invitation is closed";
    const std::optional<std::pair<Squad, WorkTask>> root = co_await squadRootTask(step->sessionID);
    // Without the root there is no wave limit to quote, and a detached planner cannot be asked;
    // the step stays in draft in both cases.
    if (!self || !root || !isAttached(planner))
        co_return;
    const QList<WorkTask> crew = squadCrewSteps(step->id);
    const QList<QString> reports = squadHandoffReports(planner, crew);
    // The wave is the one that was offered and not used. If wave 2 of 3 was turned down, the text
    // is built with 2 and 3, and wave 3 is not offered here.
    QString text = SquadWave::finalCall(reports, crew.size(), wave, root->first.maxWaves);
    const std::optional<QString> unsent = co_await tellPlanner(planner, std::move(text));
    if (self && unsent)
        qCWarning(lcRuntime).noquote() << u"squad: the synthesis request for " + stepName
                                              + u" was not delivered: " + *unsent;
}

} // namespace quillmar::runtime
