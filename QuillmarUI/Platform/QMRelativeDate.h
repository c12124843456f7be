#pragma once
// A date told relative to now by ICU's relative date formatter, in the user's locale and the
// local time zone, with wide unit names. The unit is the largest calendar component that
// separates the two dates (years, months, weeks, days, hours, minutes, then seconds), counted
// whole, as the platform's formatter does. Rows use the numeric form ("5 minutes ago",
// "in 2 hours", "1 day ago", and "just now" within the same second), headers the named one
// ("yesterday", "now", "last week"). Formatted
// when called: nothing refreshes by itself. Any thread.

#include "models/Foundation/Date.h"

#include <QLocale>
#include <QString>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::ui::QMRelativeDate {

enum class Presentation { numeric, named };

// `date` against `now`; an empty text for a date that is not finite.
[[nodiscard]] QString format(Date date, Date now, Presentation presentation, const QLocale& locale = QLocale());

// Against the clock's present.
[[nodiscard]] QString numeric(Date date, const Clock& clock, const QLocale& locale = QLocale());
[[nodiscard]] QString named(Date date, const Clock& clock, const QLocale& locale = QLocale());

} // namespace quillmar::ui::QMRelativeDate
