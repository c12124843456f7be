#include "models/Approvals/ApprovalRequest.h"

#include "models/Approvals/RecordHasher.h"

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
    using record_hashing::textsEqual;
    return a.id == b.id && a.workerID == b.workerID && a.taskID == b.taskID && textsEqual(a.title, b.title)
        && textsEqual(a.detail, b.detail) && a.risk == b.risk && a.requiresBiometrics == b.requiresBiometrics
        && a.createdAt == b.createdAt && a.expiresAt == b.expiresAt && textsEqual(a.concern, b.concern);
}

size_t qHash(const ApprovalRequest& request, size_t seed)
{
    return record_hashing::RecordHasher(seed)
        .add(request.id)
        .add(request.workerID)
        .add(request.taskID)
        .add(request.title)
        .add(request.detail)
        .add(request.risk)
        .add(request.requiresBiometrics)
        .add(request.createdAt)
        .add(request.expiresAt)
        .add(request.concern)
        .value();
}

} // namespace quillmar
