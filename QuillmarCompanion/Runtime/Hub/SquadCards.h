#pragma once
// A crew's approval cards through the approvals service, as other approvals the runtime asks
// for itself: pending with origin authority and the session, listed and sent to the phones;
// withdrawn the same way.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include <QPointer>

namespace quillmar::runtime {

class ApprovalService;

class SquadCards final : public ISquadApprovalCards {
public:
    explicit SquadCards(ApprovalService& approvals);
    QCoro::Task<void> post(ApprovalRequest request, WorkSessionID session) override;
    QCoro::Task<void> withdraw(QUuid requestID) override;

private:
    QPointer<ApprovalService> m_approvals;
};

} // namespace quillmar::runtime
