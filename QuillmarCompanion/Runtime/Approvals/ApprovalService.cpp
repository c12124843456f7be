/*
 * Ties each tracked value to the signal that announces its change, so code that sets or edits one
 * need not emit anything itself.
 */
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

namespace quillmar::runtime {

ApprovalService::ApprovalService(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_pendingApprovalIndex([this] { Q_EMIT pendingApprovalIndexChanged(); }),
      m_policy([this] { Q_EMIT policyChanged(); }, policy::PolicyEngine::withDefaultRules()),
      m_grantStore([this] { Q_EMIT grantStoreChanged(); })
{
}

} // namespace quillmar::runtime

#include "moc_ApprovalService.cpp"
