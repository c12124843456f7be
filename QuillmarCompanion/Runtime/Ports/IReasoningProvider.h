#pragma once
// The language model the companion uses for its own reasoning steps, as the approvals' safety
// check asks it: one completion call, or none when no provider is set up. Main thread only.

#include "QuillmarCore/Policy/ApprovalGuardian.h"

#include <optional>

namespace quillmar::runtime {

class IReasoningProvider {
public:
    virtual ~IReasoningProvider() = default;
    [[nodiscard]] virtual std::optional<policy::ApprovalGuardian::Completion> reasoningCompletion() = 0;
};

} // namespace quillmar::runtime
