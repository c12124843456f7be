#pragma once
// What the event store holds of approvals, read back by the approval tests.

#include "QuillmarCore/EventStore/EventStore.h"

#include "TaskWait.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace quillmar::runtime::tests {

// The recorded decision of a request, among the latest 200.
inline std::optional<ApprovalDecisionRecord> decisionRowOf(const eventstore::EventStore& store, const QUuid& id)
{
    for (const ApprovalDecisionRecord& row : quillmar::tests::runWithin(store.approvalDecisions(200))) {
        if (row.requestID == id)
            return row;
    }
    return std::nullopt;
}

// The ids of the requests kept as pending, in the store's order.
inline QList<QUuid> pendingRowIDs(const eventstore::EventStore& store)
{
    QList<QUuid> ids;
    for (const PendingApprovalRecord& record : quillmar::tests::runWithin(store.pendingApprovals()))
        ids.append(record.request.id);
    return ids;
}

} // namespace quillmar::runtime::tests
