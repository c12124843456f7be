#pragma once
// Stand-in until the outbox centre is built: nothing is deleted or listed.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

namespace quillmar::runtime {

class AbsentOutboxCenter final : public IOutboxCenter {
public:
    AbsentOutboxCenter()
        : m_notice(QStringLiteral("outbox"), QStringLiteral("no deliverable deleted"), QStringLiteral("the outbox centre"))
    {
    }
    QCoro::Task<void> deleteDeliverable(OutboxDeliverable, SessionNameIndex) override
    {
        m_notice.note();
        co_return;
    }
    QCoro::Task<void> deleteAll(OutboxCase, SessionNameIndex) override
    {
        m_notice.note();
        co_return;
    }
    QCoro::Task<void> refresh(SessionNameIndex) override
    {
        m_notice.note();
        co_return;
    }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
