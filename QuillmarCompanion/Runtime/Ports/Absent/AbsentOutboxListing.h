#pragma once
// Stand-in until the case outbox listing is built: nothing is listed.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"

namespace quillmar::runtime {

class AbsentOutboxListing final : public IOutboxListing {
public:
    AbsentOutboxListing()
        : m_notice(QStringLiteral("outbox"), QStringLiteral("case outbox not listed"),
                   QStringLiteral("the case outbox listing"))
    {
    }
    QCoro::Task<void> refreshSessionOutbox(WorkSessionID) override
    {
        m_notice.note();
        co_return;
    }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
