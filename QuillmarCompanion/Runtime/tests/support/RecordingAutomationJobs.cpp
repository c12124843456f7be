/*
 * Answers a job lookup by comparing the id with the one solved job, noting it first.
 */
#include "RecordingAutomationJobs.h"

namespace quillmar::runtime::tests {

RecordingAutomationJobs::RecordingAutomationJobs() = default;
RecordingAutomationJobs::RecordingAutomationJobs(QString solvedJob, Solution solution)
    : solvedJob(std::move(solvedJob)), solution(std::move(solution))
{
}
RecordingAutomationJobs::~RecordingAutomationJobs() = default;

QCoro::Task<std::optional<Solution>> RecordingAutomationJobs::solutionOfJob(QString jobID)
{
    asked.append(jobID);
    // A copy: QCoro moves from what `co_return` names.
    std::optional<Solution> found;
    // A default-built double has an empty `solvedJob`, so an empty id matches it and gets the
    // default `Solution`.
    if (jobID == solvedJob)
        found = solution;
    co_return found;
}

} // namespace quillmar::runtime::tests
