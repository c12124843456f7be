#pragma once
// How the views speak about when a task runs: one short phrase for a task's schedule, its
// next run, and the caveat that this computer keeps the clock of every schedule. Pure
// functions; they read the system's current date, time zone and locale at the moment of the
// call (the locale as `QLocale()`), and none fails.

#include "models/Automation/Calendar.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/TaskSchedule.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::TaskScheduleDisplay {

inline constexpr QStringView kAwakeNote = u"runs when this computer is awake";
inline constexpr QStringView kClockExplanation =
    u"This computer keeps the clock for this. Quillmar can't wake it: if it's asleep when the time comes, the task "
    u"waits and runs once it's awake again. No cloud timer fires anything on your behalf yet \u2014 where the work "
    u"itself runs is a separate choice.";
// Between a phrase and the note: a space, a middle dot and a space.
inline constexpr QStringView kSeparator = u" \u00b7 ";

// The phrase of a whole schedule: its recurrence's when it has one, else its one-off date's;
// none without either.
[[nodiscard]] std::optional<QString> summary(const TaskSchedule& schedule, const Clock& clock = SystemClock::shared());
// "Every day 9:00 AM", "Every Monday 9:00 AM CET", "Monthly on the last Friday 5:00 PM", "Every 1 hour, 30 minutes".
[[nodiscard]] QString recurrencePhrase(const ScheduleSpec& recurrence, const std::optional<QString>& timeZoneID);
// "Today 3:30 PM", "Tomorrow …", "Yesterday …" (days of the current zone, today by `clock`),
// else the abbreviated date with the short time.
[[nodiscard]] QString datePhrase(Date date, const Clock& clock = SystemClock::shared());
// At least one minute, in hours and minutes with their full unit names; zero units left out.
[[nodiscard]] QString intervalPhrase(qint64 seconds);
// The wall-clock time of hour (limited to 0…23) and minute (0…59) today, in the locale's short form.
[[nodiscard]] QString timePhrase(qint64 hour, qint64 minute);
// The full stand-alone name of weekday 1 (Sunday) … 7 (Saturday); "day N" for any other number.
[[nodiscard]] QString weekdayName(qint64 weekday);
// Empty for no zone, the current zone or an identifier that names no zone; else a space and
// the zone's short generic name (or the identifier when it has none).
[[nodiscard]] QString timeZoneSuffix(const std::optional<QString>& timeZoneID);
// `text`, the separator and the awake note.
[[nodiscard]] QString withAwakeNote(const QString& text);
// The schedule's next run after `moment`: a one-off's `at` unchanged (even when past), none for
// an interval, else the recurrence's next firing in the schedule's zone when it names one, in
// `calendar` otherwise (the current calendar unless told).
[[nodiscard]] std::optional<Date> nextRun(const TaskSchedule& schedule, Date moment,
                                          const Calendar& calendar = Calendar::current());
// The calendar a schedule's firings are read in: its own zone when the identifier names one,
// else `calendar`.
[[nodiscard]] Calendar firingCalendar(const std::optional<QString>& timeZoneID, const Calendar& calendar);

} // namespace quillmar::TaskScheduleDisplay
