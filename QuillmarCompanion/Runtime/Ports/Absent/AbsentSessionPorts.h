#pragma once
// Stand-ins for the owners the runtime's session services call, until the held-session
// journal exchange and the squad crews are built. Each logs its absence once on first use and
// answers as the runtime treats a missing owner: nothing reconciled, no squad lead.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IHeldSessions.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

namespace quillmar::runtime {

class AbsentHeldSessions final : public IHeldSessions {
public:
    AbsentHeldSessions();
    QCoro::Task<void> reconcileHeldSessions() override;

private:
    AbsentNotice m_notice;
};

// The crew service answers the member spawn and the sweep itself and hands only the members it
// does not keep yet to this stand-in; these answers are for a runtime composed without it.
class AbsentSquads final : public ISquads {
public:
    AbsentSquads();
    QCoro::Task<void> resumeSquadCrews() override;
    QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) override;
    QCoro::Task<bool> registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session) override;
    QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch) override;
    // No crews, so no member work trees: nothing to sweep and nothing said.
    QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID) override { co_return; }
    // Every turn's outbox scan asks: no planner applied a plan, no member delivers, silently.
    QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID, QString) override { co_return PlannerPlanOutcome{}; }
    QCoro::Task<void> squadPlannerTurnEnded(WorkerID, bool) override { co_return; }
    // No crews: a planned crew is not started.
    QCoro::Task<bool> startSquadCrew(QList<tasks::SquadDelegation::Assignment>, QList<tasks::SquadDelegation::Assignment>,
                                     QList<tasks::SquadDelegation::UnknownRole>, Squad, WorkSessionID, WorkTask,
                                     Date) override
    {
        m_notice.note();
        co_return false;
    }
    QCoro::Task<void> deliverMemberOutbox(WorkerID, QString) override { co_return; }
    // No crews: no member is expected to report.
    std::optional<QString> memberKey(const QString&, qint64) const override { return std::nullopt; }
    // No crews: no bound is measured and no lead's briefing is written, so a lead's first
    // prompt stays the spawn's own.
    std::optional<QString> leadBriefing(const Squad&, const QString&, SquadLeadMode,
                                        const SquadCapacityRecord&) const override
    {
        return std::nullopt;
    }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
