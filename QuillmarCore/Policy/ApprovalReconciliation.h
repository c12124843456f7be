#pragma once
// Settles, once at start-up, the approvals that were still waiting for the user when the
// application stopped: each becomes a rejected decision for the audit log and one sentence
// telling the user what happened. Storing the records, showing the sentences and clearing
// the pending table are the caller's. Pure; any thread may call it.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace quillmar::policy::ApprovalReconciliation {

struct Outcome {
    // The decision to store.
    ApprovalDecisionRecord record;
    WorkerID workerID;
    // For the user.
    QString sentence;
    PendingApprovalRecord::Origin origin = PendingApprovalRecord::Origin::agent;
};

// One outcome per pending record, in the same order. `decidedBy` is the deciding machine's
// identifier as upper-case UUID text.
[[nodiscard]] QList<Outcome> reconcile(const QList<PendingApprovalRecord>& pending, const QString& decidedBy,
                                       std::uint64_t policyVersion, Date decidedAt);

[[nodiscard]] Outcome outcome(const PendingApprovalRecord& pending, const QString& decidedBy,
                              std::uint64_t policyVersion, Date decidedAt);

// The request's trimmed title in curly quotes ("An approval" when blank), then what became
// of it, worded for who asked.
[[nodiscard]] QString sentence(const PendingApprovalRecord& pending);

} // namespace quillmar::policy::ApprovalReconciliation
