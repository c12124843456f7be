#pragma once
// An outbox centre that deletes and lists nothing: each call is written into its log and the
// index it was given kept, in order.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

#include <QList>

namespace quillmar::runtime::tests {

// The lines: "delete <deliverable>", "deleteAll <case title>", "refresh <the index's names,
// sorted, joined by commas>". Without a log given it keeps one of its own.
class RecordingOutboxCentre final : public IOutboxCenter {
public:
    RecordingOutboxCentre();
    explicit RecordingOutboxCentre(CallLog log);
    ~RecordingOutboxCentre() override;

    QCoro::Task<void> deleteDeliverable(OutboxDeliverable deliverable, SessionNameIndex index) override;
    QCoro::Task<void> deleteAll(OutboxCase outboxCase, SessionNameIndex index) override;
    // Counted in `refreshes` too.
    QCoro::Task<void> refresh(SessionNameIndex index) override;

    CallLog log;
    QList<SessionNameIndex> indexes;
    int refreshes = 0;
};

} // namespace quillmar::runtime::tests
