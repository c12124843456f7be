#pragma once
// The program's stop of the attached workers: every attached agent is stopped and what it
// reported as it ended is recorded before the stores close.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IWorkerShutdown {
public:
    virtual ~IWorkerShutdown() = default;
    [[nodiscard]] virtual QCoro::Task<void> stopAttachedWorkers() = 0;
};

} // namespace quillmar::runtime
