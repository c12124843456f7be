/*
 * Checks the answers a work calendar gives once it is built: the entries and mark of a day,
 * lengths and costs, captions and lateness, and lookups by task ID, along with the short text for
 * a duration. A shared fixture holds the time at noon on 10 March 2025 in Berlin and supplies a
 * template that fires daily at 9:00. The tests combine it with runs and other tasks, build a
 * calendar and query it. Some entries are put together by hand, so that a question can be asked
 * about a precise state.
 */
#include "models/Calendar/WorkCalendar.h"

#include "CalendarFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = WorkCalendar::Kind;
using Entry = WorkCalendar::Entry;

TEST(WorkCalendar, CompactDurationRoundsIntoSecondsMinutesAndHours)
{
    // Minutes are rounded from the raw seconds, not from seconds already rounded: 89.9 / 60 is
    // 1.498 and gives 1m, where 90 / 60 would give 2m. Hours begin at 120 whole minutes, so 7140 s
    // stays 119m, while 7170 s is 119.5 minutes and rounds up to 2h. The last long case is 26 h 59
    // min 40 s, or 1619.67 minutes, which becomes 1620 and so 27h with no minutes part. Zero and
    // negative lengths read as 1s.
    const std::pair<double, const char*> cases[] = {
        {0, "1s"},        {0.4, "1s"},       {0.5, "1s"},      {1.5, "2s"},       {42, "42s"},
        {59.4, "59s"},    {59.5, "1m"},      {60, "1m"},       {89.9, "1m"},      {90, "2m"},
        {7 * 60, "7m"},   {3600, "60m"},     {7140, "119m"},   {7170, "2h"},      {119.5 * 60, "2h"},
        {120 * 60, "2h"}, {7500, "2h 5m"},   {-3, "1s"},       {26 * 3600 + 59 * 60 + 40, "27h"},
        {90000, "25h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(WorkCalendar::compactDuration(seconds), QString::fromUtf8(text)) << seconds;
    // Nothing a caller can give ends the program or reads as a short run.
    EXPECT_TRUE(WorkCalendar::compactDuration(std::numeric_limits<double>::infinity()).contains(u"h"));
    // NaN makes each ordered comparison false, so it has to come out as hours without any
    // threshold having matched.
    EXPECT_TRUE(WorkCalendar::compactDuration(std::numeric_limits<double>::quiet_NaN()).contains(u"h"));
}

// Members are initialised in the order they are declared, and that order matters: the zone is
// pinned first, then the calendar is made, and `now` and `daily` are computed with it.
class WorkCalendarQueries : public ::testing::Test {
protected:
    PinnedZone pinned{"Europe/Berlin"};
    Calendar berlin;
    Date now = wall(berlin, 2025, 3, 10, 12);
    // Last changed at noon on 9 March, so the 9:00 firing of that day is too early to count as
    // missed, and the one on the 10th is the first that can.
    WorkTask daily = [this] {
        WorkTask task = makeTask(WorkTaskStatus::queued, wall(berlin, 2025, 2, 1), wall(berlin, 2025, 3, 9, 12));
        task.schedule = recurring(ScheduleSpec::daily(9, 0));
        return task;
    }();
};

TEST_F(WorkCalendarQueries, ADaysEntriesAndMark)
{
    // The last change, not the creation, decides where a finished task goes: 7:00 on the 11th.
    const WorkTask done = makeTask(WorkTaskStatus::done, now, wall(berlin, 2025, 3, 11, 7));
    const WorkCalendar calendar({daily, done}, {}, {}, WorkCalendar::Range{wall(berlin, 2025, 3, 1), wall(berlin, 2025, 4, 1)},
                                berlin, now);
    const Date eleventh = wall(berlin, 2025, 3, 11);
    // Any moment of a day finds that day's entries, 23:59 as well as midnight. The three are the
    // finished task, the template's next firing as a placed entry, and the same firing again as a
    // projected one.
    EXPECT_EQ(calendar.entries(eleventh.addingSeconds(23 * 3600 + 59 * 60), berlin).size(), 3);
    EXPECT_EQ(calendar.entries(eleventh, berlin).size(), 3);
    EXPECT_TRUE(calendar.entries(wall(berlin, 2025, 5, 1), berlin).isEmpty());
    // The mark carries one kind for the whole day and the number of all its entries. Scheduled
    // outranks done here, and the finished task is still counted.
    EXPECT_EQ(calendar.dayMark(eleventh, berlin), (WorkCalendar::DayMark{Kind::scheduled, 3}));
    EXPECT_EQ(calendar.dayMark(wall(berlin, 2025, 5, 1), berlin), std::nullopt);
    // The 10th: its 09:00 passed after the last change with no run, and nothing else.
    EXPECT_EQ(calendar.dayMark(now, berlin), (WorkCalendar::DayMark{Kind::missed, 1}));

    const WorkTask failed = makeTask(WorkTaskStatus::failed, now, wall(berlin, 2025, 3, 10, 8));
    const WorkCalendar withFailure({daily, done, failed}, {}, {},
                                   WorkCalendar::Range{wall(berlin, 2025, 3, 1), wall(berlin, 2025, 4, 1)}, berlin, now);
    // The failed task joins the missed firing on the 10th. Failed outranks missed, and the count
    // rises to 2.
    EXPECT_EQ(withFailure.dayMark(now, berlin), (WorkCalendar::DayMark{Kind::failed, 2}));
}

TEST_F(WorkCalendarQueries, LengthsAndCostsOfEntries)
{
    // Made at its occurrence and last changed 95 seconds later; that span is the length expected
    // further down.
    const WorkTask run = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 9, 9), wall(berlin, 2025, 3, 9, 9),
                                 wall(berlin, 2025, 3, 9, 9, 1, 35));
    WorkTask withCost = run;
    // A copy needs its own ID, or it would be the same task as `run` to the calendar.
    withCost.id = WorkTaskID::random();
    withCost.costUSD = 0.25;
    const WorkTask queuedRun = makeRun(daily, WorkTaskStatus::queued, wall(berlin, 2025, 3, 11, 9), now);
    WorkTask cancelledWithCost = makeTask(WorkTaskStatus::cancelled, now.addingSeconds(-600), now);
    cancelledWithCost.costUSD = 0.5;
    // Left out of the calendar's tasks and has no runs, so there is nothing to base an estimate
    // on.
    const WorkTask lonely = makeTask(WorkTaskStatus::queued, now);
    const WorkCalendar calendar({daily, run, withCost, queuedRun, cancelledWithCost}, {}, {}, std::nullopt, berlin, now);

    // The two flags at the end are isProjected and isTriggered, in that order.
    const Entry doneEntry{run, u"S"_s, Kind::done, *run.occurrence, false, false};
    const Entry projected{daily, u"S"_s, Kind::scheduled, wall(berlin, 2025, 3, 12, 9), true, false};
    const Entry lonelyProjected{lonely, u"S"_s, Kind::scheduled, now, true, false};
    const Entry scheduledRun{queuedRun, u"S"_s, Kind::scheduled, *queuedRun.occurrence, false, false};
    const Entry cancelled{cancelledWithCost, u"S"_s, Kind::done, now, false, false};
    const Entry running{daily, u"S"_s, Kind::running, now, false, false};

    // An expectation is for work still to come, so a finished entry has none, even though its
    // template has runs to judge by.
    EXPECT_EQ(calendar.expectedDuration(doneEntry), std::nullopt);
    EXPECT_EQ(calendar.expectedDuration(lonelyProjected), std::nullopt);
    // The queued run borrows the length of its template's finished runs, both of 95 s.
    EXPECT_EQ(calendar.expectedDuration(scheduledRun), 95);
    EXPECT_EQ(calendar.expectedCost(projected), 0.25);
    EXPECT_EQ(calendar.expectedCost(doneEntry), std::nullopt);
    EXPECT_EQ(calendar.duration(doneEntry), 95);
    // With no length of its own, a projected entry falls back to the expected one.
    EXPECT_EQ(calendar.duration(projected), 95);
    // The task spans 600 s from creation to last change, but a cancelled task's span is not taken
    // as a working time.
    EXPECT_EQ(calendar.duration(cancelled), std::nullopt);
    EXPECT_EQ(calendar.duration(running), std::nullopt);
    // 0.25 from the finished run plus 0.5 from the cancelled task: money spent counts even when
    // the work was called off.
    EXPECT_DOUBLE_EQ(calendar.totalCost(), 0.75);
}

TEST_F(WorkCalendarQueries, CaptionsAndLateness)
{
    const Date firing = wall(berlin, 2025, 3, 9, 9);
    // Lateness is the gap between the firing and the creation of the run, so only the creation
    // time varies here.
    const auto late = [&](double seconds, bool triggered = false) {
        const WorkTask run = makeRun(daily, WorkTaskStatus::done, firing, firing.addingSeconds(seconds));
        return Entry{run, u"Nightly"_s, Kind::done, firing, false, triggered};
    };
    struct Case {
        const char* name;
        Entry entry;
        std::optional<QString> lateness;
        QString caption;
    };
    // Below 300 s a run counts as on time. Units are cut off, not rounded: 89 min 59 s gives 89m,
    // 95 minutes give 1h and 2879 minutes give 47h. Being triggered changes the caption but leaves
    // the lateness itself in place.
    const QList<Case> cases{
        {"299 s", late(299), std::nullopt, u"Nightly"_s},
        {"300 s", late(300), u"5m"_s, u"Nightly \u00b7 ran 5m late"_s},
        {"89 min", late(89 * 60 + 59), u"89m"_s, u"Nightly \u00b7 ran 89m late"_s},
        {"95 min", late(95 * 60), u"1h"_s, u"Nightly \u00b7 ran 1h late"_s},
        {"47 h", late(2879 * 60), u"47h"_s, u"Nightly \u00b7 ran 47h late"_s},
        {"3 days", late(3 * 86400), u"3d"_s, u"Nightly \u00b7 ran 3d late"_s},
        {"triggered wins", late(3 * 86400, true), u"3d"_s, u"Nightly \u00b7 triggered"_s},
        {"projected", Entry{daily, u"Nightly"_s, Kind::scheduled, firing, true, false}, std::nullopt,
         u"Nightly \u00b7 upcoming"_s},
        {"missed", Entry{daily, u"Nightly"_s, Kind::missed, firing, false, false}, std::nullopt,
         u"Nightly \u00b7 missed \u2014 this computer was asleep"_s},
        {"not a run", Entry{daily, u"Nightly"_s, Kind::done, firing, false, false}, std::nullopt, u"Nightly"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry.lateness(), c.lateness);
        EXPECT_EQ(c.entry.caption(), c.caption);
    }
}

TEST_F(WorkCalendarQueries, LookupsOfTasksRunsAndFirstEntries)
{
    const WorkTask yesterdays = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 9, 9), wall(berlin, 2025, 3, 9, 9));
    const WorkTask todays = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 10, 9), wall(berlin, 2025, 3, 10, 9));
    // The range starts at `now`, so the missed firings before noon lie outside it and the first
    // entry is a coming one.
    const WorkCalendar placedFirst({daily, todays, yesterdays}, {}, {},
                                   WorkCalendar::Range{now, wall(berlin, 2025, 4, 1)}, berlin, now);
    EXPECT_EQ(placedFirst.latestRun(daily.id).value().id, todays.id);
    // A run is not a template, so it has no runs of its own to look up.
    EXPECT_EQ(placedFirst.latestRun(todays.id), std::nullopt);
    EXPECT_EQ(placedFirst.task(daily.id).value().id, daily.id);
    EXPECT_EQ(placedFirst.task(WorkTaskID::random()), std::nullopt);
    const std::optional<Entry> first = placedFirst.firstEntry(daily.id);
    ASSERT_TRUE(first);
    // The placed and the projected entry share this moment; the placed one must come first.
    EXPECT_FALSE(first->isProjected);
    EXPECT_EQ(first->at, wall(berlin, 2025, 3, 11, 9));

    // Missed firings earlier in the range come first.
    const WorkCalendar missedFirst({daily}, {}, {}, WorkCalendar::Range{wall(berlin, 2025, 3, 1), wall(berlin, 2025, 4, 1)},
                                   berlin, now);
    // No run covers the 9:00 firing of the 10th this time. The range opens on 1 March, but firings
    // before the template's last change on the 9th don't count as missed.
    EXPECT_EQ(missedFirst.firstEntry(daily.id).value().kind, Kind::missed);
    EXPECT_EQ(missedFirst.firstEntry(daily.id).value().at, wall(berlin, 2025, 3, 10, 9));
    EXPECT_EQ(missedFirst.firstEntry(WorkTaskID::random()), std::nullopt);
}

} // namespace
} // namespace quillmar::calendar::tests
