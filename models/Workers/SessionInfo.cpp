/*
 * Codes the session report to and from JSON, each member under its own name. Decoding asks for
 * none of the four, so an empty object gives a report with nothing set.
 */
#include "models/Workers/SessionInfo.h"

namespace quillmar {

void SessionInfo::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"resetAt", resetAt);
    out.write(u"remainingMinutes", remainingMinutes);
    out.write(u"usedPercent", usedPercent);
}

SessionInfo SessionInfo::decode(const JsonObjectReader& in)
{
    SessionInfo s;
    s.sessionID = in.optional<QString>(u"sessionID");
    s.resetAt = in.optional<Date>(u"resetAt");
    s.remainingMinutes = in.optional<qint64>(u"remainingMinutes");
    s.usedPercent = in.optional<double>(u"usedPercent");
    return s;
}

} // namespace quillmar
