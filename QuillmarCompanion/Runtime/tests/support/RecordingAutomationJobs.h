#pragma once
// The automation's catalog jobs as the test sets them: one job solved, every other unknown.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"

#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingAutomationJobs final : public IAutomationJobs {
public:
    RecordingAutomationJobs();
    RecordingAutomationJobs(QString solvedJob, Solution solution);
    ~RecordingAutomationJobs() override;

    // `solution` for `solvedJob`, none for any other; each id noted in `asked`.
    QCoro::Task<std::optional<Solution>> solutionOfJob(QString jobID) override;

    QString solvedJob;
    Solution solution;
    QStringList asked;
};

} // namespace quillmar::runtime::tests
