/*
 * Turns a number of seconds into a short text, choosing the unit only after rounding, so that 59.5
 * reads as "1m" and never as "60s".
 */
#include "models/Foundation/WorkCalendar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::WorkCalendar {

namespace {

// Halves away from zero; a value no 64-bit count holds (or NaN) is clamped.
qint64 roundedCount(double value)
{
    const double rounded = std::round(value);
    // Written as a negation so that NaN, which fails every comparison, is caught here. The bound
    // lies just below 2^63, so the cast further down stays in range.
    if (!(rounded < 9.2e18))
        return std::numeric_limits<qint64>::max();
    if (!(rounded > -9.2e18))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

} // namespace

QString durationText(double seconds)
{
    const double given = std::isnan(seconds) ? std::numeric_limits<double>::infinity() : seconds;
    const qint64 wholeSeconds = roundedCount(given);
    if (wholeSeconds <= 59)
        return QString::number(std::max<qint64>(wholeSeconds, 1)) + u's';
    // Rounded from the given seconds, not from the whole ones: 89.6 is 1.49 minutes and gives
    // "1m", where 90 would give "2m". 7170 is 119.5 minutes and goes on to "2h".
    const qint64 minutes = roundedCount(given / 60.0);
    if (minutes <= 119)
        return QString::number(std::max<qint64>(minutes, 1)) + u'm';
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + u'h';
    return QString::number(hours) + QStringLiteral("h ") + QString::number(rest) + u'm';
}

} // namespace quillmar::WorkCalendar
