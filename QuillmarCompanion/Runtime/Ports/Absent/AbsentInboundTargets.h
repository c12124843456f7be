#pragma once
// What the inbound router hands a device's messages to where no owner is: the crews' approval
// waiters of a hub composed without the squad service, and the Tossbin of one given none. Each
// logs its absence once on first use and does nothing: no waiter resumed, no Tossbin work.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

namespace quillmar::runtime {

// `owner` names whose waiters these would be ("crews", "hand-offs").
class AbsentApprovalWaiters final : public IApprovalWaiters {
public:
    explicit AbsentApprovalWaiters(const QString& owner);
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) override;

private:
    AbsentNotice m_notice;
};

class AbsentTossbinCentre final : public ITossbinCentre {
public:
    AbsentTossbinCentre();
    QCoro::Task<void> handlePayload(Payload payload) override;
    QCoro::Task<void> receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                        PieceOpener opener) override;
    // No centre: no item lies on this Mac.
    QList<TossbinItem> macItems() const override { return {}; }
    QString folder() const override { return {}; }
    QCoro::Task<void> useTossbinItemInWorker(QUuid itemID, WorkerID workerID) override;

private:
    QCoro::Task<void> absent();
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
