/*
 * Picks the unit or precision from the unrounded count or amount, but from the already rounded
 * seconds of a duration, so only durations carry over into the next unit.
 */
#include "models/Usage/UsageFormat.h"

#include <cmath>
#include <limits>

namespace quillmar::UsageFormat {

QString tokens(qint64 count)
{
    if (count >= 1'000'000)
        return QString::asprintf("%.1fM", double(count) / 1'000'000.0);
    if (count >= 1'000)
        return QString::asprintf("%.1fk", double(count) / 1'000.0);
    return QString::number(count);
}

QString dollars(UsdAmount amount)
{
    const double value = amount.toDouble();
    // Zero and negative amounts take the two-place form, so 0 is "$0.00".
    if (value > 0 && value < 0.01)
        return QString::asprintf("$%.4f", value);
    return QString::asprintf("$%.2f", value);
}

QString duration(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0s");
    // Beyond the 64-bit range a whole number of seconds means nothing anyway.
    const double rounded = std::round(seconds);
    // Converting a double outside the 64-bit range is undefined, so such values are clamped first.
    const qint64 whole = rounded >= 9.2e18 ? std::numeric_limits<qint64>::max()
                         : rounded <= -9.2e18 ? std::numeric_limits<qint64>::min()
                                              : qint64(rounded);
    // Seconds are dropped from here on: 3725 gives "1h 2m". Negative values pass both tests and
    // stay in seconds, as in "-90s".
    if (whole >= 3600)
        return QString::number(whole / 3600) + u"h " + QString::number((whole % 3600) / 60) + u'm';
    if (whole >= 60)
        return QString::number(whole / 60) + u"m " + QString::number(whole % 60) + u's';
    return QString::number(whole) + u's';
}

} // namespace quillmar::UsageFormat
