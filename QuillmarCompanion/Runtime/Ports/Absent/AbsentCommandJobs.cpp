/*
 * Completes a command-job request without running anything or reporting a result, so an awaiting
 * caller cannot tell it from a finished job.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCommandJobs.h"

namespace quillmar::runtime {

AbsentCommandJobs::AbsentCommandJobs()
    : m_notice(QStringLiteral("task run"), QStringLiteral("no command job run"), QStringLiteral("the command-job runner"))
{
}

QCoro::Task<void> AbsentCommandJobs::runCommandJob(WorkTask, WorkSessionID, Date)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
