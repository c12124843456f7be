#pragma once
// The crews' owner as the test sets it: the lead, the plan, the approval and the member start
// it answers, the crew bound it measures and whether a crew starts. Given a log, the crew calls
// are written into it; the members' keys, the bounds asked for and the crew starts are kept in
// lists of their own. A test that briefs the lead overrides `leadBriefing`.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime::tests {

class RecordingSquads : public ISquads {
public:
    // One crew start, as asked.
    struct CrewStart {
        QList<tasks::SquadDelegation::Assignment> start;
        QList<tasks::SquadDelegation::Assignment> queued;
        QList<tasks::SquadDelegation::UnknownRole> unknown;
        WorkSessionID session;
        WorkTaskID task;
    };

    // Without a log.
    RecordingSquads();
    explicit RecordingSquads(CallLog log);
    ~RecordingSquads() override;

    // Logged as "resumeSquadCrews".
    QCoro::Task<void> resumeSquadCrews() override;
    // `lead`; logged as "squadLead <session>".
    QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) override;
    // Keeps the request, runs `whileApprovalWaits` and answers `approve`; logged as
    // "registerSquadApprovalWaiter <session>".
    QCoro::Task<bool> registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session) override;
    // `started`; logged as "spawnSquadMember <name> #<ordinal> <brief> <session>".
    QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch) override;
    // Logged as "sweepMemberWorkspaces <session>".
    QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID session) override;
    // `plan`; logged as "applyPlannerPlan <worker> <outbox>".
    QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) override;
    // Kept in `crewStarts`; answers `startsCrew`.
    QCoro::Task<bool> startSquadCrew(QList<tasks::SquadDelegation::Assignment> start,
                                     QList<tasks::SquadDelegation::Assignment> queued,
                                     QList<tasks::SquadDelegation::UnknownRole> unknownRoles, Squad squad,
                                     WorkSessionID session, WorkTask plannedTask, Date at) override;
    // Logged as "squadPlannerTurnEnded <worker> applied|none".
    QCoro::Task<void> squadPlannerTurnEnded(WorkerID worker, bool planApplied) override;
    // Logged as "deliverMemberOutbox <worker> <outbox>".
    QCoro::Task<void> deliverMemberOutbox(WorkerID worker, QString outbox) override;
    // With `keysMembers`, "squad/<role>", with "-<ordinal>" from 2 on; none without. Noted in
    // `keysAsked` as "memberKey <role> <ordinal>".
    std::optional<QString> memberKey(const QString& role, qint64 ordinal) const override;
    // `capacity`; noted in `capacityAsks` as "squadCapacity <leader id> session|none
    // <requested or none>".
    QCoro::Task<SquadCapacityRecord> squadCapacity(Squad squad, std::optional<WorkSessionID> session,
                                                   std::optional<qint64> requested) override;

    // Null: nothing is logged.
    CallLog log;
    PlannerPlanOutcome plan;
    std::optional<Worker> lead;
    QList<ApprovalRequest> requests;
    bool approve = false;
    bool started = true;
    // Runs while an approval is waited for (a clock moved past the request's expiry).
    std::function<void()> whileApprovalWaits;
    bool startsCrew = false;
    QList<CrewStart> crewStarts;
    bool keysMembers = false;
    mutable QStringList keysAsked;
    SquadCapacityRecord capacity;
    QStringList capacityAsks;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
