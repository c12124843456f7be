#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

namespace quillmar::runtime {

ApprovalService::ApprovalService(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_policy([this] { Q_EMIT policyChanged(); }, policy::PolicyEngine::withDefaultRules())
{
}

} // namespace quillmar::runtime
