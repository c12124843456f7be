#pragma once
// The jobs of case tasks that run as processes on this Mac, each under its task's id. Main
// thread only.

#include "models/Coding/TypedID.h"

namespace quillmar::runtime {

class IMacJobs {
public:
    virtual ~IMacJobs() = default;
    // Takes the task's running job out of the running ones and cancels it (its process is
    // terminated); false when no job of the task runs here.
    virtual bool cancelRunningMacJob(const WorkTaskID& task) = 0;
};

} // namespace quillmar::runtime
