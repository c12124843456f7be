/*
 * Writes and reads a job's result member by member; the names are spelled out on both sides, so a
 * rename in one must be repeated in the other.
 */
#include "models/Automation/JobResult.h"


namespace quillmar {

void JobResult::encode(JsonObjectWriter& out) const
{
    out.write(u"success", success);
    out.write(u"summary", summary);
    out.write(u"output", output);
    out.write(u"costUSD", costUSD);
    out.write(u"producedNothing", producedNothing);
}

JobResult JobResult::decode(const JsonObjectReader& in)
{
    JobResult result;
    // Read first, so a missing "success" ends decoding before the others are read.
    result.success = in.required<bool>(u"success");
    result.summary = in.defaulted<QString>(u"summary", {});
    // A null output reads as no output.
    result.output = in.optional<JSONValue>(u"output");
    result.costUSD = in.optional<double>(u"costUSD");
    result.producedNothing = in.defaulted<bool>(u"producedNothing", false);
    return result;
}


} // namespace quillmar
