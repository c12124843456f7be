#pragma once
// The language model the companion uses for its own reasoning steps, as the approvals' safety
// check asks it: one completion call, or none when no provider is set up. Asked afresh at every
// review, so a provider set or changed in the settings counts from the next request on. Main
// thread only.

#include "QuillmarCore/Policy/ApprovalGuardian.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class IReasoningProvider {
public:
    virtual ~IReasoningProvider() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<policy::ApprovalGuardian::Completion>> reasoningCompletion() = 0;
};

} // namespace quillmar::runtime
