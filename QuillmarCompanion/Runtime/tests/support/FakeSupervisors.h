#pragma once
// The supervisors of other machines, as the test sets them.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <optional>

namespace quillmar::runtime::tests {

// The listing answers `workers` (none: the supervisors could not be asked) and writes
// "supervisedWorkers" into the log, when there is one; stops, drops and trust changes do
// nothing.
class FakeSupervisedWorkers final : public ISupervisors {
public:
    FakeSupervisedWorkers();
    explicit FakeSupervisedWorkers(CallLog log);
    ~FakeSupervisedWorkers() override;

    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override;
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString) override;
    bool hasWorkerAdoption() const override;
    QCoro::Task<void> dropChannel(QString, QString) override;
    QCoro::Task<void> removeTrustRecord(QString) override;
    QCoro::Task<void> persistTrustStore() override;

    CallLog log;
    std::optional<QList<SupervisedWorker>> workers;
};

} // namespace quillmar::runtime::tests
