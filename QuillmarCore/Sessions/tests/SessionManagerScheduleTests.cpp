/*
 * Checks how due schedules turn into queued tasks. A one-off task is queued itself, while a
 * recurring task stays as it is and gets a separate run for the occurrence that is due. The tests
 * pass the current time and calendar into fireDueSchedules, so they do not depend on the real
 * clock. They then check what a tick dispatches, what it refuses and when it wants to wake next. A
 * run must be finished before its recurring task can get the next one, so several tests set its
 * status between ticks.
 */
#include "SessionManagerTaskFixture.h"

#include <QTimeZone>

namespace quillmar::sessions::tests {
namespace {

using quillmar::tasks::TaskCreation;
using quillmar::tasks::TaskDuplicateRefusal;

// The result is dereferenced unchecked, so the text must be a valid ISO 8601 time.
Date utc(const char* text)
{
    return *dates::parseIso8601(QString::fromLatin1(text));
}

// The calendar of the firing loop; it applies to schedules that name no zone of their own.
const Calendar kUTC(QTimeZone::utc());

class ScheduleFiringTest : public SessionManagerTaskFixture {
protected:
    // The time matters as much as the schedule: occurrences are looked for after it. An interval
    // of 3600 seconds on a task from 00:00 is first due at 01:00. A TaskSchedule is written as a
    // fixed time, a repeating rule and a zone name.
    WorkTask scheduledTask(const QString& name, TaskSchedule schedule, Date updatedAt,
                           WorkTaskStatus status = WorkTaskStatus::draft, std::optional<WorkTaskID> parent = {})
    {
        const WorkTask t = add(name, updatedAt, parent, std::nullopt, status);
        return change(t.id, [&](WorkTask& task) { task.schedule = schedule; });
    }

    // Fetches a single page of the largest size, which is plenty for the few runs made here.
    QList<WorkTask> runsOf(const WorkTaskID& id)
    {
        return manager().runHistory(id, std::nullopt, std::nullopt, SessionManager::maxRunHistoryPage).runs;
    }
};

TEST_F(ScheduleFiringTest, OneOffTasksAreQueuedInPlace)
{
    const Date now = utc("2026-05-01T12:00:00Z");
    // Due a minute ago and still a draft, so this is the one task the tick should queue. The old
    // error set next must be gone once it is queued.
    const WorkTask draft = scheduledTask(QStringLiteral("Once"), {now.addingSeconds(-60), std::nullopt, std::nullopt},
                                         now.addingSeconds(-3600));
    change(draft.id, [](WorkTask& t) { t.error = QStringLiteral("old"); });
    // Just as overdue, but a waiting task is left alone; it is compared whole below to show that
    // nothing in it moved.
    const WorkTask waiting = scheduledTask(QStringLiteral("Waiting"),
                                           {now.addingSeconds(-60), std::nullopt, std::nullopt},
                                           now.addingSeconds(-3600), WorkTaskStatus::waiting);
    scheduledTask(QStringLiteral("Later"), {now.addingSeconds(90), std::nullopt, std::nullopt},
                  now.addingSeconds(-3600));

    const auto tick = manager().fireDueSchedules(now, kUTC);
    ASSERT_EQ(tick.dispatch.size(), 1);
    EXPECT_EQ(tick.dispatch[0].id, draft.id);
    EXPECT_EQ(tick.dispatch[0].status, WorkTaskStatus::queued);
    EXPECT_FALSE(tick.dispatch[0].error);
    // The wake-up time comes from the task that is due in 90 seconds, the only one still ahead.
    EXPECT_EQ(tick.nextWake, now.addingSeconds(90));
    EXPECT_TRUE(tick.refusals.isEmpty());
    EXPECT_EQ(manager().task(waiting.id), waiting);
    EXPECT_EQ(stored().value(draft.id), tick.dispatch[0]);
    // Queued now, so not due again.
    EXPECT_TRUE(manager().fireDueSchedules(now, kUTC).dispatch.isEmpty());
}

TEST_F(ScheduleFiringTest, MissedOccurrencesGiveOneRunAndTicksStayIdempotentAcrossRestarts)
{
    const TaskSchedule daily{std::nullopt, ScheduleSpec::daily(9, 0), std::nullopt};
    const WorkTask parent = add(QStringLiteral("Parent"), utc("2026-04-01T00:00:00Z"));
    // The status done does not stop a recurring task from firing; the cancelled one below never
    // fires.
    const WorkTask recurring = scheduledTask(QStringLiteral("Daily report"), daily, utc("2026-04-20T12:00:00Z"),
                                             WorkTaskStatus::done, parent.id);
    change(recurring.id, [](WorkTask& t) {
        t.intent = QStringLiteral("Sum up the day");
        t.setMetadata(QStringLiteral("jobID"), QStringLiteral("report"));
    });
    const WorkTask cancelled = scheduledTask(QStringLiteral("Cancelled"), daily, utc("2026-04-20T12:00:00Z"),
                                             WorkTaskStatus::cancelled);
    // Taken before the tick, to show that a run names the parent in its parentID but is not added
    // to the parent's children.
    const QList<WorkTaskID> childrenBefore = manager().task(parent.id)->children;

    // Since noon on 20 April, 09:00 has passed five times, on the 21st to the 25th. One run is
    // made, for the latest.
    const Date now = utc("2026-04-25T10:00:00Z");
    const auto tick = manager().fireDueSchedules(now, kUTC);
    ASSERT_EQ(tick.dispatch.size(), 1);
    const WorkTask run = tick.dispatch[0];
    EXPECT_EQ(run.runOf, recurring.id);
    EXPECT_EQ(run.occurrence, utc("2026-04-25T09:00:00Z"));
    // The run carries its occurrence as a fixed time and no repeating rule, so it does not recur
    // itself.
    EXPECT_EQ(run.schedule, (TaskSchedule{utc("2026-04-25T09:00:00Z"), std::nullopt, std::nullopt}));
    EXPECT_EQ(run.status, WorkTaskStatus::queued);
    EXPECT_EQ(run.name, QStringLiteral("Daily report"));
    EXPECT_EQ(run.intent, QStringLiteral("Sum up the day"));
    EXPECT_EQ(run.jobID(), QStringLiteral("report"));
    EXPECT_EQ(run.parentID, parent.id);
    EXPECT_EQ(run.createdAt, now);
    EXPECT_EQ(manager().task(parent.id)->children, childrenBefore);
    EXPECT_EQ(tick.nextWake, utc("2026-04-26T09:00:00Z"));
    EXPECT_TRUE(runsOf(cancelled.id).isEmpty());

    // The same tick after a restart makes no second run.
    auto& again = reopened();
    // The restarted manager knows from the stored run that this occurrence has been handled.
    EXPECT_TRUE(again.fireDueSchedules(now, kUTC).dispatch.isEmpty());
    EXPECT_EQ(runsOf(recurring.id), QList<WorkTask>{run});

    // An occurrence that has a run already is answered with it, and nothing is written.
    m_machine.rawExecute(u"CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks BEGIN SELECT RAISE(ABORT, "
                         u"'refused'); END");
    // The trigger refuses inserts, so an attempted write would stay pending. The flush result of 0
    // therefore shows that none was tried.
    EXPECT_EQ(again.materializeOccurrence(recurring.id, *run.occurrence, false, now.addingSeconds(5)),
              TaskCreation::created(run));
    EXPECT_EQ(quillmar::tests::runTask(again.flushPending()), 0);
    EXPECT_EQ(again.materializeOccurrence(WorkTaskID::random(), now, false, now), TaskCreation::rejected());
}

TEST_F(ScheduleFiringTest, AnOccurrenceWaitsWhileItsPreviousRunIsUnfinished)
{
    // The two spaces are deliberate: duplicates are compared by a key in lower case with single
    // spaces, "sync mail", while the refusal reports the name as written.
    const WorkTask recurring = scheduledTask(QStringLiteral("Sync  mail"),
                                             {std::nullopt, ScheduleSpec::interval(3600), std::nullopt},
                                             utc("2026-06-01T00:00:00Z"));
    const auto first = manager().fireDueSchedules(utc("2026-06-01T01:00:00Z"), kUTC);
    ASSERT_EQ(first.dispatch.size(), 1);
    const WorkTask run = change(first.dispatch[0].id, [](WorkTask& t) { t.status = WorkTaskStatus::running; });

    // At 02:30 the 02:00 occurrence is due, but the 01:00 run is still running, so the tick
    // reports a refusal and makes no run.
    const auto refused = manager().fireDueSchedules(utc("2026-06-01T02:30:00Z"), kUTC);
    EXPECT_TRUE(refused.dispatch.isEmpty());
    EXPECT_EQ(refused.refusals, QList<TaskDuplicateRefusal>{(TaskDuplicateRefusal{
                                    QStringLiteral("Sync  mail"), QStringLiteral("sync mail"), run.id,
                                    QStringLiteral("Sync  mail"), WorkTaskStatus::running})});
    EXPECT_EQ(runsOf(recurring.id).size(), 1);

    change(run.id, [](WorkTask& t) { t.status = WorkTaskStatus::done; });
    // The refused occurrence is not lost: once the earlier run is done, the 02:40 tick still
    // creates the one for 02:00.
    const auto later = manager().fireDueSchedules(utc("2026-06-01T02:40:00Z"), kUTC);
    ASSERT_EQ(later.dispatch.size(), 1);
    EXPECT_EQ(later.dispatch[0].occurrence, utc("2026-06-01T02:00:00Z"));
    // That run is queued now: the next occurrence is refused until duplicates are allowed.
    const Date three = utc("2026-06-01T03:00:00Z");
    EXPECT_TRUE(manager().materializeOccurrence(recurring.id, three, false, three).refusal());
    EXPECT_TRUE(manager().materializeOccurrence(recurring.id, three, true, three).isCreated());
    // The runs for 01:00, 02:00 and 03:00; the refused attempts left nothing behind.
    EXPECT_EQ(runsOf(recurring.id).size(), 3);
}

TEST_F(ScheduleFiringTest, DailyAcrossNewYorkClockChanges)
{
    const Calendar newYork(QTimeZone(QByteArrayLiteral("America/New_York")));
    const WorkTask skipped = scheduledTask(QStringLiteral("Half past two"),
                                           {std::nullopt, ScheduleSpec::daily(2, 30), std::nullopt},
                                           utc("2026-03-07T12:00:00Z"));
    // Clocks jump from 02:00 EST to 03:00 EDT that night, so 02:30 does not exist. The occurrence
    // moves to the first moment after the gap, 07:00 UTC. Moved to 03:30 instead, it would not be
    // due yet at 07:10.
    const auto spring = manager().fireDueSchedules(utc("2026-03-08T07:10:00Z"), newYork);
    ASSERT_EQ(spring.dispatch.size(), 1);
    EXPECT_EQ(spring.dispatch[0].occurrence, utc("2026-03-08T07:00:00Z")); // 03:00 EDT
    EXPECT_TRUE(manager().fireDueSchedules(utc("2026-03-08T09:00:00Z"), newYork).dispatch.isEmpty());
    EXPECT_EQ(runsOf(skipped.id).size(), 1);
    // Cancelled so that it cannot fire in the November ticks below, which expect a single dispatch
    // or none.
    change(skipped.id, [](WorkTask& t) { t.status = WorkTaskStatus::cancelled; });

    // Its own zone wins over the loop's calendar.
    const WorkTask repeated = scheduledTask(QStringLiteral("Half past one"),
                                            {std::nullopt, ScheduleSpec::daily(1, 30),
                                             QStringLiteral("America/New_York")},
                                            utc("2026-10-31T12:00:00Z"));
    // 01:30 happens twice that night, at 05:30 UTC in summer time and at 06:30 UTC in winter time.
    // Both have passed at 06:45, and the first is used.
    const auto first = manager().fireDueSchedules(utc("2026-11-01T06:45:00Z"), kUTC);
    ASSERT_EQ(first.dispatch.size(), 1);
    EXPECT_EQ(first.dispatch[0].occurrence, utc("2026-11-01T05:30:00Z")); // the first 01:30
    // With the first run done, a second occurrence at 06:30 UTC would not be held back as a
    // duplicate, so the empty dispatch below really means there is none.
    change(first.dispatch[0].id, [](WorkTask& t) { t.status = WorkTaskStatus::done; });
    const auto second = manager().fireDueSchedules(utc("2026-11-01T07:00:00Z"), kUTC);
    EXPECT_TRUE(second.dispatch.isEmpty());
    // The next 01:30 is in winter time, five hours behind UTC, hence 06:30 and not 05:30.
    EXPECT_EQ(second.nextWake, utc("2026-11-02T06:30:00Z"));
    EXPECT_EQ(runsOf(repeated.id).size(), 1);
}

} // namespace
} // namespace quillmar::sessions::tests
