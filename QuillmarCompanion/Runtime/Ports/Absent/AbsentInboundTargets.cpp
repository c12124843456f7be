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

AbsentSupervisorPeers::AbsentSupervisorPeers()
    : m_notice(QStringLiteral("supervisors"), QStringLiteral("introduction or session journal from a device not taken"),
               QStringLiteral("supervisor sessions"))
{
}

QCoro::Task<void> AbsentSupervisorPeers::acceptSupervisorIntroduction(SupervisorIntroduction, DeviceID)
{
    m_notice.note();
    co_return;
}

QCoro::Task<void> AbsentSupervisorPeers::foldSessionJournal(WorkSessionID, QList<SessionJournalEntry>, bool, qint64,
                                                            DeviceID)
{
    m_notice.note();
    co_return;
}

AbsentSessionCommands::AbsentSessionCommands()
    : m_notice(QStringLiteral("sessions"), QStringLiteral("session command from a device not run"),
               QStringLiteral("the session command executor"))
{
}

QCoro::Task<void> AbsentSessionCommands::performSessionCommand(SessionCommand)
{
    m_notice.note();
    co_return;
}

AbsentPreviewCentre::AbsentPreviewCentre()
    : m_notice(QStringLiteral("preview"), QStringLiteral("no preview socket"), QStringLiteral("the preview centre"))
{
}

QCoro::Task<void> AbsentPreviewCentre::absent()
{
    m_notice.note();
    co_return;
}

QCoro::Task<void> AbsentPreviewCentre::openSocket(QUuid, WorkerID, QString, StringMap, DeviceReply)
{
    return absent();
}

QCoro::Task<void> AbsentPreviewCentre::sendSocketData(QUuid, bool, QByteArray)
{
    return absent();
}

QCoro::Task<void> AbsentPreviewCentre::closeSocket(QUuid)
{
    return absent();
}

QCoro::Task<void> AbsentPreviewCentre::handle(PreviewRequest, DeviceReply)
{
    return absent();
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
