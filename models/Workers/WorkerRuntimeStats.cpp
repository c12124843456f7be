/*
 * Computes how full a worker's context is and turns the stats into a JSON object and back. The key
 * strings of encode and decode must stay in step, or a written record no longer reads back.
 */
#include "models/Workers/WorkerRuntimeStats.h"

namespace quillmar {

std::optional<double> WorkerRuntimeStats::contextFraction() const
{
    // A max below 1 yields no value, which keeps zero and negative divisors out of the division.
    if (!contextUsedTokens || !contextMaxTokens || *contextMaxTokens < 1)
        return std::nullopt;
    // The casts come first because integer division would drop the fraction: 50000 of 200000 must
    // give 0.25, not 0.
    return static_cast<double>(*contextUsedTokens) / static_cast<double>(*contextMaxTokens);
}

void WorkerRuntimeStats::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"sessionUsage", sessionUsage);
    out.write(u"usageTodayCostUSD", usageTodayCostUSD);
    out.write(u"session", session);
    out.write(u"contextUsedTokens", contextUsedTokens);
    out.write(u"contextMaxTokens", contextMaxTokens);
    out.write(u"updatedAt", updatedAt);
}

WorkerRuntimeStats WorkerRuntimeStats::decode(const JsonObjectReader& in)
{
    WorkerRuntimeStats s;
    s.workerID = in.required<WorkerID>(u"workerID");
    s.sessionUsage = in.required<WorkerUsage>(u"sessionUsage");
    s.usageTodayCostUSD = in.optional<double>(u"usageTodayCostUSD");
    s.session = in.optional<SessionInfo>(u"session");
    s.contextUsedTokens = in.optional<qint64>(u"contextUsedTokens");
    s.contextMaxTokens = in.optional<qint64>(u"contextMaxTokens");
    s.updatedAt = in.required<Date>(u"updatedAt");
    return s;
}

} // namespace quillmar
