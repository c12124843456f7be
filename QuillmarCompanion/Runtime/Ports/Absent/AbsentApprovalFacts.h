#pragma once
// Stand-in until the approval service keeps its pending requests: nothing is pending.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalFacts.h"

namespace quillmar::runtime {

class AbsentApprovalFacts final : public IApprovalFacts {
public:
    AbsentApprovalFacts()
        : m_notice(QStringLiteral("approvals"), QStringLiteral("no pending approvals known"),
                   QStringLiteral("the approval service's pending index"))
    {
    }
    QList<ApprovalRequest> pendingApprovals() const override
    {
        m_notice.note();
        return {};
    }

private:
    mutable AbsentNotice m_notice;
};

} // namespace quillmar::runtime
