#pragma once
// An approval request raised and not yet decided, kept so that a restart does not lose it.
// Both the event store and the session store keep these rows, with the same table code
// (`EventStore::pendingApprovalsTable` and the row operations beside it).

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <optional>

namespace quillmar {

struct PendingApprovalRecord {
    QUILLMAR_NESTED_ENUM(Origin, agent, authority)

    ApprovalRequest request;
    Origin origin = Origin::agent;
    std::optional<WorkSessionID> sessionID;

    void encode(JsonObjectWriter& out) const;
    static PendingApprovalRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PendingApprovalRecord, request, origin, sessionID)
};

} // namespace quillmar
