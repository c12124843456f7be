#pragma once
// A table of the runtime that holds entries per worker or per container name (artifact
// titles, outbox documents, auto-continue counts, queued prompts, workspace lease holders):
// removal and tear-down have each owner let go of what it holds. Main thread only.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IWorkerState {
public:
    virtual ~IWorkerState() = default;
    // Drops every entry kept for the worker; nothing kept changes nothing.
    virtual void forget(const WorkerID& worker) = 0;
    // Lets go of what is filed under the container name (a held workspace lease is given
    // back, renewals under it stop). Never throws.
    virtual QCoro::Task<void> releaseContainer(QString containerName) = 0;
};

} // namespace quillmar::runtime
