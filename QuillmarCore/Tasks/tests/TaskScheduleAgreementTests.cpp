// The calendar views and the schedule loop name the same next firing: the wording's `nextRun`
// and the work calendar's scheduled entry agree with the planner's next wake.

#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

#include "models/Calendar/TaskScheduleDisplay.h"
#include "models/Calendar/WorkCalendar.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using namespace Qt::StringLiterals;

TEST(TaskScheduleAgreement, NextRunIsThePlannersNextWake)
{
    const Calendar berlin = *Calendar::forTimeZoneID(u"Europe/Berlin"_s);
    // At noon on 10 March 2025 Berlin's 09:00 has passed and its 18:30 has not, so the plain daily
    // case wakes on 11 March and the later one the same day. New York is already on summer time:
    // 09:00 there is 14:00 in Berlin, still ahead today.
    const Date now = *berlin.date(2025, 3, 10, 12, 0);
    // Noon before each clock change: in the night to 30 March 02:30 is skipped, in the night to 26
    // October it occurs twice.
    const Date springEve = *berlin.date(2025, 3, 29, 12, 0);
    const Date autumnEve = *berlin.date(2025, 10, 25, 12, 0);
    struct Case {
        const char* name;
        std::optional<ScheduleSpec> recurrence;
        std::optional<QString> zone;
        Date now;
    };
    const Case cases[] = {
        {"daily", ScheduleSpec::daily(9, 0), std::nullopt, now},
        {"daily at a later hour today", ScheduleSpec::daily(18, 30), std::nullopt, now},
        {"daily in its own zone", ScheduleSpec::daily(9, 0), u"America/New_York"_s, now},
        {"daily in a zone that is none", ScheduleSpec::daily(9, 0), u"Mars/Olympus"_s, now},
        {"weekly", ScheduleSpec::weekly(2, 9, 0), std::nullopt, now},
        {"monthly", ScheduleSpec::monthly(31, 9, 0), std::nullopt, now},
        {"monthly ordinal", ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0), std::nullopt, now},
        {"the hour the spring change skips", ScheduleSpec::daily(2, 30), std::nullopt, springEve},
        {"the hour the autumn change repeats", ScheduleSpec::daily(2, 30), std::nullopt, autumnEve},
        {"a one-off next week", std::nullopt, std::nullopt, now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkTask task;
        task.id = WorkTaskID::random();
        task.sessionID = WorkSessionID::random();
        // A one-off time is planned only while its task is a draft, whereas a recurring template
        // fires in other statuses too; queued covers that here.
        task.status = c.recurrence ? WorkTaskStatus::queued : WorkTaskStatus::draft;
        task.executor = JobExecutor::agent();
        task.createdAt = c.now;
        // With no last occurrences passed to the planner, the edit time anchors a recurrence.
        // Setting it to now leaves no firing in the past, so nothing is due.
        task.updatedAt = c.now;
        TaskSchedule schedule;
        schedule.recurrence = c.recurrence;
        schedule.timeZoneID = c.zone;
        if (!c.recurrence)
            schedule.at = c.now.addingSeconds(7 * 86400);
        task.schedule = schedule;

        const TaskSchedulePlanner::Plan plan = TaskSchedulePlanner::plan({task}, {}, c.now, berlin);
        // Both must hold before the comparisons: nextWake is dereferenced below, and a failed
        // ASSERT leaves the whole test, so later cases do not run.
        ASSERT_TRUE(plan.due.isEmpty());
        ASSERT_TRUE(plan.nextWake);
        EXPECT_EQ(TaskScheduleDisplay::nextRun(schedule, c.now, berlin), plan.nextWake);
        const WorkCalendar calendar({task}, {}, {}, std::nullopt, berlin, c.now);
        const std::optional<WorkCalendar::Entry> placed = calendar.firstEntry(task.id);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->kind, WorkCalendar::Kind::scheduled);
        EXPECT_EQ(placed->at, *plan.nextWake);
    }
}

} // namespace
} // namespace quillmar::tasks::tests
