// The Calendar panel's model over a recording port: the month and the selected day move only as
// their operations say, redraws come once per turn of the event loop, the work calendar is built
// from the port's lists for the grid's six weeks, and each menu action sends exactly its command
// for the task as the port holds it now, or nothing.

#include "QuillmarCompanion/Views/Calendar/CalendarPanelModel.h"

#include "CalendarFixture.h"
#include "RecordingCalendar.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace quillmar::calendarviews::tests {
namespace {

using namespace Qt::StringLiterals;
using calendar::tests::makeRun;
using calendar::tests::makeTask;
using calendar::tests::recurring;
using calendar::tests::wall;

// Serves both as the model's calendar and for writing the expected dates, so the results do not
// depend on the machine's zone.
const Calendar berlin(QTimeZone("Europe/Berlin"));

class CalendarPanelModelTest : public ::testing::Test {
protected:
    // Wednesday 10 March 2027, noon in Berlin.
    ManualClock clock{wall(berlin, 2027, 3, 10, 12)};
    // Clock and surface are declared before the model because it keeps references to both: they
    // are built first and destroyed last.
    RecordingCalendar surface;
    CalendarPanelModel model{{.surface = surface, .clock = clock, .calendar = berlin, .locale = QLocale(u"en_GB"_s)}};

    // The schedule is dated but does not recur. Passing std::nullopt as the zone gives a schedule
    // that names none.
    static WorkTask oneOff(Date at, WorkTaskStatus status = WorkTaskStatus::queued,
                           std::optional<QString> zone = u"Europe/Berlin"_s)
    {
        WorkTask task = makeTask(status, at.addingSeconds(-86400 * 20));
        task.name = u"Nightly report"_s;
        task.schedule = TaskSchedule{.at = at, .recurrence = std::nullopt, .timeZoneID = std::move(zone)};
        return task;
    }

    // Built by hand rather than by a WorkCalendar, so a test can pair any kind with any status,
    // such as a done entry for a queued task.
    static WorkCalendar::Entry entry(const WorkTask& task, WorkCalendar::Kind kind, bool projected = false)
    {
        WorkCalendar::Entry made;
        made.task = task;
        made.kind = kind;
        made.at = task.schedule && task.schedule->at ? *task.schedule->at : task.createdAt;
        made.isProjected = projected;
        return made;
    }
};

TEST_F(CalendarPanelModelTest, MonthAndSelectionMoveOnlyThroughTheirOwnOperations)
{
    // Nothing has been called yet: the model opens on the month and day of its clock.
    EXPECT_EQ(model.month(), wall(berlin, 2027, 3, 1));
    EXPECT_EQ(model.selectedDay(), wall(berlin, 2027, 3, 10));

    // A greyed day of the previous month is selected; the month stays.
    const QList<Date> days = model.grid().days();
    ASSERT_EQ(days.size(), 42);
    EXPECT_EQ(days.first(), wall(berlin, 2027, 3, 1)); // en_GB weeks start on Monday, 1 March is one
    // The time of 15:30 is dropped, since the selection is kept as the start of its day.
    model.selectDay(wall(berlin, 2027, 2, 27, 15, 30));
    EXPECT_EQ(model.selectedDay(), wall(berlin, 2027, 2, 27));
    EXPECT_EQ(model.month(), wall(berlin, 2027, 3, 1));

    // Months move across the year's end without moving the selection.
    model.shiftMonth(-3);
    EXPECT_EQ(model.month(), wall(berlin, 2026, 12, 1));
    // Fourteen months from December 2026 pass two year ends: twelve lead to December 2027 and two
    // more to February 2028.
    model.shiftMonth(14);
    EXPECT_EQ(model.month(), wall(berlin, 2028, 2, 1));
    EXPECT_EQ(model.selectedDay(), wall(berlin, 2027, 2, 27));

    // The clock moves from 10 to 13 March after the model was built, so showToday has to read it
    // afresh. It is the one navigation here that sets month and selection together.
    clock.advanceSeconds(86400 * 3);
    model.showToday();
    EXPECT_EQ(model.month(), wall(berlin, 2027, 3, 1));
    EXPECT_EQ(model.selectedDay(), wall(berlin, 2027, 3, 13));

    // Berlin changes to summer time between these two dates, so going back by whole days of 86400
    // seconds would miss the midnight of 1 March by an hour.
    EXPECT_EQ(CalendarPanelModel::startOfMonth(wall(berlin, 2027, 3, 31, 23, 59), berlin), wall(berlin, 2027, 3, 1));
}

TEST_F(CalendarPanelModelTest, ABurstOfChangesIsOneRedraw)
{
    QSignalSpy changed(&model, &CalendarPanelModel::changed);
    for (int i = 0; i < 50; ++i)
        surface.setTasks({oneOff(wall(berlin, 2027, 3, 12, 9, 30))});
    Q_EMIT surface.workSessionsChanged();
    Q_EMIT surface.automationWorkersChanged();
    model.shiftMonth(1);
    // Nothing is emitted inside the calls themselves; the signal waits for the event loop, which
    // runs next.
    EXPECT_EQ(changed.count(), 0);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);

    // A change after the first signal has to schedule another, so the pending state must have been
    // cleared by then. The count of 2 includes the first.
    model.selectDay(wall(berlin, 2027, 4, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CalendarPanelModelTest, TheWorkCalendarNamesSessionsAndSpansTheGrid)
{
    const WorkSessionID shared = WorkSessionID::random();
    // Two sessions share one id, and the name expected below is that of the first in the port's
    // list.
    for (const QString& name : {u"First"_s, u"Second"_s})
    {
        WorkSession session;
        session.id = shared;
        session.name = name;
        surface.sessions.append(session);
    }
    WorkTask named = oneOff(wall(berlin, 2027, 3, 12, 9, 30));
    named.sessionID = shared;
    const WorkTask orphan = oneOff(wall(berlin, 2027, 3, 12, 10, 0));
    // A daily template: its projections stop at the grid's last day, 11 April.
    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2027, 1, 1));
    // The daily template lands at 07:00, ahead of both one-off tasks on 12 March.
    daily.schedule = recurring(ScheduleSpec::daily(7, 0), u"Europe/Berlin"_s);
    // A run made by an automation's worker is triggered.
    WorkTask run = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2027, 3, 9, 7, 0), wall(berlin, 2027, 3, 9, 7, 0));
    run.workerID = WorkerID::random();
    // The run's worker is listed among the port's automation workers, which is what marks its
    // entry as triggered.
    surface.automation = {*run.workerID};
    surface.tasks = {named, orphan, daily, run};

    const MonthGrid grid = model.grid();
    const WorkCalendar work = model.buildWorkCalendar(grid);
    // Entries come in order of time: the daily projection at 07:00, the named task at 09:30 and
    // the orphan at 10:00.
    const QList<WorkCalendar::Entry> twelfth = work.entries(wall(berlin, 2027, 3, 12), berlin);
    ASSERT_EQ(twelfth.size(), 3);
    EXPECT_EQ(twelfth[0].sessionName, u"Session"_s); // the daily projection's session is unknown
    EXPECT_EQ(twelfth[1].sessionName, u"First"_s);
    EXPECT_EQ(twelfth[2].sessionName, WorkCalendar::kUnknownSessionName.toString());
    EXPECT_TRUE(work.entries(wall(berlin, 2027, 3, 9), berlin).constFirst().isTriggered);
    // The grid starts on 1 March and holds 42 days, so 11 April is its last. The next day is empty
    // although the daily schedule would reach it.
    EXPECT_FALSE(work.entries(wall(berlin, 2027, 4, 11), berlin).isEmpty());
    EXPECT_TRUE(work.entries(wall(berlin, 2027, 4, 12), berlin).isEmpty());
    EXPECT_TRUE(work.hasScheduledWork());
}

TEST_F(CalendarPanelModelTest, TheMenuOffersRunNowOnlyForWorkNotStartedOrFinished)
{
    struct Case {
        WorkTaskStatus status;
        bool runNow;
    };
    for (const Case& c : {Case{WorkTaskStatus::draft, true}, Case{WorkTaskStatus::planning, true},
                          Case{WorkTaskStatus::queued, true}, Case{WorkTaskStatus::waiting, true},
                          Case{WorkTaskStatus::running, false}, Case{WorkTaskStatus::done, false},
                          Case{WorkTaskStatus::failed, false}, Case{WorkTaskStatus::cancelled, false}})
    {
        SCOPED_TRACE(static_cast<int>(c.status));
        const WorkTask task = oneOff(wall(berlin, 2027, 3, 12, 9, 30), c.status);
        // The kind is done for all eight statuses. This shows that "Run now" follows the task's
        // status, while "Unschedule" follows the entry's kind and is missing even for a queued
        // task.
        const QList<EntryAction> offered = CalendarPanelModel::actions(entry(task, WorkCalendar::Kind::done));
        EXPECT_EQ(offered.contains(EntryAction::runNow), c.runNow);
        EXPECT_FALSE(offered.contains(EntryAction::unschedule));
    }
    const WorkTask task = oneOff(wall(berlin, 2027, 3, 12, 9, 30));
    const QList<EntryAction> all{EntryAction::runNow, EntryAction::moveToTomorrow, EntryAction::moveAWeekOut,
                                 EntryAction::unschedule};
    // Comparing whole lists checks the menu's order too.
    EXPECT_EQ(CalendarPanelModel::actions(entry(task, WorkCalendar::Kind::scheduled)), all);
    EXPECT_EQ(CalendarPanelModel::actions(entry(task, WorkCalendar::Kind::missed)), all);
    // The same task and kind as above offer nothing once the entry is projected.
    EXPECT_TRUE(CalendarPanelModel::actions(entry(task, WorkCalendar::Kind::scheduled, true)).isEmpty());

    // The port has to hold the task, or perform would find none with its id and send nothing.
    surface.tasks = {task};
    model.perform(EntryAction::runNow, task);
    ASSERT_EQ(surface.sent.size(), 1);
    EXPECT_EQ(surface.sent[0].sessionID, task.sessionID);
    ASSERT_TRUE(surface.sent[0].action.is<SessionCommandAction::TaskRun>());
    EXPECT_EQ(surface.sent[0].action.as<SessionCommandAction::TaskRun>()->taskID, task.id);
}

TEST_F(CalendarPanelModelTest, AMoveKeepsTheWallTimeInTheOldZone)
{
    struct Case {
        const char* what;
        Date at;
        std::optional<QString> zone;
        EntryAction action;
        Date expected;
    };
    // New York's 09:30 is 15:30 in Berlin on 10 March, but 14:30 on 17 March, as only New York has
    // changed its clocks by then. A move on Berlin's clock would give 10:30 in New York.
    const Calendar newYork(QTimeZone("America/New_York"));
    const QList<Case> cases{
        {"a day", wall(berlin, 2027, 3, 12, 9, 30), u"Europe/Berlin"_s, EntryAction::moveToTomorrow,
         wall(berlin, 2027, 3, 13, 9, 30)},
        // Berlin's clocks go forward on 28 March: 23 hours later, 09:30 all the same.
        {"across the spring change", wall(berlin, 2027, 3, 27, 9, 30), u"Europe/Berlin"_s,
         EntryAction::moveToTomorrow, wall(berlin, 2027, 3, 28, 9, 30)},
        {"a week", wall(berlin, 2027, 3, 25, 9, 30), u"Europe/Berlin"_s, EntryAction::moveAWeekOut,
         wall(berlin, 2027, 4, 1, 9, 30)},
        // New York changed on 14 March: its wall time is kept, not Berlin's.
        {"a week in the schedule's own zone", wall(newYork, 2027, 3, 10, 9, 30), u"America/New_York"_s,
         EntryAction::moveAWeekOut, wall(newYork, 2027, 3, 17, 9, 30)},
        {"an unknown zone reads the user's", wall(berlin, 2027, 3, 27, 9, 30), u"Nowhere/Atlantis"_s,
         EntryAction::moveToTomorrow, wall(berlin, 2027, 3, 28, 9, 30)},
        {"no zone", wall(berlin, 2027, 3, 27, 9, 30), std::nullopt, EntryAction::moveToTomorrow,
         wall(berlin, 2027, 3, 28, 9, 30)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const WorkTask task = oneOff(c.at, WorkTaskStatus::queued, c.zone);
        surface.tasks = {task};
        // The surface is shared by all cases, so earlier commands are dropped before counting this
        // one's.
        surface.sent.clear();
        model.perform(c.action, task);
        ASSERT_EQ(surface.sent.size(), 1);
        const auto* reschedule = surface.sent[0].action.as<SessionCommandAction::TaskReschedule>();
        ASSERT_NE(reschedule, nullptr);
        EXPECT_EQ(reschedule->taskID, task.id);
        // The whole schedule is compared: the zone goes out as it came in, even the unknown name
        // or none at all.
        EXPECT_EQ(reschedule->schedule, (TaskSchedule{.at = c.expected, .recurrence = std::nullopt, .timeZoneID = c.zone}));
    }
}

TEST_F(CalendarPanelModelTest, WhatAMoveOrUnscheduleSendsWhenTheScheduleIsNotAPlainDate)
{
    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2027, 1, 1));
    daily.schedule = recurring(ScheduleSpec::daily(9, 30), u"Europe/Berlin"_s);
    // The daily task gets a date as well, so that its recurrence and not a missing date is the
    // reason its moves send nothing.
    daily.schedule->at = wall(berlin, 2027, 3, 12, 9, 30);
    // A one-off without its date moves from the occurrence.
    WorkTask byOccurrence = oneOff(wall(berlin, 2027, 3, 12, 9, 30));
    byOccurrence.schedule->at.reset();
    byOccurrence.occurrence = wall(berlin, 2027, 3, 14, 8, 0);
    WorkTask undated = byOccurrence;
    // The model looks tasks up by id, so the copy needs one of its own beside the task it was made
    // from.
    undated.id = WorkTaskID::random();
    undated.occurrence.reset();
    WorkTask unscheduled = oneOff(wall(berlin, 2027, 3, 12, 9, 30));
    unscheduled.schedule.reset();
    // The port holds each task exactly as it is passed to perform below. A move that sends nothing
    // is therefore refused for its schedule and not because the task differs.
    surface.tasks = {daily, byOccurrence, undated, unscheduled};

    for (const WorkTask& task : {daily, undated, unscheduled})
    {
        model.perform(EntryAction::moveToTomorrow, task);
        model.perform(EntryAction::moveAWeekOut, task);
    }
    EXPECT_TRUE(surface.sent.isEmpty());

    model.perform(EntryAction::moveToTomorrow, byOccurrence);
    // Unscheduling needs no date, so it works for the recurring task whose moves were refused
    // above.
    model.perform(EntryAction::unschedule, daily);
    ASSERT_EQ(surface.sent.size(), 2);
    // The occurrence, 14 March at 08:00, stands in for the missing date and moves on by one day.
    EXPECT_EQ(surface.sent[0].action.as<SessionCommandAction::TaskReschedule>()->schedule->at,
              wall(berlin, 2027, 3, 15, 8, 0));
    const auto* cleared = surface.sent[1].action.as<SessionCommandAction::TaskReschedule>();
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->taskID, daily.id);
    // A reschedule command without a schedule is how unscheduling is sent.
    EXPECT_FALSE(cleared->schedule.has_value());
}

TEST_F(CalendarPanelModelTest, ATaskThatChangedOrWentAwaySinceItsMenuOpenedSendsNothing)
{
    const WorkTask shown = oneOff(wall(berlin, 2027, 3, 12, 9, 30));
    WorkTask renamed = shown;
    renamed.name = u"Weekly report"_s;
    WorkTask started = shown;
    started.status = WorkTaskStatus::running;

    // The task is gone, renamed or running. The new name changes nothing in the commands, yet it
    // stops them too: any difference from the task as shown is enough.
    for (const QList<WorkTask>& now : {QList<WorkTask>{}, QList<WorkTask>{renamed}, QList<WorkTask>{started}})
    {
        surface.tasks = now;
        for (EntryAction action :
             {EntryAction::runNow, EntryAction::moveToTomorrow, EntryAction::moveAWeekOut, EntryAction::unschedule})
            model.perform(action, shown);
    }
    EXPECT_TRUE(surface.sent.isEmpty());

    // Another task comes first in the list, so the right one has to be found by its id and not by
    // its position.
    surface.tasks = {oneOff(wall(berlin, 2027, 3, 2)), shown};
    model.perform(EntryAction::unschedule, shown);
    // The single command also shows that the unchanged task still passes the check that stopped
    // the twelve calls before it.
    EXPECT_EQ(surface.sent.size(), 1);
}

} // namespace
} // namespace quillmar::calendarviews::tests
