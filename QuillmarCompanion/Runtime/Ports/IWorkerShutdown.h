#pragma once
// The program's stop of the attached workers: every attached agent is stopped and what it
// reported as it ended is recorded before the stores close. Answers the number of workers
// whose stream did not end in time or whose events were not all recorded, each logged.

#include <qcoro/qcorotask.h>

#include <QtGlobal>

namespace quillmar::runtime {

class IWorkerShutdown {
public:
    virtual ~IWorkerShutdown() = default;
    [[nodiscard]] virtual QCoro::Task<qsizetype> stopAttachedWorkers() = 0;
};

} // namespace quillmar::runtime
