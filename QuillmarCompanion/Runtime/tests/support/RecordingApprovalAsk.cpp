/*
 * Records approval requests and their verdicts in two lists that grow together, so the same index
 * in both belongs to one ask.
 */
#include "RecordingApprovalAsk.h"

#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingApprovalAsk::RecordingApprovalAsk() = default;
RecordingApprovalAsk::~RecordingApprovalAsk() = default;

QCoro::Task<void> RecordingApprovalAsk::askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                                           std::shared_ptr<IAgentAdapter>)
{
    // Thrown before either append, which keeps the lists the same length; the caller meets the
    // exception when it awaits the task.
    if (fails)
        throw std::runtime_error("no phone is paired");
    asked.append(std::move(request));
    verdicts.append(verdict);
    co_return;
}

} // namespace quillmar::runtime::tests
