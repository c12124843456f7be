/*
 * Lets a test script the listing of supervised workers, while the remaining calls complete at once
 * with fixed answers and leave no trace in the log.
 */
#include "FakeSupervisors.h"

namespace quillmar::runtime::tests {

FakeSupervisedWorkers::FakeSupervisedWorkers() = default;
// The default constructor leaves `log` null, which the listing checks before it writes.
FakeSupervisedWorkers::FakeSupervisedWorkers(CallLog log) : log(std::move(log)) {}
FakeSupervisedWorkers::~FakeSupervisedWorkers() = default;

QCoro::Task<std::optional<QList<SupervisedWorker>>> FakeSupervisedWorkers::supervisedWorkers()
{
    if (log)
        log->append(QStringLiteral("supervisedWorkers"));
    // A copy: returning the member itself would move it out.
    std::optional<QList<SupervisedWorker>> answer = workers;
    co_return answer;
}

QCoro::Task<SupervisorStopOutcome> FakeSupervisedWorkers::stopOrphanedSupervisor(QString)
{
    // The same outcome for any argument, so no test can see a supervisor stopped through this
    // fake.
    co_return SupervisorStopOutcome::none();
}

bool FakeSupervisedWorkers::hasWorkerAdoption() const
{
    return false;
}

QCoro::Task<void> FakeSupervisedWorkers::dropChannel(QString, QString)
{
    co_return;
}

QCoro::Task<void> FakeSupervisedWorkers::removeTrustRecord(QString)
{
    co_return;
}

QCoro::Task<void> FakeSupervisedWorkers::persistTrustStore()
{
    co_return;
}

} // namespace quillmar::runtime::tests
