/*
 * Checks the text shown for a task schedule and the moment of its next run, with time zone, locale
 * and current time all fixed so that the expected strings can be exact. The wording tests build
 * tables of schedules and pass them to one helper, which compares the summary of each row with its
 * expected text. The zone is pinned before a calendar or clock is made, because the words for
 * nearby days and the zone suffix depend on it. Next runs are computed separately, from a given
 * moment and a given calendar.
 */
#include "models/Calendar/TaskScheduleDisplay.h"

#include "CalendarFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
namespace Display = TaskScheduleDisplay;

struct Wording {
    const char* name;
    TaskSchedule schedule;
    std::optional<QString> expected;
};

// Leaves the recurrence unset, so the wording and the next run can come only from the one moment
// in `at`.
TaskSchedule oneOff(Date at)
{
    TaskSchedule schedule;
    schedule.at = at;
    return schedule;
}

void expectWording(const QList<Wording>& cases, const Clock& clock)
{
    for (const Wording& c : cases) {
        SCOPED_TRACE(c.name);
        // The optionals are compared whole: std::nullopt stands for no wording at all, which is
        // not the same as an empty string.
        EXPECT_EQ(Display::summary(c.schedule, clock), c.expected);
    }
}

TEST(TaskScheduleDisplay, WordsEachScheduleAsTheEdgeListSays)
{
    const PinnedZone pinned("Europe/Berlin");
    const Calendar berlin;
    // Noon on a Monday. The rows for today, tomorrow and yesterday are counted from this moment.
    const ManualClock clock(wall(berlin, 2025, 3, 10, 12));
    TaskSchedule both = recurring(ScheduleSpec::daily(9, 0));
    both.at = wall(berlin, 2025, 3, 20, 15, 30);
    // Weekdays count from Sunday as 1, so 2 is Monday and 6 is Friday; 0 and 8 have no name and
    // appear as numbers. Values out of range still give text: hour 25 minute 70 is held to 23:59,
    // ordinal 0 reads as 1st and -3 as last. An interval of 30 s reads as a whole minute. The zone
    // is added for New York, but not for Berlin, the current one, nor for an unknown ID. The dated
    // form has a narrow no-break space before PM, written as an escape to keep it visible.
    const QList<Wording> cases{
        {"neither at nor recurrence", TaskSchedule{}, std::nullopt},
        {"both at and daily: the recurrence only", both, u"Every day 9:00 AM"_s},
        {"today", oneOff(wall(berlin, 2025, 3, 10, 15, 30)), u"Today 3:30 PM"_s},
        {"tomorrow", oneOff(wall(berlin, 2025, 3, 11, 15, 30)), u"Tomorrow 3:30 PM"_s},
        {"yesterday", oneOff(wall(berlin, 2025, 3, 9, 8, 5)), u"Yesterday 8:05 AM"_s},
        {"the day after tomorrow", oneOff(wall(berlin, 2025, 3, 12, 15, 30)), u"Mar 12, 2025, 3:30\u202fPM"_s},
        {"30 s", recurring(ScheduleSpec::interval(30)), u"Every 1 minute"_s},
        {"5400 s", recurring(ScheduleSpec::interval(5400)), u"Every 1 hour, 30 minutes"_s},
        {"7200 s", recurring(ScheduleSpec::interval(7200)), u"Every 2 hours"_s},
        {"daily in the current zone", recurring(ScheduleSpec::daily(9, 0), u"Europe/Berlin"_s), u"Every day 9:00 AM"_s},
        {"daily in another zone", recurring(ScheduleSpec::daily(9, 0), u"America/New_York"_s), u"Every day 9:00 AM ET"_s},
        {"daily in a zone that is none", recurring(ScheduleSpec::daily(9, 0), u"Mars/Olympus"_s), u"Every day 9:00 AM"_s},
        {"weekly 2", recurring(ScheduleSpec::weekly(2, 9, 0)), u"Every Monday 9:00 AM"_s},
        {"weekly 0", recurring(ScheduleSpec::weekly(0, 9, 0)), u"Every day 0 9:00 AM"_s},
        {"weekly 8", recurring(ScheduleSpec::weekly(8, 9, 0)), u"Every day 8 9:00 AM"_s},
        {"monthly 1", recurring(ScheduleSpec::monthly(1, 9, 0)), u"Monthly on the 1st 9:00 AM"_s},
        {"monthly 2", recurring(ScheduleSpec::monthly(2, 9, 0)), u"Monthly on the 2nd 9:00 AM"_s},
        {"monthly 3", recurring(ScheduleSpec::monthly(3, 9, 0)), u"Monthly on the 3rd 9:00 AM"_s},
        {"monthly 11", recurring(ScheduleSpec::monthly(11, 9, 0)), u"Monthly on the 11th 9:00 AM"_s},
        {"monthly 21", recurring(ScheduleSpec::monthly(21, 9, 0)), u"Monthly on the 21st 9:00 AM"_s},
        {"monthly 22", recurring(ScheduleSpec::monthly(22, 9, 0)), u"Monthly on the 22nd 9:00 AM"_s},
        {"ordinal -1", recurring(ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0)), u"Monthly on the last Friday 5:00 PM"_s},
        {"ordinal -3", recurring(ScheduleSpec::monthlyOrdinal(-3, 6, 17, 0)), u"Monthly on the last Friday 5:00 PM"_s},
        {"ordinal 2", recurring(ScheduleSpec::monthlyOrdinal(2, 3, 17, 0)), u"Monthly on the second Tuesday 5:00 PM"_s},
        {"ordinal 5", recurring(ScheduleSpec::monthlyOrdinal(5, 6, 17, 0)), u"Monthly on the 5th Friday 5:00 PM"_s},
        {"ordinal 0", recurring(ScheduleSpec::monthlyOrdinal(0, 6, 17, 0)), u"Monthly on the 1st Friday 5:00 PM"_s},
        {"hour 25 minute 70", recurring(ScheduleSpec::daily(25, 70)), u"Every day 11:59 PM"_s},
    };
    expectWording(cases, clock);
}

TEST(TaskScheduleDisplay, WordsInTheUsersLocale)
{
    // Times, weekdays, durations and zone names follow the German locale, while fixed words such
    // as Today and Every stay English.
    const PinnedZone pinned("Europe/Berlin", "de_DE");
    const Calendar berlin;
    const ManualClock clock(wall(berlin, 2025, 3, 10, 12));
    const QList<Wording> cases{
        {"today", oneOff(wall(berlin, 2025, 3, 10, 15, 30)), u"Today 15:30"_s},
        {"5400 s", recurring(ScheduleSpec::interval(5400)), u"Every 1 Stunde, 30 Minuten"_s},
        {"weekly 2", recurring(ScheduleSpec::weekly(2, 9, 0)), u"Every Montag 09:00"_s},
        {"another zone", recurring(ScheduleSpec::daily(9, 0), u"America/New_York"_s), u"Every day 09:00 New York (Ortszeit)"_s},
    };
    expectWording(cases, clock);
}

TEST(TaskScheduleDisplay, TheNoteAndItsExplanationSpeakOfThisComputer)
{
    EXPECT_EQ(Display::withAwakeNote(u"Every day 9:00"_s), u"Every day 9:00 \u00b7 runs when this computer is awake"_s);
    // Only the opening is compared, so the rest of the explanation can be reworded without
    // touching this test.
    EXPECT_TRUE(Display::kClockExplanation.startsWith(u"This computer keeps the clock for this. Quillmar can't wake it: "));
}

TEST(TaskScheduleDisplay, TheNextRunIsTheRecurrencesNextFiringInItsZone)
{
    const PinnedZone pinned("Europe/Berlin");
    const Calendar berlin;
    const Calendar newYork = *Calendar::forTimeZoneID(u"America/New_York"_s);
    const Date now = wall(berlin, 2025, 3, 10, 12);
    TaskSchedule both = recurring(ScheduleSpec::daily(9, 0));
    both.at = wall(berlin, 2025, 3, 20, 15, 30);
    struct Case {
        const char* name;
        TaskSchedule schedule;
        std::optional<Date> expected;
    };
    // At noon in Berlin the daily 9:00 has passed, so the next one is on the 11th. In New York it
    // is 7:00 at that moment, so its 9:00 still falls on the 10th, at 14:00 in Berlin.
    const Case cases[] = {
        {"nothing", TaskSchedule{}, std::nullopt},
        {"a past one-off keeps its at", oneOff(wall(berlin, 2025, 3, 1, 8)), wall(berlin, 2025, 3, 1, 8)},
        {"an interval has none", recurring(ScheduleSpec::interval(600)), std::nullopt},
        {"daily", recurring(ScheduleSpec::daily(9, 0)), wall(berlin, 2025, 3, 11, 9)},
        {"at and daily: the recurrence", both, wall(berlin, 2025, 3, 11, 9)},
        {"in its own zone", recurring(ScheduleSpec::daily(9, 0), u"America/New_York"_s), wall(newYork, 2025, 3, 10, 9)},
        {"a zone that is none reads in the calendar's", recurring(ScheduleSpec::daily(9, 0), u"Mars/Olympus"_s),
         wall(berlin, 2025, 3, 11, 9)},
        {"across the spring change the wall time stays", recurring(ScheduleSpec::daily(9, 0)), wall(berlin, 2025, 3, 30, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name of the case picks its starting moment, so renaming that row would start it from
        // `now` and break its expected date. From noon on 29 March the next 9:00 is 20 hours away,
        // not 21, because the clocks go forward that night.
        const Date from = QByteArrayView(c.name).startsWith("across") ? wall(berlin, 2025, 3, 29, 12) : now;
        EXPECT_EQ(Display::nextRun(c.schedule, from, berlin), c.expected);
    }
}

} // namespace
} // namespace quillmar::calendar::tests
