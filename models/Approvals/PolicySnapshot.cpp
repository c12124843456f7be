/*
 * Writes a snapshot and reads it back under the same three keys; rules and version are required on
 * reading, while sourcePath may be absent.
 */
#include "models/Approvals/PolicySnapshot.h"

namespace quillmar {

void PolicySnapshot::encode(JsonObjectWriter& out) const
{
    out.write(u"rules", rules);
    out.write(u"version", version);
    out.write(u"sourcePath", sourcePath);
}

PolicySnapshot PolicySnapshot::decode(const JsonObjectReader& in)
{
    PolicySnapshot snapshot;
    snapshot.rules = in.required<QList<PolicyRule>>(u"rules");
    snapshot.version = in.required<std::uint64_t>(u"version");
    snapshot.sourcePath = in.optional<QString>(u"sourcePath");
    return snapshot;
}

} // namespace quillmar
