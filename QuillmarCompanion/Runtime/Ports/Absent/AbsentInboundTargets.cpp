#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentInboundTargets.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

AbsentApprovalWaiters::AbsentApprovalWaiters(const QString& owner)
    : m_notice(QStringLiteral("approvals"), u"no approval card of " + owner + u" resumed", owner)
{
}

QCoro::Task<bool> AbsentApprovalWaiters::resumeApprovalWaiter(ApprovalDecision)
{
    m_notice.note();
    co_return false;
}

AbsentTossbinCentre::AbsentTossbinCentre()
    : m_notice(QStringLiteral("tossbin"), QStringLiteral("Tossbin message from a device not handled"),
               QStringLiteral("the Tossbin centre"))
{
}

QCoro::Task<void> AbsentTossbinCentre::absent()
{
    m_notice.note();
    co_return;
}

QCoro::Task<void> AbsentTossbinCentre::handlePayload(Payload)
{
    return absent();
}

QCoro::Task<void> AbsentTossbinCentre::receivePeerToPeer(QUuid, QUuid, QString, qint64, PieceOpener)
{
    return absent();
}

QCoro::Task<void> AbsentTossbinCentre::useTossbinItemInWorker(QUuid, WorkerID)
{
    return absent();
}

} // namespace quillmar::runtime
