/*
 * Turns a crew's card calls into calls on the approvals service, held weakly. Once that service is
 * gone both tasks finish normally, and the caller is not told that nothing was done.
 */
#include "QuillmarCompanion/Runtime/Hub/SquadCards.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

namespace quillmar::runtime {

SquadCards::SquadCards(ApprovalService& approvals) : m_approvals(&approvals) {}

QCoro::Task<void> SquadCards::post(ApprovalRequest request, WorkSessionID session)
{
    if (m_approvals)
        co_await m_approvals->raiseInAppApproval(std::move(request), PendingApprovalRecord::Origin::authority, session);
}

QCoro::Task<void> SquadCards::withdraw(QUuid requestID)
{
    if (m_approvals)
        co_await m_approvals->retractInAppApproval(requestID);
}

} // namespace quillmar::runtime
