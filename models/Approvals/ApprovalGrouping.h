#pragma once
// Pending approval requests grouped for display: one group per session whose workers have
// requests pending, one per worker outside any session (or unknown), most urgent group first.
// Inside a group requests go by worker name, worker id, then urgency; groups go by their most
// urgent request. Names compare in NFC by Unicode scalars, case-sensitive, no locale. Pure.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/Worker.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar {

struct ApprovalGroup {
    // "session-" + the session id, or "worker-" + the worker id (upper-case UUID text).
    QString id;
    QString title;
    bool isSession = false;
    qint64 workerCount = 0;
    QList<ApprovalRequest> requests;
    friend bool operator==(const ApprovalGroup&, const ApprovalGroup&) = default;
};

namespace ApprovalGrouping {

using WorkerLookup = std::function<std::optional<Worker>(const WorkerID&)>;

// The lookup is called once per request, in input order.
[[nodiscard]] QList<ApprovalGroup> groups(const QList<ApprovalRequest>& requests, const WorkerLookup& worker);

} // namespace ApprovalGrouping

} // namespace quillmar
