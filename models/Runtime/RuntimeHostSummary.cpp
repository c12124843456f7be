/*
 * Converts a host summary to and from JSON, with a fallback for each key but "id".
 */
#include "models/Runtime/RuntimeHostSummary.h"


namespace quillmar {

void RuntimeHostSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"displayName", displayName);
    out.write(u"ok", ok);
    out.write(u"unavailableReason", unavailableReason);
    out.write(u"capabilities", capabilities);
    out.write(u"health", health);
    out.write(u"kind", kind);
}

RuntimeHostSummary RuntimeHostSummary::decode(const JsonObjectReader& in)
{
    RuntimeHostSummary summary;
    summary.id = in.required<QString>(u"id");
    // The id must be read before this line, because it stands in for a missing display name.
    summary.displayName = in.defaulted<QString>(u"displayName", summary.id);
    // A host that doesn't state its condition counts as not ok.
    summary.ok = in.defaulted<bool>(u"ok", false);
    summary.unavailableReason = in.optional<QString>(u"unavailableReason");
    summary.capabilities = in.defaulted<QList<QString>>(u"capabilities", {});
    // Health stays absent when it isn't sent, which differs from a record with default values.
    summary.health = in.optional<RuntimeHostHealth>(u"health");
    // A kind added by a newer peer must not cost the phone the whole host.
    if (const auto kindText = in.optional<QString>(u"kind"))
        summary.kind = enumFromRawValue<RuntimeHostKind>(*kindText);
    return summary;
}


} // namespace quillmar
