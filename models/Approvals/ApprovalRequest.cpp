/*
 * Converts an approval request to a JSON object and back, using the same ten keys in both
 * directions. Only the task, the expiry and the concern may be absent when reading.
 */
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
    // The struct's own default is safe, the one level ApprovalTriage lets into a batch, so a
    // missing risk must not be read as optional and left at that default.
    request.risk = in.required<RiskLevel>(u"risk");
    request.requiresBiometrics = in.required<bool>(u"requiresBiometrics");
    request.createdAt = in.required<Date>(u"createdAt");
    request.expiresAt = in.optional<Date>(u"expiresAt");
    request.concern = in.optional<QString>(u"concern");
    return request;
}

} // namespace quillmar
