/*
 * Codes the watch's answer to and from JSON. All three members are required, so an answer without
 * accept fails instead of passing for a no.
 */
#include "models/Workers/WatchStartDecision.h"

namespace quillmar {

void WatchStartDecision::encode(JsonObjectWriter& out) const
{
    out.write(u"offerID", offerID);
    out.write(u"accept", accept);
    out.write(u"decidedAt", decidedAt);
}

WatchStartDecision WatchStartDecision::decode(const JsonObjectReader& in)
{
    WatchStartDecision d;
    d.offerID = in.required<QUuid>(u"offerID");
    d.accept = in.required<bool>(u"accept");
    d.decidedAt = in.required<Date>(u"decidedAt");
    return d;
}

} // namespace quillmar
