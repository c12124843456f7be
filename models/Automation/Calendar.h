#pragma once
// A Gregorian calendar in one time zone: what wall-clock dates and times mean for schedules.
// Weekdays are numbered 1 = Sunday … 7 = Saturday.
//
// Turning a wall-clock time into an instant follows two daylight-saving rules: a time that a
// change skips resolves to the next existing time (the instant the clocks jump, e.g. 03:00
// for a skipped 02:30), and a time that occurs twice resolves to its first occurrence (the
// second occurrence is never produced). Out-of-range components (an hour of 25, a weekday of 8,
// 30 February) give no instant.
//
// A plain value; every operation is pure and may be called from any thread.

#include "models/Foundation/Date.h"

#include <QDate>
#include <QList>
#include <QTimeZone>

#include <optional>

namespace quillmar {

class Calendar {
public:
    // The system's current time zone.
    Calendar();
    explicit Calendar(QTimeZone timeZone);

    [[nodiscard]] static Calendar current() { return Calendar(); }
    // The calendar of a stored time-zone identifier, or none when the identifier names no zone.
    [[nodiscard]] static std::optional<Calendar> forTimeZoneID(const QString& identifier);

    [[nodiscard]] const QTimeZone& timeZone() const { return m_timeZone; }

    struct Components {
        int year = 0;
        int month = 0;   // 1-12
        int day = 0;     // 1-31
        int hour = 0;
        int minute = 0;
        int second = 0;
        int weekday = 0; // 1 = Sunday … 7 = Saturday
        [[nodiscard]] QDate date() const { return QDate(year, month, day); }
        friend bool operator==(const Components&, const Components&) = default;
    };

    // The wall-clock components of an instant (fractions of a second dropped towards the past).
    [[nodiscard]] Components components(Date instant) const;
    [[nodiscard]] QDate localDate(Date instant) const { return components(instant).date(); }

    // The instant of a wall-clock date and time, under the two daylight-saving rules above.
    [[nodiscard]] std::optional<Date> date(const QDate& day, qint64 hour = 0, qint64 minute = 0, qint64 second = 0) const;
    [[nodiscard]] std::optional<Date> date(int year, int month, int day, qint64 hour = 0, qint64 minute = 0,
                                           qint64 second = 0) const;

    [[nodiscard]] std::optional<Date> startOfDay(Date instant) const;
    [[nodiscard]] std::optional<Date> startOfMonth(int year, int month) const;
    // 28-31; 0 for a month that does not exist.
    [[nodiscard]] static int daysInMonth(int year, int month);
    // 1 = Sunday … 7 = Saturday.
    [[nodiscard]] static int weekday(const QDate& day);
    // The month `months` after (or before) the given one, as year and month.
    [[nodiscard]] static std::pair<int, int> addingMonths(int year, int month, int months);

    enum class Direction { forward, backward };

    // The first instant strictly after `from` (forward) or the last strictly before it
    // (backward) whose wall-clock time is hour:minute:second and, when given, whose weekday
    // matches; none when the components are out of range.
    [[nodiscard]] std::optional<Date> nextMatching(Date from, qint64 hour, qint64 minute, qint64 second,
                                                   std::optional<qint64> weekday, Direction direction) const;

private:
    QTimeZone m_timeZone;
};

// A calendar for many conversions in a row on one thread: the zone's offset from UTC is looked up
// once for each stretch between two of its transitions, and kept. The same answers as the
// calendar's own; not to be shared between threads.
class CachedCalendar {
public:
    explicit CachedCalendar(Calendar calendar);

    [[nodiscard]] const Calendar& calendar() const { return m_calendar; }
    // `Calendar::localDate` and `Calendar::date`.
    [[nodiscard]] QDate localDate(Date instant);
    [[nodiscard]] std::optional<Date> date(const QDate& day, qint64 hour = 0, qint64 minute = 0, qint64 second = 0);

private:
    struct Stretch {
        qint64 from;  // milliseconds since the epoch, the first with `offset`
        qint64 until; // the first after it without
        qint64 offset;
    };
    qint64 offsetAtMilliseconds(qint64 ms);

    Calendar m_calendar;
    bool m_byStretch = false;
    QList<Stretch> m_stretches;
    qsizetype m_last = 0;
};

} // namespace quillmar
