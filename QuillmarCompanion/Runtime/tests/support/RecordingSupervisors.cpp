#include "RecordingSupervisors.h"

namespace quillmar::runtime::tests {

RecordingSupervisors::RecordingSupervisors() = default;
RecordingSupervisors::RecordingSupervisors(CallLog log) : log(std::move(log)) {}
RecordingSupervisors::~RecordingSupervisors() = default;

void RecordingSupervisors::note(const QString& line)
{
    if (log)
        log->append(line);
}

QCoro::Task<std::optional<QList<SupervisedWorker>>> RecordingSupervisors::supervisedWorkers()
{
    note(QStringLiteral("supervisedWorkers"));
    // A copy: returning the member itself would move it out.
    std::optional<QList<SupervisedWorker>> answer = workers;
    co_return answer;
}

QCoro::Task<SupervisorStopOutcome> RecordingSupervisors::stopOrphanedSupervisor(QString containerName)
{
    note(u"stopOrphanedSupervisor " + containerName);
    SupervisorStopOutcome answer = outcome;
    co_return answer;
}

bool RecordingSupervisors::hasWorkerAdoption() const
{
    return adoption;
}

QCoro::Task<void> RecordingSupervisors::dropChannel(QString containerName, QString reason)
{
    note(u"dropChannel " + containerName + u" | " + reason);
    co_return;
}

QCoro::Task<void> RecordingSupervisors::removeTrustRecord(QString containerName)
{
    note(u"removeTrustRecord " + containerName);
    co_return;
}

QCoro::Task<void> RecordingSupervisors::persistTrustStore()
{
    note(QStringLiteral("persistTrustStore"));
    co_return;
}

} // namespace quillmar::runtime::tests
