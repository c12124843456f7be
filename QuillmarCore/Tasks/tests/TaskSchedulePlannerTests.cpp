/*
 * Checks which schedules fall due at a given moment and when the next wake should come. The tests
 * build tasks with scheduled and, for past firings, runOf, then pass them through planOf, which
 * derives the last occurrences from the same list before planning. Expected instants are written
 * in UTC, while the calendar handed in or the task's own zone decides which wall-clock time a rule
 * means.
 */
#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace quillmar::tasks::tests {
namespace {

using Due = TaskSchedulePlanner::Due;

Date utc(const char* text)
{
    return *dates::parseIso8601(QString::fromLatin1(text));
}

Calendar zone(const char* id)
{
    return *Calendar::forTimeZoneID(QString::fromLatin1(id));
}

// One value fills both createdAt and updatedAt. For a recurrence without runs that time is the
// anchor, so it decides which firings count as missed.
WorkTask scheduled(std::optional<Date> at, std::optional<ScheduleSpec> recurrence, Date updatedAt,
                   WorkTaskStatus status = WorkTaskStatus::draft, std::optional<QString> timeZoneID = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = WorkSessionID::random();
    task.status = status;
    task.schedule = TaskSchedule{at, std::move(recurrence), std::move(timeZoneID)};
    task.createdAt = updatedAt;
    task.updatedAt = updatedAt;
    return task;
}

// A cancelled run still counts as a firing that took place: its occurrence keeps that instant from
// coming due again.
WorkTask runOf(const WorkTask& recurring, std::optional<Date> occurrence)
{
    WorkTask run;
    run.id = WorkTaskID::random();
    run.sessionID = recurring.sessionID;
    run.runOf = recurring.id;
    run.occurrence = occurrence;
    run.status = WorkTaskStatus::cancelled;
    return run;
}

TaskSchedulePlanner::Plan planOf(const QList<WorkTask>& tasks, Date now, const Calendar& calendar = zone("UTC"))
{
    return TaskSchedulePlanner::plan(tasks, TaskSchedulePlanner::lastOccurrences(tasks), now, calendar);
}

TEST(TaskSchedulePlanner, LastOccurrencesKeepTheNewestRun)
{
    const WorkTask recurring = scheduled(std::nullopt, ScheduleSpec::daily(9, 0), utc("2026-01-01T00:00:00Z"));
    // The newest run stands in the middle, so keeping simply the first or the last one read would
    // fail. The run without an occurrence must add nothing.
    const QList<WorkTask> tasks = {runOf(recurring, utc("2026-01-02T09:00:00Z")),
                                   runOf(recurring, utc("2026-01-04T09:00:00Z")),
                                   runOf(recurring, utc("2026-01-03T09:00:00Z")), runOf(recurring, std::nullopt),
                                   recurring};
    EXPECT_EQ(TaskSchedulePlanner::lastOccurrences(tasks),
              (QHash<WorkTaskID, Date>{{recurring.id, utc("2026-01-04T09:00:00Z")}}));
}

TEST(TaskSchedulePlanner, OneOffTimes)
{
    const Date now = utc("2026-03-01T12:00:00Z");
    const WorkTask dueNow = scheduled(now, std::nullopt, now);
    const WorkTask later = scheduled(now.addingSeconds(1), std::nullopt, now);
    const auto plan = planOf({dueNow, later}, now);
    // A time equal to now is already due, and one second later is only a wake time. The last field
    // of Due is false for a one-off and true for a recurrence.
    EXPECT_EQ(plan.due, QList<Due>{(Due{dueNow.id, dueNow.sessionID, now, false})});
    EXPECT_EQ(plan.nextWake, now.addingSeconds(1));

    // Only drafts take part: no due entry and no wake time for any other status.
    for (const WorkTaskStatus status : {WorkTaskStatus::planning, WorkTaskStatus::queued, WorkTaskStatus::running,
                                        WorkTaskStatus::waiting, WorkTaskStatus::done, WorkTaskStatus::cancelled}) {
        // One time past and one ahead, so that a stray due entry and a stray wake time would both
        // show.
        const auto other = planOf({scheduled(now.addingSeconds(-60), std::nullopt, now, status),
                                   scheduled(now.addingSeconds(60), std::nullopt, now, status)},
                                  now);
        EXPECT_TRUE(other.due.isEmpty());
        EXPECT_FALSE(other.nextWake);
    }
    // A run's own one-off time is never planned, and neither is a schedule with only a zone.
    WorkTask run = scheduled(now, std::nullopt, now);
    run.runOf = WorkTaskID::random();
    const WorkTask zoneOnly = scheduled(std::nullopt, std::nullopt, now, WorkTaskStatus::draft, QStringLiteral("UTC"));
    EXPECT_EQ(planOf({run, zoneOnly}, now), TaskSchedulePlanner::Plan());
}

TEST(TaskSchedulePlanner, RecurringTasks)
{
    const Date now = utc("2026-03-10T10:00:00Z");
    // Last run three days ago: one entry for today's 09:00, then tomorrow's.
    const WorkTask daily = scheduled(std::nullopt, ScheduleSpec::daily(9, 0), utc("2026-01-01T00:00:00Z"),
                                     WorkTaskStatus::done);
    const auto plan = planOf({daily, runOf(daily, utc("2026-03-07T09:00:00Z"))}, now);
    // The firings of 8, 9 and 10 March were all missed; only the latest is reported, so a long
    // pause does not end in a burst of runs. The template's done status does not stop it.
    EXPECT_EQ(plan.due, QList<Due>{(Due{daily.id, daily.sessionID, utc("2026-03-10T09:00:00Z"), true})});
    EXPECT_EQ(plan.nextWake, utc("2026-03-11T09:00:00Z"));

    // Without runs the last edit anchors an interval.
    const WorkTask hourly = scheduled(std::nullopt, ScheduleSpec::interval(3600), now.addingSeconds(-150 * 60));
    // Edited at 07:30, the task fires at 08:30 and 09:30; at 10:00 the latest of these, 7200
    // seconds after the edit, is due.
    EXPECT_EQ(planOf({hourly}, now).due, QList<Due>{(Due{hourly.id, hourly.sessionID,
                                                         hourly.updatedAt.addingSeconds(7200), true})});
    const WorkTask fresh = scheduled(std::nullopt, ScheduleSpec::interval(3600), now.addingSeconds(-30 * 60));
    const auto quiet = planOf({fresh}, now);
    EXPECT_TRUE(quiet.due.isEmpty());
    EXPECT_EQ(quiet.nextWake, now.addingSeconds(3600));

    // A cancelled template never fires; an `at` beside a recurrence plays no part.
    const WorkTask cancelled = scheduled(std::nullopt, ScheduleSpec::daily(9, 0), utc("2026-01-01T00:00:00Z"),
                                         WorkTaskStatus::cancelled);
    EXPECT_EQ(planOf({cancelled}, now), TaskSchedulePlanner::Plan());
    const WorkTask both = scheduled(now.addingSeconds(-5), ScheduleSpec::daily(9, 0), utc("2026-03-10T08:00:00Z"),
                                    WorkTaskStatus::running);
    // The ignored one-off time is 09:59:55, yet the entry names 09:00, the daily firing after the
    // edit at 08:00. A running template is planned too.
    EXPECT_EQ(planOf({both}, now).due, QList<Due>{(Due{both.id, both.sessionID, utc("2026-03-10T09:00:00Z"), true})});

    // Two due in one pass keep the input order; the wake time is the earlier next firing.
    const WorkTask eight = scheduled(std::nullopt, ScheduleSpec::daily(8, 0), utc("2026-03-09T12:00:00Z"));
    const auto two = planOf({daily, eight}, now);
    ASSERT_EQ(two.due.size(), 2);
    EXPECT_EQ(two.due[0].taskID, daily.id);
    EXPECT_EQ(two.due[1].taskID, eight.id);
    EXPECT_EQ(two.nextWake, utc("2026-03-11T08:00:00Z"));
}

TEST(TaskSchedulePlanner, TimeZones)
{
    const Date now = utc("2026-03-10T10:00:00Z");
    const Calendar berlin = zone("Europe/Berlin");
    // Tokyo's 09:00 is 00:00 UTC, whatever the given calendar says.
    const WorkTask tokyo = scheduled(std::nullopt, ScheduleSpec::daily(9, 0), utc("2026-03-09T12:00:00Z"),
                                     WorkTaskStatus::draft, QStringLiteral("Asia/Tokyo"));
    // On an empty list value(0) gives a default Due, so a missing entry fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(planOf({tokyo}, now, berlin).due.value(0).occurrence, utc("2026-03-10T00:00:00Z"));
    // An unknown zone reads in the given calendar (Berlin's 09:00 is 08:00 UTC), not in UTC.
    const WorkTask unknown = scheduled(std::nullopt, ScheduleSpec::daily(9, 0), utc("2026-03-09T12:00:00Z"),
                                       WorkTaskStatus::draft, QStringLiteral("Mars/Olympus_Mons"));
    EXPECT_EQ(planOf({unknown}, now, berlin).due.value(0).occurrence, utc("2026-03-10T08:00:00Z"));
}

TEST(TaskSchedulePlanner, DaylightSavingChanges)
{
    const Calendar newYork = zone("America/New_York");
    // 02:30 does not exist on 8 March 2026: it fires once, at 03:00 EDT.
    const WorkTask skipped = scheduled(std::nullopt, ScheduleSpec::daily(2, 30), utc("2026-03-07T12:00:00Z"));
    // The clock jumps from 02:00 EST to 03:00 EDT at 07:00 UTC, ten minutes before this moment.
    // The next day 02:30 exists again and, in EDT, is 06:30 UTC.
    auto plan = planOf({skipped}, utc("2026-03-08T07:10:00Z"), newYork);
    EXPECT_EQ(plan.due.value(0).occurrence, utc("2026-03-08T07:00:00Z"));
    EXPECT_EQ(plan.nextWake, utc("2026-03-09T06:30:00Z"));
    plan = planOf({skipped, runOf(skipped, utc("2026-03-08T07:00:00Z"))}, utc("2026-03-08T12:00:00Z"), newYork);
    EXPECT_TRUE(plan.due.isEmpty());
    EXPECT_EQ(plan.nextWake, utc("2026-03-09T06:30:00Z"));

    // 01:30 happens twice on 1 November 2026: only the first fires.
    const WorkTask repeated = scheduled(std::nullopt, ScheduleSpec::daily(1, 30), utc("2026-10-31T12:00:00Z"));
    // At 06:45 UTC both passes of 01:30 are over, 05:30 UTC in EDT and 06:30 UTC in EST. The
    // occurrence has to be the first, though the second is nearer to now.
    plan = planOf({repeated}, utc("2026-11-01T06:45:00Z"), newYork);
    EXPECT_EQ(plan.due.value(0).occurrence, utc("2026-11-01T05:30:00Z"));
    // A run for the first pass settles the day: the second is not due, and the next wake is 01:30
    // EST on 2 November.
    plan = planOf({repeated, runOf(repeated, utc("2026-11-01T05:30:00Z"))}, utc("2026-11-01T07:00:00Z"), newYork);
    EXPECT_TRUE(plan.due.isEmpty());
    EXPECT_EQ(plan.nextWake, utc("2026-11-02T06:30:00Z"));

    // Lord Howe moves its clocks by half an hour: 02:15 on 4 October 2026 becomes the jump to 02:30.
    const WorkTask lordHowe = scheduled(std::nullopt, ScheduleSpec::daily(2, 15), utc("2026-10-02T12:00:00Z"),
                                        WorkTaskStatus::draft, QStringLiteral("Australia/Lord_Howe"));
    // The recorded run is 02:15 on 3 October at UTC+10:30. The jump a day later is at 15:30 UTC,
    // and from then on UTC+11 puts 02:15 at 15:15 UTC. The New York calendar has no say, since the
    // task names its own zone.
    plan = planOf({lordHowe, runOf(lordHowe, utc("2026-10-02T15:45:00Z"))}, utc("2026-10-03T16:00:00Z"), newYork);
    EXPECT_EQ(plan.due.value(0).occurrence, utc("2026-10-03T15:30:00Z"));
    EXPECT_EQ(plan.nextWake, utc("2026-10-04T15:15:00Z"));
}

} // namespace
} // namespace quillmar::tasks::tests
