#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

#include <QHash>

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

size_t qHash(const PendingApprovalRecord& value, size_t seed)
{
    return qHashMulti(seed, qHash(value.request), static_cast<int>(value.origin), value.sessionID.has_value(),
                      value.sessionID ? qHash(*value.sessionID) : size_t(0));
}

} // namespace quillmar
