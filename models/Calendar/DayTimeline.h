#pragma once
// One day's calendar entries laid out on a time axis: each kept entry an interval from its
// moment to its moment plus its length (open-ended without one), packed into lanes so that no
// two intervals of a lane overlap on screen, the span shown widened to whole hours of the
// calendar, and the busiest moment among the day's scheduled jobs. Built once; a plain value.
//
// Missed entries are dropped. A length that is not finite, is negative or is longer than a day
// is treated as no length (the entry is open-ended): lengths come from task records that can
// hold anything. Intervals shorter than the minimum span (the window's length / 96, at least
// 60 s) are packed as if they lasted that long, so that bars too narrow to tell apart take
// lanes of their own. Placing is one sort and one sweep, whatever the number of entries.

#include "models/Calendar/WorkCalendar.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar {

class DayTimeline {
public:
    using Interval = WorkCalendar::Range;
    // The expected run length of an entry in seconds, or none.
    using ExpectedDuration = std::function<std::optional<double>(const WorkCalendar::Entry&)>;

    static constexpr double kLongestDuration = 86400;
    static constexpr double kMinimumSpan = 60;
    static constexpr double kSpansPerWindow = 96;

    struct Placed {
        WorkCalendar::Entry entry;
        Date start;
        std::optional<Date> end;
        int lane = 0;

        // The entry's id (the task's upper-case id, "-", its moment in Unix seconds).
        [[nodiscard]] QString id() const { return entry.id(); }
        [[nodiscard]] bool isOpenEnded() const { return !end; }
        // Seconds from start to end; 0 when open-ended.
        [[nodiscard]] double duration() const { return end ? end->secondsSince(start) : 0.0; }
    };

    struct Peak {
        int count = 0;
        Date at;
        std::optional<QString> machine;
        // Whether any of the counted jobs still runs after `at`.
        bool isOverlap = false;
        friend bool operator==(const Peak&, const Peak&) = default;
    };

    // `machines` names the machine of a task by its id; tasks missing from it have none.
    // `expectedDuration` is called once per kept entry, in the order of `entries`, here only.
    DayTimeline(const QList<WorkCalendar::Entry>& entries, const ExpectedDuration& expectedDuration,
                const QHash<WorkTaskID, QString>& machines, const Calendar& calendar);

    // By start; entries of one moment in the order they were given.
    [[nodiscard]] const QList<Placed>& placed() const { return m_placed; }
    [[nodiscard]] int lanes() const { return m_lanes; }
    [[nodiscard]] const std::optional<Interval>& window() const { return m_window; }
    [[nodiscard]] const std::optional<Peak>& peak() const { return m_peak; }
    // "3 jobs run at once at 9:00 AM." or "2 jobs start at 9:00 AM on studio." (the time in the
    // locale's short style, in the calendar's zone); none without a peak.
    [[nodiscard]] std::optional<QString> peakDescription() const;

private:
    QList<Placed> m_placed;
    int m_lanes = 0;
    std::optional<Interval> m_window;
    std::optional<Peak> m_peak;
    Calendar m_calendar;
};

} // namespace quillmar
