#pragma once
// Two small rules of the approval path: the command family under which a shell command is
// judged (its action kind), and the rejections for requests whose wait has run out. Not the
// records' triage of approval cards (quillmar::ApprovalTriage).

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::policy::ApprovalTriage {

// "deploy", "test", "push" or "shell".
[[nodiscard]] QString commandFamily(const QString& command);

// A rejection decided at `now` for a request whose expiry is at or before `now`.
[[nodiscard]] std::optional<ApprovalDecision> expiryDecision(const ApprovalRequest& request, Date now,
                                                             const DeviceID& decidedBy);
// One rejection per expired request, in request order.
[[nodiscard]] QList<ApprovalDecision> expiredDecisions(const QList<ApprovalRequest>& requests, Date now,
                                                       const DeviceID& decidedBy);

} // namespace quillmar::policy::ApprovalTriage
