#pragma once
// What other services read of the approvals: the requests that wait for the user's decision.
// Main thread only.

#include "models/Approvals/ApprovalRequest.h"

#include <QList>

namespace quillmar::runtime {

class IApprovalFacts {
public:
    virtual ~IApprovalFacts() = default;
    // The approval service's pending requests, in no particular order.
    [[nodiscard]] virtual QList<ApprovalRequest> pendingApprovals() const = 0;
};

} // namespace quillmar::runtime
