#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentOutboxSurfacing.h"

namespace quillmar::runtime {

AbsentOutboxSurfacing::AbsentOutboxSurfacing()
    : m_notice(QStringLiteral("outbox"), QStringLiteral("files not shown in chat"),
               QStringLiteral("the outbox surfacing"))
{
}

QCoro::Task<void> AbsentOutboxSurfacing::surfaceOutbox(WorkerID)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
