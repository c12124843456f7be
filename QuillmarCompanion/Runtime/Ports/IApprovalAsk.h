#pragma once
// Where a request the policy did not decide goes: the ask path (the Face ID flag, the expiry,
// the safety check, the standing grants, the pending store and the phones), with the adapter
// that raised it, so that the eventual decision can be delivered back to it.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Approvals/PolicyRule.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace quillmar::runtime {

class IApprovalAsk {
public:
    virtual ~IApprovalAsk() = default;
    // `verdict` is `ask` or `askWithBiometrics`.
    [[nodiscard]] virtual QCoro::Task<void> askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                                               std::shared_ptr<IAgentAdapter> adapter) = 0;
};

} // namespace quillmar::runtime
