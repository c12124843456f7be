#pragma once
// Where an attached agent's permission requests go: the runtime's approval evaluation, with
// the adapter that raised the request, so that a decision can be delivered back to it.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include "models/Approvals/ApprovalRequest.h"

#include <QList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quillmar::runtime {

class IApprovalIntake {
public:
    virtual ~IApprovalIntake() = default;
    [[nodiscard]] virtual QCoro::Task<void> handleAdapterApproval(ApprovalRequest request,
                                                                  std::shared_ptr<IAgentAdapter> adapter) = 0;
    // The worker's session ended and these of its requests were answered as rejected there:
    // they stop waiting for the user.
    [[nodiscard]] virtual QCoro::Task<void> withdrawWorkerApprovals(WorkerID worker, QList<QUuid> requestIDs) = 0;
};

} // namespace quillmar::runtime
