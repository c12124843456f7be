#pragma once
// The crews of squad jobs as the runtime's session services reach them.

#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/SquadMemberLaunch.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Jobs/Squad.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

// A crew member to start; the crew runner's record.
using SquadMemberLaunch = tasks::SquadMemberLaunch;

// What applying a plan file a crew planner left in its outbox came to: a plan was applied, and
// it assigned crew members to start or queue. Both false without a plan file or when refused.
struct PlannerPlanOutcome {
    bool applied = false;
    bool assignedMembers = false;
    friend bool operator==(const PlannerPlanOutcome&, const PlannerPlanOutcome&) = default;
};

// How many crew members of a squad may run at once on this computer, as the lead's briefing
// states it: the bound (none while it is not measured) and the sentence that explains it.
struct SquadCapacityRecord {
    std::optional<qint64> bound;
    QString explanation;
    friend bool operator==(const SquadCapacityRecord&, const SquadCapacityRecord&) = default;
};

// Where the crew members of a briefed lead work: in the lead's own folder, or each in an
// isolated work tree of its own.
enum class SquadLeadMode { sharedFolder, isolatedWorktree };

class ISquads {
public:
    virtual ~ISquads() = default;
    // After a restart: each case with queued crew steps and a lead starts its first waiting
    // member; without a lead the steps stay on their case.
    [[nodiscard]] virtual QCoro::Task<void> resumeSquadCrews() = 0;
    // The crew's lead among the session's listed workers, in its worker order: the first marked
    // as the lead, else the first attached one that is no crew member, else the first attached.
    [[nodiscard]] virtual QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) = 0;
    // Raises the request to the user as an approval of the session and waits for it: true
    // when approved, false when answered otherwise or when it expires unanswered.
    [[nodiscard]] virtual QCoro::Task<bool> registerSquadApprovalWaiter(ApprovalRequest request,
                                                                        WorkSessionID session) = 0;
    // Starts a worker for the crew member; true when it started.
    [[nodiscard]] virtual QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch) = 0;
    // Removes the crew member work trees under the session's workspace that no current worker
    // stands in. Never throws.
    [[nodiscard]] virtual QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID session) = 0;
    // Applies the plan file a crew planner wrote into its outbox, turning it into steps and
    // crew assignments, and removes the file.
    [[nodiscard]] virtual QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) = 0;
    // Starts the crew for the steps a plan gave `plannedTask`: marks the lead, asks the user to
    // approve the crew and starts members up to the crew bound, the others wait as queued
    // steps. True when the start was made; an owner that keeps no crews starts nothing.
    [[nodiscard]] virtual QCoro::Task<bool> startSquadCrew(QList<tasks::SquadDelegation::Assignment> start,
                                                           QList<tasks::SquadDelegation::Assignment> queued,
                                                           QList<tasks::SquadDelegation::UnknownRole> unknownRoles,
                                                           Squad squad, WorkSessionID session, WorkTask plannedTask,
                                                           Date at)
    {
        Q_UNUSED(start);
        Q_UNUSED(queued);
        Q_UNUSED(unknownRoles);
        Q_UNUSED(squad);
        Q_UNUSED(session);
        Q_UNUSED(plannedTask);
        Q_UNUSED(at);
        co_return false;
    }
    // For a crew planner, decides the crew's next wave; nothing for other workers.
    [[nodiscard]] virtual QCoro::Task<void> squadPlannerTurnEnded(WorkerID worker, bool planApplied) = 0;
    // Copies a crew member's outbox files into its planner's inbox, under the member's key.
    [[nodiscard]] virtual QCoro::Task<void> deliverMemberOutbox(WorkerID worker, QString outbox) = 0;
    // At every turn's end: a crew member whose step is finished gives back its seat (its tree,
    // the wave check, a queued member started). An owner that keeps no crews does nothing.
    [[nodiscard]] virtual QCoro::Task<void> squadMemberTurnEnded(WorkerID worker)
    {
        Q_UNUSED(worker);
        co_return;
    }
    // The key of a crew member's seat: "squad/" and the role's slug, with "-" and the ordinal
    // for ordinals of 2 and above. None from an owner that keeps no crews.
    [[nodiscard]] virtual std::optional<QString> memberKey(const QString& role, qint64 ordinal) const
    {
        Q_UNUSED(role);
        Q_UNUSED(ordinal);
        return std::nullopt;
    }
    // The crew bound for the squad in the session: the user's limit is `requested` when above
    // 0, else the session's own "squadConcurrency". An owner that keeps no crews measures
    // nothing.
    [[nodiscard]] virtual QCoro::Task<SquadCapacityRecord> squadCapacity(Squad squad,
                                                                         std::optional<WorkSessionID> session,
                                                                         std::optional<qint64> requested)
    {
        Q_UNUSED(squad);
        Q_UNUSED(session);
        Q_UNUSED(requested);
        co_return SquadCapacityRecord{};
    }
    // The lead's briefing for a squad job with the job text (may be empty); none from an owner
    // that keeps no crews, and then the worker's own prompt stands.
    [[nodiscard]] virtual std::optional<QString> leadBriefing(const Squad& squad, const QString& job,
                                                              SquadLeadMode mode,
                                                              const SquadCapacityRecord& capacity) const
    {
        Q_UNUSED(squad);
        Q_UNUSED(job);
        Q_UNUSED(mode);
        Q_UNUSED(capacity);
        return std::nullopt;
    }
};

} // namespace quillmar::runtime
