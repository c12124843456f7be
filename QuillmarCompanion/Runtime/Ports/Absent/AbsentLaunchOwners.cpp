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

AbsentTaskRelease::AbsentTaskRelease()
    : m_notice(QStringLiteral("schedule"), QStringLiteral("no scheduled task released for a filed worker"),
               QStringLiteral("task scheduling"))
{
}

QCoro::Task<void> AbsentTaskRelease::dispatchPendingSchedule(WorkSession)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
