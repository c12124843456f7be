#pragma once
// The automation gates' presenter as the test sets it: what the gates show, withdraw and put on
// record is kept in order; every shown request reaches `devices`.

#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"

#include <QList>
#include <QUuid>

namespace quillmar::runtime::tests {

class RecordingGatePresenter final : public IAutomationGatePresenter {
public:
    // `phone` is the one device every request reaches until the test says otherwise.
    explicit RecordingGatePresenter(DeviceID phone = DeviceID::random());
    ~RecordingGatePresenter() override;

    // Kept in `shown`; with `hold`, returns only once `release` is answered.
    QCoro::Task<QList<DeviceID>> presentGate(ApprovalRequest request) override;
    // Kept in `cleared`.
    QCoro::Task<void> clearGate(QUuid requestID) override;
    // Kept in `recorded` and true; with `recordFails`, nothing kept and false.
    QCoro::Task<bool> recordDecision(ApprovalRequest request, ApprovalDecision decision) override;

    DeviceID phone;
    QList<DeviceID> devices;
    bool hold = false;
    bool recordFails = false;
    GateContinuation<bool> release;
    QList<ApprovalRequest> shown;
    QList<QUuid> cleared;
    QList<ApprovalDecision> recorded;
};

} // namespace quillmar::runtime::tests
