/*
 * Builds run records, derives figures from them and carries them to and from JSON, on top of
 * saturating arithmetic that the ledger rules and rollups also use. Nothing here checks that the
 * fields of a record agree with each other; the derived figures cope with odd values instead, as
 * durationSeconds does with an end before the start.
 */
#include "models/Usage/UsageRunRecord.h"

#include <cmath>
#include <limits>

namespace quillmar {

namespace usagecount {

qint64 add(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of `b` tells which
    // bound was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 subtract(qint64 a, qint64 b)
{
    qint64 difference = 0;
    // Here the operands have opposite signs: taking away a negative `b` overflows upwards, a
    // positive one downwards.
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

} // namespace usagecount

UsageRunRecord UsageRunRecord::make(QString id, WorkerID workerID, UsageAttribution attribution, Date startedAt,
                                    std::optional<Date> endedAt, std::optional<Date> lastObservedAt,
                                    WorkerUsage accrued, std::optional<WorkerUsage> lastReading,
                                    qint64 observations)
{
    // The initialisers go by position, so they have to follow the order of the members in the
    // struct.
    return UsageRunRecord{std::move(id),      workerID,
                          std::move(attribution), startedAt,
                          endedAt,            lastObservedAt.value_or(startedAt),
                          std::move(accrued), std::move(lastReading),
                          observations};
}

double UsageRunRecord::durationSeconds() const
{
    // An open run is measured to its last observation, not to the present: started at 100 and last
    // observed at 160, it has lasted 60 seconds.
    const double seconds = endedAt.value_or(lastObservedAt).unixSeconds() - startedAt.unixSeconds();
    // Not-a-number is tested by itself because it compares false with 0 and would otherwise be
    // returned.
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

std::optional<QString> UsageRunRecord::resolvedModelID() const
{
    // A model id that is present but empty still wins over the accrued one.
    return attribution.modelID ? attribution.modelID : accrued.model;
}

qint64 UsageRunRecord::totalTokens() const
{
    using usagecount::add;
    return add(add(add(accrued.inputTokens, accrued.outputTokens), accrued.cacheReadTokens),
               accrued.cacheCreationTokens);
}

void UsageRunRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"attribution", attribution);
    out.write(u"startedAt", startedAt);
    out.write(u"endedAt", endedAt);
    out.write(u"lastObservedAt", lastObservedAt);
    out.write(u"accrued", accrued);
    out.write(u"lastReading", lastReading);
    out.write(u"observations", observations);
}

UsageRunRecord UsageRunRecord::decode(const JsonObjectReader& in)
{
    UsageRunRecord run;
    run.id = in.required<QString>(u"id");
    run.workerID = in.required<WorkerID>(u"workerID");
    run.attribution = in.required<UsageAttribution>(u"attribution");
    run.startedAt = in.required<Date>(u"startedAt");
    run.endedAt = in.optional<Date>(u"endedAt");
    run.lastObservedAt = in.required<Date>(u"lastObservedAt");
    run.accrued = in.required<WorkerUsage>(u"accrued");
    run.lastReading = in.optional<WorkerUsage>(u"lastReading");
    run.observations = in.required<qint64>(u"observations");
    return run;
}

} // namespace quillmar
