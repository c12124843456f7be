#pragma once
// Showing a worker's new outbox files in its chat, and the memory of which files each worker
// has already shown there. Main thread only.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>

namespace quillmar::runtime {

class IOutboxSurfacing {
public:
    virtual ~IOutboxSurfacing() = default;
    // Posts the worker's outbox files not yet shown into its chat and mirrors them to the
    // phones. Never throws.
    virtual QCoro::Task<void> surfaceOutbox(WorkerID worker) = 0;
    // The outbox file names already shown (or held back, or assumed shown) for the worker.
    [[nodiscard]] virtual QSet<QString> surfacedNames(const WorkerID& worker) const = 0;
    // Forgets what was shown for the worker.
    virtual void forgetWorker(const WorkerID& worker) = 0;
    // Takes back what the start-up assumed was shown in the session, for its listed workers.
    virtual void forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers) = 0;
};

} // namespace quillmar::runtime
