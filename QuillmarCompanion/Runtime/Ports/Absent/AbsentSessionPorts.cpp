#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSessionPorts.h"

namespace quillmar::runtime {

AbsentHeldSessions::AbsentHeldSessions()
    : m_notice(QStringLiteral("session recovery"), QStringLiteral("held sessions not reconciled"),
               QStringLiteral("the session journal exchange"))
{
}

QCoro::Task<void> AbsentHeldSessions::reconcileHeldSessions()
{
    m_notice.note();
    co_return;
}

AbsentSquads::AbsentSquads()
    : m_notice(QStringLiteral("squad"), QStringLiteral("no crews resumed or started"), QStringLiteral("the squad crews"))
{
}

QCoro::Task<void> AbsentSquads::resumeSquadCrews()
{
    m_notice.note();
    co_return;
}

QCoro::Task<std::optional<Worker>> AbsentSquads::squadLead(WorkSessionID)
{
    co_return std::nullopt;
}

// Without crews nothing is approved and nobody started.
QCoro::Task<bool> AbsentSquads::registerSquadApprovalWaiter(ApprovalRequest, WorkSessionID)
{
    m_notice.note();
    co_return false;
}

QCoro::Task<bool> AbsentSquads::spawnSquadMember(SquadMemberLaunch)
{
    m_notice.note();
    co_return false;
}

} // namespace quillmar::runtime
