/*
 * Walks the session's workers in order and settles on the first that can take the planning
 * request, or else on refusing or booting.
 */
#include "QuillmarCore/Plans/PlanDispatchRule.h"

namespace quillmar::plans::PlanDispatchRule {

PlanDispatchVerdict verdict(const QList<PlanDispatchInputs::Member>& members, bool sessionHasAnyWorker)
{
    for (const PlanDispatchInputs::Member& member : members) {
        // Tested before the parked flag, so a member with both flags set is sent to directly.
        if (member.hasLiveAdapter)
            return PlanDispatchVerdict::dispatch(member.id);
        if (member.isParkedContainer)
            return PlanDispatchVerdict::wake(member.id);
    }
    if (sessionHasAnyWorker)
        return PlanDispatchVerdict::refuse(tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::noWorkerToPlanWith));
    return PlanDispatchVerdict::boot();
}

} // namespace quillmar::plans::PlanDispatchRule
