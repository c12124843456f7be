/*
 * Picks the machine that receives a decision, giving a known asker absolute priority over the
 * fallbacks.
 */
#include "QuillmarCore/Policy/ApprovalReturnRoute.h"

namespace quillmar::policy {

ApprovalReturnRoute::Destination ApprovalReturnRoute::resolve(const std::optional<QUuid>& asker,
                                                              const std::optional<QUuid>& firstFallback,
                                                              const std::optional<QUuid>& secondFallback,
                                                              const std::function<bool(const QUuid&)>& isReachable)
{
    // With asker A out of reach and fallback B reachable, the result is still askerUnreachable for
    // A, so B never gets a decision meant for A.
    if (asker)
        return isReachable(*asker) ? Destination::machine(*asker) : Destination::askerUnreachable(*asker);
    for (const std::optional<QUuid>& fallback : {firstFallback, secondFallback})
        if (fallback && isReachable(*fallback))
            return Destination::machine(*fallback);
    return Destination::unknown();
}

} // namespace quillmar::policy
