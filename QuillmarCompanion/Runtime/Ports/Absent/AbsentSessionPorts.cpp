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

} // namespace quillmar::runtime
