#pragma once
// Workers that run behind the ingest gateway, as the runtime prompts them. Main thread only.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IExternalWorkers {
public:
    virtual ~IExternalWorkers() = default;
    // Puts the prompt to the worker's runtime through its gateway handle; throws when it was
    // not delivered.
    virtual QCoro::Task<void> sendPrompt(WorkerID worker, QString text) = 0;
};

} // namespace quillmar::runtime
