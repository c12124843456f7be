#pragma once
// Spoken schedules both ways: a plain-language time phrase ("every day at 7", "tomorrow",
// "in 20 minutes", "every monday at 9am") read into a task schedule, and a task schedule
// written as a short English phrase ("Every day at 7:00 AM").
//
// Reading is deterministic and local: a fixed vocabulary matched as plain substrings of the
// lower-cased text (so "each" is found in "reach" and "mon" in "month"), a few regular
// expressions, calendar arithmetic in the given calendar, and the date detector as the last
// resort. Nothing reads the clock: callers pass `now` and the calendar (and the locale whose
// day/month order the date detector follows). Every function answers none or false when it
// cannot read the text; none of them fails.
//
// Weekdays are numbered 1 = Sunday … 7 = Saturday.

#include "models/Automation/Calendar.h"
#include "models/Automation/ScheduleSpec.h"
#include "models/Sessions/TaskSchedule.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace quillmar::ScheduleSpeech {

struct ClockTime {
    int hour = 0;
    int minute = 0;
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// The schedule a phrase describes: a recurrence (no `at`) or one moment (no recurrence),
// always with the calendar's time-zone identifier; none when no time is understood.
[[nodiscard]] std::optional<TaskSchedule> parse(const QString& text, Date now, const Calendar& calendar,
                                                const QLocale& locale = QLocale());

// Whether a text looks like it names a time at all (cheaper than `parse`).
[[nodiscard]] bool looksLikeSchedule(const QString& text);

// The steps of `parse`, on the lower-cased, trimmed text unless said otherwise.
[[nodiscard]] std::optional<ScheduleSpec> recurrence(const QString& text);
[[nodiscard]] bool mentionsRecurrence(const QString& text);
[[nodiscard]] std::optional<ClockTime> timeOfDay(const QString& text);
[[nodiscard]] std::optional<int> weekday(const QString& text);
[[nodiscard]] bool mentionsPluralWeekday(const QString& text);
// "every" and a count of hours or minutes, in seconds; none when the count is below 1 or
// the seconds do not fit a signed 64-bit integer.
[[nodiscard]] std::optional<qint64> intervalSeconds(const QString& text);
[[nodiscard]] std::optional<Date> spokenDate(const QString& text, Date now, const Calendar& calendar);
// On the caller's own text: the first date the detector finds strictly after now.
[[nodiscard]] std::optional<Date> detectedDate(const QString& text, Date now, const Calendar& calendar,
                                               const QLocale& locale);
// A month abbreviation anywhere (also inside a word) or a numeric date such as "12/3".
[[nodiscard]] bool mentionsCalendarDate(const QString& text);

// The schedule as a short English phrase with the locale's weekday names and clock times;
// the empty text for a schedule with neither a recurrence nor a time. A moment is written
// in the calendar's time zone.
[[nodiscard]] QString phrase(const TaskSchedule& schedule, const Calendar& calendar,
                             const QLocale& locale = QLocale());
// A clock time in the locale's short form ("7:00 AM" in US English); an hour or minute out
// of range writes midnight.
[[nodiscard]] QString timeText(qint64 hour, qint64 minute, const QLocale& locale = QLocale());
// The locale's stand-alone weekday name; below 1 the first (Sunday), above 7 the last.
[[nodiscard]] QString weekdayName(qint64 weekday, const QLocale& locale = QLocale());

} // namespace quillmar::ScheduleSpeech
