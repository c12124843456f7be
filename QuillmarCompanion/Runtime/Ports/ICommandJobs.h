#pragma once
// The command jobs of a case: a task whose executor is a command runs as a job rather than
// going to a worker. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkTask.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ICommandJobs {
public:
    virtual ~ICommandJobs() = default;
    // Runs the task's command job for the session; the job decides everything further (its
    // status, its outputs, its refusal). Never throws.
    [[nodiscard]] virtual QCoro::Task<void> runCommandJob(WorkTask task, WorkSessionID session, Date now) = 0;
};

} // namespace quillmar::runtime
