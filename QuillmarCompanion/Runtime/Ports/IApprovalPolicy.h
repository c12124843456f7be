#pragma once
// The approval policy in force, as the registry snapshot carries it (its rules and version).
// `ApprovalService` owns it. Main thread only.

namespace quillmar::policy {
class PolicyEngine;
} // namespace quillmar::policy

namespace quillmar::runtime {

class IApprovalPolicy {
public:
    virtual ~IApprovalPolicy() = default;
    [[nodiscard]] virtual const policy::PolicyEngine& policy() const = 0;
};

} // namespace quillmar::runtime
