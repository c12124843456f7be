/*
 * Carries a supervisor's introduction to and from JSON and tells whether its token and keys can be
 * used. Decoding insists that the members are there but doesn't look at key lengths or a blank
 * token, so a caller has to ask isUsable() separately.
 */
#include "models/Workers/SupervisorIntroduction.h"

#include "models/Coding/Text.h"
#include "models/Workers/SupervisorSummary.h"

namespace quillmar {

bool SupervisorIntroduction::isUsable() const
{
    // Both lengths are held against the summary's constant, 32, so the two records accept the same
    // key sizes; a 31-byte or empty key fails.
    return !text::isBlank(relayToken) && signingKey.size() == SupervisorSummary::keyLength
        && agreementKey.size() == SupervisorSummary::keyLength;
}

void SupervisorIntroduction::encode(JsonObjectWriter& out) const
{
    out.write(u"machineID", machineID);
    out.write(u"deviceID", deviceID);
    out.write(u"name", name);
    out.write(u"relayToken", relayToken);
    out.write(u"signingKey", signingKey);
    out.write(u"agreementKey", agreementKey);
    out.write(u"containerName", containerName);
    out.write(u"sessions", sessions);
}

SupervisorIntroduction SupervisorIntroduction::decode(const JsonObjectReader& in)
{
    SupervisorIntroduction s;
    s.machineID = in.required<QUuid>(u"machineID");
    s.deviceID = in.required<QUuid>(u"deviceID");
    s.name = in.required<QString>(u"name");
    s.relayToken = in.required<QString>(u"relayToken");
    s.signingKey = in.required<QByteArray>(u"signingKey");
    s.agreementKey = in.required<QByteArray>(u"agreementKey");
    s.containerName = in.required<QString>(u"containerName");
    s.sessions = in.required<QList<WorkSessionID>>(u"sessions");
    return s;
}

} // namespace quillmar
