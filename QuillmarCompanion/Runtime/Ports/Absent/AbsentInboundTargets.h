#pragma once
// The crews' approval waiters of a hub composed without the squad service (a test's own crew
// owner): it logs its absence once on first use and resumes no waiter.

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

} // namespace quillmar::runtime
