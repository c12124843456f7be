/*
 * Answers the crews' calls from public fields a test sets beforehand, starting nothing itself.
 * Most calls write one line to the shared log and then answer; crew starts, member keys and
 * capacity questions go to lists of their own, so those show up even without a log. No call here
 * awaits anything, so each runs through to its answer without a pause.
 */
#include "RecordingSquads.h"

#include "models/Coding/Uuid.h"

namespace quillmar::runtime::tests {

RecordingSquads::RecordingSquads() = default;
RecordingSquads::RecordingSquads(CallLog log) : log(std::move(log)) {}
RecordingSquads::~RecordingSquads() = default;

void RecordingSquads::note(const QString& line) const
{
    if (log)
        log->append(line);
}

QCoro::Task<void> RecordingSquads::resumeSquadCrews()
{
    note(QStringLiteral("resumeSquadCrews"));
    co_return;
}

QCoro::Task<std::optional<Worker>> RecordingSquads::squadLead(WorkSessionID session)
{
    note(u"squadLead " + uuidText(session.rawValue()));
    // The const view makes co_return copy `lead`; as a plain member it would be moved from, and a
    // later call could answer with what the move left behind.
    co_return std::as_const(lead);
}

QCoro::Task<bool> RecordingSquads::registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session)
{
    note(u"registerSquadApprovalWaiter " + uuidText(session.rawValue()));
    // Kept before the callback runs, so the callback can already find the request in `requests`.
    requests.append(std::move(request));
    if (whileApprovalWaits)
        whileApprovalWaits();
    // Read after the callback, so a callback that sets `approve` decides this very answer.
    co_return approve;
}

QCoro::Task<bool> RecordingSquads::spawnSquadMember(SquadMemberLaunch launch)
{
    note(u"spawnSquadMember " + launch.name + u" #" + QString::number(launch.ordinal) + u" " + launch.brief + u" "
         + uuidText(launch.sessionID.rawValue()));
    co_return started;
}

QCoro::Task<void> RecordingSquads::sweepMemberWorkspaces(WorkSessionID session)
{
    note(u"sweepMemberWorkspaces " + uuidText(session.rawValue()));
    co_return;
}

QCoro::Task<PlannerPlanOutcome> RecordingSquads::applyPlannerPlan(WorkerID worker, QString outbox)
{
    note(u"applyPlannerPlan " + uuidText(worker.rawValue()) + u" " + outbox);
    co_return std::as_const(plan);
}

QCoro::Task<bool> RecordingSquads::startSquadCrew(QList<tasks::SquadDelegation::Assignment> start,
                                                  QList<tasks::SquadDelegation::Assignment> queued,
                                                  QList<tasks::SquadDelegation::UnknownRole> unknownRoles, Squad,
                                                  WorkSessionID session, WorkTask plannedTask, Date)
{
    // The squad and the date are not kept, and of the task only its id is.
    crewStarts.append(CrewStart{std::move(start), std::move(queued), std::move(unknownRoles), session, plannedTask.id});
    co_return startsCrew;
}

QCoro::Task<void> RecordingSquads::squadPlannerTurnEnded(WorkerID worker, bool planApplied)
{
    note(u"squadPlannerTurnEnded " + uuidText(worker.rawValue()) + (planApplied ? u" applied" : u" none"));
    co_return;
}

QCoro::Task<void> RecordingSquads::deliverMemberOutbox(WorkerID worker, QString outbox)
{
    note(u"deliverMemberOutbox " + uuidText(worker.rawValue()) + u" " + outbox);
    co_return;
}

std::optional<QString> RecordingSquads::memberKey(const QString& role, qint64 ordinal) const
{
    // Noted even when no key is answered; the method is const, hence the mutable list.
    keysAsked.append(u"memberKey " + role + u" " + QString::number(ordinal));
    if (!keysMembers)
        return std::nullopt;
    // Role "dev" gives "squad/dev" with ordinal 1 and "squad/dev-2" with ordinal 2.
    return u"squad/" + role + (ordinal >= 2 ? u"-" + QString::number(ordinal) : QString());
}

QCoro::Task<SquadCapacityRecord> RecordingSquads::squadCapacity(Squad squad, std::optional<WorkSessionID> session,
                                                                std::optional<qint64> requested)
{
    // The session is noted only as present or absent, while the requested number is written out:
    // leader "a", no session and 3 requested give "squadCapacity a none 3".
    capacityAsks.append(u"squadCapacity " + squad.leader.id + u' '
                        + (session ? QStringLiteral("session") : QStringLiteral("none")) + u' '
                        + (requested ? QString::number(*requested) : QStringLiteral("none")));
    co_return std::as_const(capacity);
}

} // namespace quillmar::runtime::tests
