/*
 * Maps a waiting approval to and from a JSON object under the same three keys; decoding requires
 * the request and its origin, while the session id may be absent.
 */
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

namespace quillmar {

void PendingApprovalRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"request", request);
    out.write(u"origin", origin);
    out.write(u"sessionID", sessionID);
}

PendingApprovalRecord PendingApprovalRecord::decode(const JsonObjectReader& in)
{
    PendingApprovalRecord record;
    record.request = in.required<ApprovalRequest>(u"request");
    record.origin = in.required<Origin>(u"origin");
    record.sessionID = in.optional<WorkSessionID>(u"sessionID");
    return record;
}

} // namespace quillmar
