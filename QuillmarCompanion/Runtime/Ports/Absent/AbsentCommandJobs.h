#pragma once
// Stand-in until command jobs run from a case's task: the task stays as it is, and the first
// use logs the absence once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICommandJobs.h"

namespace quillmar::runtime {

class AbsentCommandJobs final : public ICommandJobs {
public:
    AbsentCommandJobs();
    QCoro::Task<void> runCommandJob(WorkTask task, WorkSessionID session, Date now) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
