#pragma once
// The adoption of workers running elsewhere, started once the ingest gateway step is done.
// Main thread only.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IAdoption {
public:
    virtual ~IAdoption() = default;
    virtual QCoro::Task<void> startWorkerAdoption() = 0;
};

} // namespace quillmar::runtime
