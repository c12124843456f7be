/*
 * Answers false to every approval decision, meaning no waiter was resumed.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentInboundTargets.h"

namespace quillmar::runtime {

// With "crews" the notice reads "no approval card of crews resumed".
AbsentApprovalWaiters::AbsentApprovalWaiters(const QString& owner)
    : m_notice(QStringLiteral("approvals"), u"no approval card of " + owner + u" resumed", owner)
{
}

QCoro::Task<bool> AbsentApprovalWaiters::resumeApprovalWaiter(ApprovalDecision)
{
    m_notice.note();
    co_return false;
}

} // namespace quillmar::runtime
