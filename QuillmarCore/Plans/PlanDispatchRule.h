#pragma once
// Which worker of a session receives a request to plan a goal: an awake one, a parked one to
// wake first, none (the request is refused), or a new one to boot. A pure rule: the runtime
// gathers the facts and carries out the verdict.

#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QList>

#include <optional>

namespace quillmar::plans {

struct PlanDispatchInputs {
    struct Member {
        WorkerID id;
        // The runtime holds a live adapter, so a prompt can be sent now.
        bool hasLiveAdapter = false;
        // The worker's container is parked and can be woken.
        bool isParkedContainer = false;

        [[nodiscard]] bool isReachable() const { return hasLiveAdapter || isParkedContainer; }

        QUILLMAR_RECORD_FIELDS(Member, id, hasLiveAdapter, isParkedContainer)
    };

    // The session's workers, in the session's worker order.
    QList<Member> members;
    // The worker directory knows a worker of the session, listed or awake or not.
    bool sessionHasAnyWorker = false;

    QUILLMAR_RECORD_FIELDS(PlanDispatchInputs, members, sessionHasAnyWorker)
};

struct PlanDispatchVerdict {
    enum class Kind {
        // Send the planning prompt to `worker`.
        dispatch,
        // Wake the parked `worker`, then send the planning prompt.
        wake,
        // Record `refusal` on the goal's task.
        refuse,
        // Start a new worker for the session to plan with.
        boot,
    };
    Kind kind = Kind::boot;
    // For `dispatch` and `wake`.
    std::optional<WorkerID> worker;
    // For `refuse`.
    std::optional<tasks::TaskRefusal> refusal;

    [[nodiscard]] static PlanDispatchVerdict dispatch(const WorkerID& worker) { return {Kind::dispatch, worker, {}}; }
    [[nodiscard]] static PlanDispatchVerdict wake(const WorkerID& worker) { return {Kind::wake, worker, {}}; }
    [[nodiscard]] static PlanDispatchVerdict refuse(const tasks::TaskRefusal& refusal)
    {
        return {Kind::refuse, std::nullopt, refusal};
    }
    [[nodiscard]] static PlanDispatchVerdict boot() { return {}; }

    QUILLMAR_RECORD_FIELDS(PlanDispatchVerdict, kind, worker, refusal)
};

namespace PlanDispatchRule {

// The first reachable member in list order decides (dispatch when live, else wake), so a parked
// member listed before a live one is woken; with none reachable, a session that has workers is
// refused and one without is given a new worker.
[[nodiscard]] PlanDispatchVerdict verdict(const QList<PlanDispatchInputs::Member>& members, bool sessionHasAnyWorker);

} // namespace PlanDispatchRule

} // namespace quillmar::plans
