#pragma once
// The supervisors of other machines, as the test sets them.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <optional>

namespace quillmar::runtime::tests {

// The listing answers `workers` (none: the supervisors could not be asked), a stop answers
// `outcome`, the adoption `adoption`. With a log, each call is written into it:
// "supervisedWorkers", "stopOrphanedSupervisor <container>", "dropChannel <container> |
// <reason>", "removeTrustRecord <container>", "persistTrustStore".
class RecordingSupervisors final : public ISupervisors {
public:
    RecordingSupervisors();
    explicit RecordingSupervisors(CallLog log);
    ~RecordingSupervisors() override;

    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override;
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString containerName) override;
    bool hasWorkerAdoption() const override;
    QCoro::Task<void> dropChannel(QString containerName, QString reason) override;
    QCoro::Task<void> removeTrustRecord(QString containerName) override;
    QCoro::Task<void> persistTrustStore() override;

    CallLog log;
    std::optional<QList<SupervisedWorker>> workers;
    SupervisorStopOutcome outcome = SupervisorStopOutcome::none();
    bool adoption = false;

private:
    void note(const QString& line);
};

} // namespace quillmar::runtime::tests
