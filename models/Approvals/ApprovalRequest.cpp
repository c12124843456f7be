#include "models/Approvals/ApprovalRequest.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/Text.h"

namespace quillmar {

void ApprovalRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"taskID", taskID);
    out.write(u"title", title);
    out.write(u"detail", detail);
    out.write(u"risk", risk);
    out.write(u"requiresBiometrics", requiresBiometrics);
    out.write(u"createdAt", createdAt);
    out.write(u"expiresAt", expiresAt);
    out.write(u"concern", concern);
}

ApprovalRequest ApprovalRequest::decode(const JsonObjectReader& in)
{
    ApprovalRequest request;
    request.id = in.required<QUuid>(u"id");
    request.workerID = in.required<WorkerID>(u"workerID");
    request.taskID = in.optional<TaskID>(u"taskID");
    request.title = in.required<QString>(u"title");
    request.detail = in.required<QString>(u"detail");
    request.risk = in.required<RiskLevel>(u"risk");
    request.requiresBiometrics = in.required<bool>(u"requiresBiometrics");
    request.createdAt = in.required<Date>(u"createdAt");
    request.expiresAt = in.optional<Date>(u"expiresAt");
    request.concern = in.optional<QString>(u"concern");
    return request;
}

bool operator==(const ApprovalRequest& a, const ApprovalRequest& b)
{
    using text::canonicallyEqual;
    return a.id == b.id && a.workerID == b.workerID && a.taskID == b.taskID && canonicallyEqual(a.title, b.title)
        && canonicallyEqual(a.detail, b.detail) && a.risk == b.risk && a.requiresBiometrics == b.requiresBiometrics
        && a.createdAt == b.createdAt && a.expiresAt == b.expiresAt && canonicallyEqual(a.concern, b.concern);
}

size_t qHash(const ApprovalRequest& request, size_t seed)
{
    // The texts compare under canonical equivalence, so they hash by their canonical form.
    return hashing::recordHash(seed, request.id, request.workerID, request.taskID, text::canonicalKey(request.title),
                               text::canonicalKey(request.detail), request.risk, request.requiresBiometrics,
                               request.createdAt, request.expiresAt, text::canonicalKey(request.concern));
}

} // namespace quillmar
