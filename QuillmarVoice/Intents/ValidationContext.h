#pragma once
// What a spoken intent is validated against, given by the caller on every call.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"

#include <QList>

#include <optional>

namespace quillmar::voice {

struct ValidationContext {
    // The workers that may be addressed, in the order they are offered as answers.
    QList<Worker> workers;
    // The approval requests still waiting for a decision.
    QList<ApprovalRequest> pendingApprovals;
    // The worker the conversation is currently about.
    std::optional<WorkerID> activeWorkerID;
};

} // namespace quillmar::voice
