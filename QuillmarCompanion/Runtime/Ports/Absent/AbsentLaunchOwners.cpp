#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"

namespace quillmar::runtime {

AbsentCredentialVault::AbsentCredentialVault()
    : m_notice(QStringLiteral("launch"), QStringLiteral("stored keys for agent processes"),
               QStringLiteral("the credential vault"))
{
}

QCoro::Task<QMap<QString, QString>> AbsentCredentialVault::byokEnvironment()
{
    m_notice.note();
    co_return {};
}

} // namespace quillmar::runtime
