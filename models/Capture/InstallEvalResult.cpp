/*
 * Turns the outcome of an install check into JSON and back, builds the record of a failed check
 * and rounds the overall accuracy for display. Decoding fills gaps from what is known, such as a
 * fixture's accuracy from its counts, while encoding writes the members as they stand.
 */
#include "models/Capture/InstallEvalResult.h"

#include "models/Foundation/Clock.h"

#include <cmath>

namespace quillmar {

void InstallEvalResult::Fixture::encode(JsonObjectWriter& out) const
{
    out.write(u"fixture", fixture);
    out.write(u"accuracy", accuracy);
    out.write(u"matched", matched);
    out.write(u"total", total);
    out.write(u"fields", fields);
}

InstallEvalResult::Fixture InstallEvalResult::Fixture::decode(const JsonObjectReader& in)
{
    Fixture f;
    f.fixture = in.required<QString>(u"fixture");
    f.matched = in.defaulted<qint64>(u"matched", 0);
    f.total = in.defaulted<qint64>(u"total", 0);
    // Worked out before "accuracy" is read so it can serve as its default: 3 of 4 gives 0.75, and
    // a total below 1 gives 0.
    const double fromCounts = f.total >= 1 ? static_cast<double>(f.matched) / static_cast<double>(f.total) : 0.0;
    f.accuracy = in.defaulted<double>(u"accuracy", fromCounts);
    f.fields = in.defaulted<QMap<QString, bool>>(u"fields", {});
    return f;
}

InstallEvalResult InstallEvalResult::failed(const QString& solutionID, const QString& runtime, const QString& reason,
                                            Date startedAt, double duration)
{
    // The fixtures stay empty and the overall accuracy 0, from the member defaults.
    InstallEvalResult r;
    r.solutionID = solutionID;
    r.runtime = runtime;
    r.status = Status::failed;
    r.failureReason = reason;
    r.startedAt = startedAt;
    r.duration = duration;
    return r;
}

int InstallEvalResult::accuracyPercent() const
{
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends here; `overallAccuracy <= 0` would let it through to the integer cast.
    if (!(overallAccuracy > 0))
        return 0;
    // 0.875 becomes 87.5 and rounds to 88; 1.2 is capped and gives 100. Values from 0.995 up show
    // as 100 without being perfect.
    return static_cast<int>(std::round(std::min(overallAccuracy, 1.0) * 100.0));
}

void InstallEvalResult::encode(JsonObjectWriter& out) const
{
    out.write(u"solutionID", solutionID);
    out.write(u"runtime", runtime);
    out.write(u"fixtures", fixtures);
    out.write(u"overallAccuracy", overallAccuracy);
    out.write(u"status", status);
    out.write(u"failureReason", failureReason);
    out.write(u"startedAt", startedAt);
    out.write(u"duration", duration);
}

InstallEvalResult InstallEvalResult::decode(const JsonObjectReader& in)
{
    InstallEvalResult r;
    r.solutionID = in.required<QString>(u"solutionID");
    r.runtime = in.defaulted<QString>(u"runtime", kDefaultRuntime.toString());
    r.fixtures = in.defaulted<QList<Fixture>>(u"fixtures", {});
    r.overallAccuracy = in.defaulted<double>(u"overallAccuracy", 0);
    r.status = in.defaulted<Status>(u"status", Status::completed);
    r.failureReason = in.optional<QString>(u"failureReason");
    if (auto started = in.optional<Date>(u"startedAt"))
        r.startedAt = *started;
    else if (const Clock* clock = in.context().clock)
        r.startedAt = clock->now();
    else
        r.startedAt = in.required<Date>(u"startedAt");
    r.duration = in.defaulted<double>(u"duration", 0);
    return r;
}

} // namespace quillmar
