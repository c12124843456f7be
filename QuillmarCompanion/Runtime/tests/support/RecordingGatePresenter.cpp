/*
 * Plays the gate presenter for tests: requests, withdrawals and decisions go into public lists,
 * and the test's flags steer the answers.
 */
#include "RecordingGatePresenter.h"

namespace quillmar::runtime::tests {

RecordingGatePresenter::RecordingGatePresenter(DeviceID phone) : phone(phone), devices{phone} {}
RecordingGatePresenter::~RecordingGatePresenter() = default;

QCoro::Task<QList<DeviceID>> RecordingGatePresenter::presentGate(ApprovalRequest request)
{
    // Kept before the hold, so the test can see the request while the gate is still waiting.
    shown.append(std::move(request));
    if (hold)
        co_await release;
    // Read after the hold: a change to devices made meanwhile is what the caller gets.
    QList<DeviceID> reached = devices;
    co_return reached;
}

QCoro::Task<void> RecordingGatePresenter::clearGate(QUuid requestID)
{
    cleared.append(requestID);
    co_return;
}

QCoro::Task<bool> RecordingGatePresenter::recordDecision(ApprovalRequest, ApprovalDecision decision)
{
    if (recordFails)
        co_return false;
    recorded.append(std::move(decision));
    co_return true;
}

} // namespace quillmar::runtime::tests
