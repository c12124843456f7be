/*
 * Codes a supervisor summary and judges whether its token and keys can be used. Decoding fills
 * gaps with defaults and leaves it to isUsable() to turn down a summary that lacked them.
 */
#include "models/Workers/SupervisorSummary.h"

#include "models/Coding/Text.h"

namespace quillmar {

bool SupervisorSummary::isUsable() const
{
    return !text::isBlank(relayToken) && signingKey.size() == keyLength && agreementKey.size() == keyLength;
}

void SupervisorSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"kind", kind);
    out.write(u"relayToken", relayToken);
    out.write(u"signingKey", signingKey);
    out.write(u"agreementKey", agreementKey);
    out.write(u"state", state);
    out.write(u"lastSeenAt", lastSeenAt);
}

SupervisorSummary SupervisorSummary::decode(const JsonObjectReader& in)
{
    // Defaults replace only missing members and nulls; a member of the wrong JSON type
    // still fails the summary.
    SupervisorSummary s;
    s.id = in.required<QUuid>(u"id");
    // The id has to be read first, because a missing name falls back to its text.
    s.name = in.optional<QString>(u"name").value_or(uuidText(s.id));
    // Any text but "mac", an unfamiliar kind included, reads as cloud.
    s.kind = in.optional<QString>(u"kind") == u"mac" ? Kind::mac : Kind::cloud;
    s.relayToken = in.defaulted<QString>(u"relayToken", {});
    s.signingKey = in.defaulted<QByteArray>(u"signingKey", {});
    s.agreementKey = in.defaulted<QByteArray>(u"agreementKey", {});
    // Likewise, only "running" counts as running; other text or none gives offline.
    s.state = in.optional<QString>(u"state") == u"running" ? Machine::State::running : Machine::State::offline;
    s.lastSeenAt = in.optional<Date>(u"lastSeenAt");
    return s;
}

} // namespace quillmar
