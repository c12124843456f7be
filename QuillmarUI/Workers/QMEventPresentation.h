#pragma once
// How worker events, ages, countdowns, clocks and initials read. Pure functions of their
// arguments: callers pass the current time from their injected clock. Numbers are plain decimal
// digits without grouping; halves round away from zero.

#include "QuillmarUI/Tokens/QMColorToken.h"
#include "models/Foundation/Date.h"
#include "models/Workers/WorkerEventKind.h"

#include <QString>

#include <optional>

namespace quillmar::ui {

struct QMEventPresentation {
    QString title;
    QString symbol;
    // Absent: the caller's neutral colour.
    std::optional<QMColorToken> tint;

    // `now` only matters for `sessionUpdated` (its reset is worded as a countdown).
    [[nodiscard]] static QMEventPresentation of(const WorkerEventKind& kind, Date now);
};

namespace QMRelativeTime {
// "now" below 5 s (and for every future date), then "12s", "3m", "5h", "6d", and from seven days
// the date as "MMM d" in the default locale and the local time zone.
[[nodiscard]] QString elapsed(Date date, Date now);
// "soon" up to 60 s (and for a past target), then "≈3m", "≈5h", "≈2d".
[[nodiscard]] QString countdown(Date target, Date now);
// Minutes and seconds, the seconds raised to the next whole one: 0.2 → "0:01", 3725 → "62:05";
// "0:00" for zero, negative or NaN.
[[nodiscard]] QString clock(double seconds);
} // namespace QMRelativeTime

// Up to two upper-case initials, one per space-separated word (first user-perceived character
// of each); "•" when there is no word.
[[nodiscard]] QString initials(const QString& name);

namespace QMNumbers {
// Nearest integer, halves away from zero; NaN is 0 and the rest clamps to the 64-bit range.
[[nodiscard]] qint64 rounded(double value);
// Cut toward zero, with the same care.
[[nodiscard]] qint64 truncated(double value);
// a + b, held at the 64-bit limits instead of overflowing.
[[nodiscard]] qint64 saturatingAdd(qint64 a, qint64 b);
// One number through a printf format of the C library in the C locale ("%.2f", "%.0fK"): its
// rounding (ties to even where the value is exact), not Qt's.
[[nodiscard]] QString printf(const char* format, double value);
} // namespace QMNumbers

} // namespace quillmar::ui
