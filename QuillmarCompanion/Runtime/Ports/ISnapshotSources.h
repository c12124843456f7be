#pragma once
// What the registry snapshot takes from owners outside the fleet: the outbox documents per
// session and per worker, the runtime hosts, the case moves and the supervisors.

#include "models/Capture/OutboxDocument.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/MoveSummary.h"
#include "models/Runtime/RuntimeHostSummary.h"
#include "models/Workers/SupervisorSummary.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>

#include <optional>

namespace quillmar::runtime {

class ISnapshotSources {
public:
    virtual ~ISnapshotSources() = default;
    [[nodiscard]] virtual QHash<WorkSessionID, QList<OutboxDocument>> outboxDocumentsBySession() const = 0;
    [[nodiscard]] virtual QHash<WorkerID, QList<OutboxDocument>> outboxDocumentsByWorker() const = 0;
    [[nodiscard]] virtual bool sandboxesAvailable() const = 0;
    [[nodiscard]] virtual QList<RuntimeHostSummary> hostSummaries(bool sandboxesAvailable) const = 0;
    [[nodiscard]] virtual QHash<WorkSessionID, MoveSummary> moveSummaries() const = 0;
    // None when no supervised worker is known (the snapshot then carries no list at all).
    [[nodiscard]] virtual QCoro::Task<std::optional<QList<SupervisorSummary>>> supervisorSummaries() = 0;
};

} // namespace quillmar::runtime
