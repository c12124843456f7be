/*
 * Turns observed launches and moves into rows of passed over total, and the rows into one
 * percentage. The build step filters both by the time window and adds a row only where something
 * was observed, so an absent row means no evidence rather than failure. Reconnections are tallied
 * beside the rows and stay out of the percentage, as does the average launch time. The text
 * helpers only format values that are already computed.
 */
#include "models/Runtime/RuntimeConfidence.h"

#include "models/Workers/Worker.h"

#include <cmath>
#include <limits>

namespace quillmar {

namespace {

constexpr qint64 kMaxInt64 = std::numeric_limits<qint64>::max();
constexpr qint64 kMinInt64 = std::numeric_limits<qint64>::min();

qint64 saturatingAdd(qint64 a, qint64 b)
{
    // Two 64-bit numbers overflow only when both have the same sign, so the sign of `b` alone
    // tells which end was passed.
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kMaxInt64 : kMinInt64;
    return sum;
}

// Rounded half away from zero; none when not finite or outside the 64-bit range.
std::optional<qint64> roundedToInteger(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it fits.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

QString oneDecimalSeconds(double seconds)
{
    return QString::asprintf("%.1f s", seconds);
}

// Both ends are inclusive; an observation dated after `now` is left out.
bool inWindow(Date at, Date start, Date now)
{
    return start <= at && at <= now;
}

bool isNamed(const ExecutionSummary& summary)
{
    return summary.statedRuntime.kind() != RuntimePreference::Kind::automatic;
}

// Gives none until one worker has a readable count, which keeps "no worker reports" distinct from
// zero. Counts of 2, none and 0 give a count of 2 over 2 workers.
std::optional<ReconnectionFact> tallyReconnections(const QList<Worker>& workers)
{
    std::optional<ReconnectionFact> fact;
    for (const Worker& worker : workers) {
        const std::optional<qint64> count = worker.reconnects();
        if (!count)
            continue;
        if (!fact)
            fact.emplace();
        fact->count = saturatingAdd(fact->count, *count);
        fact->workers += 1;
        const std::optional<Date> last = worker.lastReconnectAt();
        if (last && (!fact->lastAt || *last > *fact->lastAt))
            fact->lastAt = last;
    }
    return fact;
}

} // namespace

const QString RuntimeConfidence::notEnoughRunsText = QStringLiteral("Not enough real runs yet");
const QString RuntimeConfidence::basisText = QStringLiteral(
    "Confidence is based on real launches, reconnects, moves, and fallback behavior\u2014not synthetic tests.");
const QString RuntimeConfidence::noReconnectionRowText =
    QStringLiteral("There is no reconnection row: nothing on this phone records a worker resuming, so there is no "
                   "honest number to show.");
const QString RuntimeConfidence::reconnectionTallyText =
    QStringLiteral("Reconnections are counted, not scored: a worker that dropped and never came back leaves no record "
                   "anywhere this phone can see, so there is no denominator to put them over.");

void MoveObservation::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"targetHostName", targetHostName);
    out.write(u"succeeded", succeeded);
    out.write(u"at", at);
}

MoveObservation MoveObservation::decode(const JsonObjectReader& in)
{
    return MoveObservation{in.required<QString>(u"id"), in.required<QString>(u"targetHostName"),
                           in.required<bool>(u"succeeded"), in.required<Date>(u"at")};
}

QString ReconnectionFact::detail() const
{
    const QString who = workers == 1 ? QStringLiteral("one worker's whole life")
                                     : QString::number(workers) + QStringLiteral(" workers' whole lives");
    return QStringLiteral("Counted across ") + who
           + QStringLiteral(", not just this window. Nothing records a worker that dropped and ")
           + QStringLiteral("never came back, so this is a tally rather than a ratio, and it isn't in the figure above.");
}

QString ConfidenceComponent::ratioText() const
{
    return QString::number(passed) + u'/' + QString::number(total);
}

RuntimeConfidence RuntimeConfidence::build(const QList<LaunchObservation>& launches,
                                           const QList<MoveObservation>& moves, const QList<Worker>& workers,
                                           Date now, double window)
{
    RuntimeConfidence result;
    const Date start = now.addingSeconds(-window);

    qint64 windowed = 0;
    qint64 named = 0;
    qint64 honoured = 0;
    double latencySum = 0.0;
    for (const LaunchObservation& launch : launches) {
        if (!inWindow(launch.at, start, now))
            continue;
        ++windowed;
        // Only a launch that named a runtime can pass or fail; an automatic one has no stated
        // choice to honour.
        if (isNamed(launch.summary)) {
            ++named;
            if (launch.summary.honoured())
                ++honoured;
        }
        // Automatic launches are timed too, so the sample count can differ from the row's total.
        if (launch.summary.launchLatency) {
            latencySum += *launch.summary.launchLatency;
            ++result.launchSamples;
        }
    }
    // With 5 launches in the window, 3 of them named and 2 of those honoured, the row reads 2/3
    // and the caveat mentions the other 2. If none was named, there is no row and so no caveat,
    // but the automatic count is still kept.
    result.automaticPlacements = windowed - named;
    if (named > 0) {
        std::optional<QString> caveat;
        if (result.automaticPlacements >= 1)
            caveat = QString::number(result.automaticPlacements)
                     + QStringLiteral(" more ran without naming a runtime, so they prove nothing either way.");
        result.components.append(ConfidenceComponent{QStringLiteral("launches"), QStringLiteral("Successful launches"),
                                                     honoured, named, caveat});
    }
    if (result.launchSamples > 0)
        result.averageLaunch = latencySum / static_cast<double>(result.launchSamples);

    result.reconnections = tallyReconnections(workers);

    qint64 movesSeen = 0;
    qint64 movesSucceeded = 0;
    for (const MoveObservation& move : moves) {
        if (!inWindow(move.at, start, now))
            continue;
        ++movesSeen;
        if (move.succeeded)
            ++movesSucceeded;
    }
    if (movesSeen > 0)
        result.components.append(ConfidenceComponent{QStringLiteral("moves"), QStringLiteral("Successful moves"),
                                                     movesSucceeded, movesSeen,
                                                     QStringLiteral("Counted from moves this phone watched finish.")});
    return result;
}

// Pools the observations instead of averaging the rows, so a row weighs as much as its total: 3/4
// launches and 1/1 moves give 4/5, which is 80, not the 88 that the mean of 75 and 100 would round
// to.
std::optional<qint64> RuntimeConfidence::percent() const
{
    qint64 total = 0;
    qint64 passed = 0;
    for (const ConfidenceComponent& component : components) {
        total = saturatingAdd(total, component.total);
        passed = saturatingAdd(passed, component.passed);
    }
    if (total < 1)
        return std::nullopt;
    const double figure = static_cast<double>(passed) / static_cast<double>(total) * 100.0;
    if (const auto rounded = roundedToInteger(figure))
        return rounded;
    // Reached only when hand-made rows push the figure past 64 bits, such as a huge `passed` over
    // a total of 1; the sign picks the limit.
    return figure > 0 ? kMaxInt64 : kMinInt64;
}

QString RuntimeConfidence::durationText(double seconds)
{
    // The test uses the unrounded value, so 59.96 prints as "60.0 s" rather than "1 min".
    if (seconds < 60)
        return oneDecimalSeconds(seconds);
    // Rounding comes before the split into minutes, so the seconds part cannot show 60: 119.6
    // becomes 120 and prints "2 min". NaN also arrives here, since it fails the comparison above,
    // and then falls back to the decimal form.
    const std::optional<qint64> whole = roundedToInteger(seconds);
    if (!whole)
        return oneDecimalSeconds(seconds);
    const qint64 minutes = *whole / 60;
    const qint64 rest = *whole - 60 * minutes;
    if (rest != 0)
        return QString::number(minutes) + QStringLiteral(" min ") + QString::number(rest) + QStringLiteral(" s");
    return QString::number(minutes) + QStringLiteral(" min");
}

// Tests only that a fact exists; a count of zero still picks the tally text.
QString RuntimeConfidence::reconnectionNote(const std::optional<ReconnectionFact>& fact)
{
    return fact ? reconnectionTallyText : noReconnectionRowText;
}

} // namespace quillmar
