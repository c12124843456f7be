#pragma once
// Compact texts of the calendar and schedule views: a duration as the history of a case shows
// how long a run took.

#include <QString>

namespace quillmar::WorkCalendar {

// A duration in seconds, rounded to whole seconds (halves away from zero): "42s" up to 59
// (at least "1s"), then whole minutes rounded the same way up to "119m" (at least "1m"),
// then hours with the minutes left over ("2h", "2h 5m"). A duration that is not finite, or
// beyond what whole seconds can hold, reads in hours as the largest count; a negative one as "1s".
[[nodiscard]] QString durationText(double seconds);

} // namespace quillmar::WorkCalendar
