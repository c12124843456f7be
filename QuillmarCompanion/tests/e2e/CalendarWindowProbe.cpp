// Run under Xvfb by the calendar window test: the program's window mode over the runtime it
// starts. A case is made in its session store with a one-off task due tomorrow at 10:00 in this
// computer's zone. The probe opens Calendar with Ctrl+3 and again from the rail, selects
// tomorrow in the month grid, finds the task's entry there and chooses "Move to tomorrow" from
// its menu; the store then holds the task at 10:00 the day after, in the same zone. Prints the
// task's id, the moved instant and the zone for the test, then one
// "fact: yes|no" line per check, then stops the host; exits 0 when every check held. Each wait
// has its own deadline.
//
//   quillmar_calendar_window_probe

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Views/Calendar/CalendarPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include "models/Automation/ScheduleSpec.h"
#include "models/Calendar/DateTimeText.h"
#include "models/Calendar/WorkCalendar.h"

#include "models/Automation/Calendar.h"

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    static calendarviews::EntryRow* rowOf(const calendarviews::CalendarPanelView& panel, const WorkTaskID& id)
    {
        for (calendarviews::EntryRow* row : panel.entryRows())
            if (row->entry().task.id == id)
                return row;
        return nullptr;
    }

    static QPointer<calendarviews::CalendarPanelView> shownPanel(shell::MainWindow& window)
    {
        QPointer<calendarviews::CalendarPanelView> panel;
        waitFor([&] {
            panel = window.findChild<calendarviews::CalendarPanelView*>();
            return panel && panel->isVisible();
        }, 60000);
        return panel && panel->isVisible() ? panel : nullptr;
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        const std::shared_ptr<sessions::SessionManager> manager = hub.stores().sessions();
        check("session store open", manager != nullptr);
        if (!window || !manager)
            return;

        const Calendar calendar = Calendar::current();
        const Date now = SystemClock::shared().now();
        const QDate today = calendar.localDate(now);
        const std::optional<Date> due = calendar.date(today.addDays(1), 10, 0);
        const std::optional<Date> moved = calendar.date(today.addDays(2), 10, 0);
        const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        const DeviceID owner = hub.startup().identity().deviceID;
        const WorkSession release =
            manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Release"), owner, std::nullopt, {}, now);
        const WorkTaskID task = WorkTaskID::random();
        const bool made = due && moved &&
                          manager
                              ->createTask(task, release.id, std::nullopt, QStringLiteral("Publish notes"),
                                           std::nullopt, {}, JobExecutor::agent(), WorkTaskStatus::queued,
                                           TaskSchedule{.at = due, .recurrence = std::nullopt, .timeZoneID = zone},
                                           std::nullopt, std::nullopt, now)
                              .has_value();
        check("task made", made);
        if (!made)
            return;
        // For the test, which reads the store again once the program has quit.
        std::fprintf(stdout, "task: %s\nmoved: %.3f\nzone: %s\n", qPrintable(task.description()), moved->unixSeconds(),
                     qPrintable(zone));
        std::fflush(stdout);
        // The hub's task list is read again from the store with the next snapshot.
        [[maybe_unused]] QCoro::Task<bool> refreshing =
            hub.fleet().updateRegistry(false, runtime::IFleet::RegistryChange(&runtime::FleetService::touchRegistry));

        window->activateWindow();
        QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
        check("Ctrl+3 opens Calendar", shownPanel(*window) != nullptr);

        shell::MainWindowView* view = window->view();
        shell::SessionRail* rail = view->rail();
        shell::RailButton* fleet = rail ? rail->goRow(shell::CompanionPanel::fleet) : nullptr;
        shell::RailButton* go = rail ? rail->goRow(shell::CompanionPanel::calendar) : nullptr;
        check("rail offers Calendar", go != nullptr && fleet != nullptr);
        if (!go || !fleet)
            return;
        QTest::mouseClick(fleet, Qt::LeftButton);
        waitFor([&] { return view->pane() == shell::CompanionPanel::fleet; }, 60000);
        QTest::mouseClick(go, Qt::LeftButton);
        QPointer<calendarviews::CalendarPanelView> panel = shownPanel(*window);
        check("the rail opens Calendar", panel != nullptr);
        if (!panel)
            return;

        // Tomorrow may lie in the next month: the grid's six weeks hold it all the same.
        qsizetype cell = -1;
        check("tomorrow is in the grid", waitFor([&] {
                  if (!panel)
                      return false;
                  for (qsizetype i = 0; i < panel->cells().size(); ++i)
                      if (calendar.localDate(panel->cells()[i].day) == today.addDays(1))
                          cell = i;
                  return cell >= 0 && panel->cells()[cell].mark.has_value();
              }, 60000));
        if (cell < 0)
            return;
        QTest::mouseClick(panel->grid(), Qt::LeftButton, {}, panel->grid()->cellRect(cell).center().toPoint());
        check("tomorrow lists the task", waitFor([&] { return panel && rowOf(*panel, task) != nullptr; }, 60000));
        calendarviews::EntryRow* row = panel ? rowOf(*panel, task) : nullptr;
        if (!row)
            return;
        QMenu menu;
        row->fillMenu(menu);
        QAction* tomorrow = nullptr;
        for (QAction* action : menu.actions())
            if (action->text() == u"Move to tomorrow")
                tomorrow = action;
        check("the entry's menu offers Move to tomorrow", tomorrow != nullptr);
        if (!tomorrow)
            return;
        tomorrow->trigger();
        check("the store holds the task a day later in the same zone", waitFor([&] {
                  const std::optional<WorkTask> stored = manager->task(task);
                  return stored && stored->schedule && stored->schedule->at == moved &&
                         stored->schedule->timeZoneID == zone && !stored->schedule->recurrence;
              }, 60000));
        check("the day after lists it once redrawn", waitFor([&] {
                  return panel && panel->cells().size() > cell + 1 && panel->cells()[cell + 1].mark.has_value() &&
                         !panel->cells()[cell].mark.has_value();
              }, 60000));
        if (panel)
            planned(hub, *manager, release.id, *panel, cell);
    }

    static std::optional<WorkTask> named(sessions::SessionManager& manager, const WorkSessionID& session,
                                         const QString& name)
    {
        for (const WorkTask& task : manager.sessionTasks(session))
            if (task.name == name)
                return task;
        return std::nullopt;
    }

    // A planner's answer with a time on two of its steps, read and planned under a goal of the
    // case the way the runtime applies a planner's plan file: the daily step repeats at 09:00,
    // the one-off step is due tomorrow at 09:00, the step without a time has no schedule; the
    // Calendar lists both as upcoming on tomorrow, and its reschedule moves the one-off step.
    void planned(runtime::CompanionRuntime& hub, sessions::SessionManager& manager, const WorkSessionID& session,
                 calendarviews::CalendarPanelView& shown, qsizetype tomorrowCell)
    {
        QPointer<calendarviews::CalendarPanelView> panel(&shown);
        const Calendar calendar = Calendar::current();
        const Date now = SystemClock::shared().now();
        const QDate today = calendar.localDate(now);
        const WorkTaskID goal = WorkTaskID::random();
        const bool goalMade = manager
                                  .createTask(goal, session, std::nullopt, QStringLiteral("Keep the office running"),
                                              std::nullopt, {}, JobExecutor::agent(), WorkTaskStatus::draft,
                                              std::nullopt, std::nullopt, std::nullopt, now)
                                  .has_value();
        const std::optional<QList<tasks::TaskPlanEmission::Step>> steps = tasks::TaskPlanEmission::parse(
            R"({"steps":[{"name":"Read the news","intent":"Summarise the headlines","when":"every day at 9"},)"
            R"({"name":"Call the printer","when":"tomorrow at 9am"},{"name":"Tidy the desk"}]})");
        const QList<WorkTask> created =
            goalMade && steps ? manager.planSteps(*steps, goal, {}, {}, now) : QList<WorkTask>{};
        check("the planner's three steps are planned", created.size() == 3);
        const std::optional<WorkTask> news = named(manager, session, QStringLiteral("Read the news"));
        const std::optional<WorkTask> printer = named(manager, session, QStringLiteral("Call the printer"));
        const std::optional<WorkTask> desk = named(manager, session, QStringLiteral("Tidy the desk"));
        const std::optional<Date> nine = calendar.date(today.addDays(1), 9, 0);
        const std::optional<Date> movedNine = calendar.date(today.addDays(2), 9, 0);
        check("the daily step repeats at 09:00",
              news && news->schedule && news->schedule->recurrence == ScheduleSpec::daily(9, 0));
        check("the one-off step is due tomorrow at 09:00",
              printer && printer->schedule && nine && printer->schedule->at == nine && !printer->schedule->recurrence);
        check("the step without a time has no schedule", desk && !desk->schedule);
        if (!news || !printer || !movedNine)
            return;
        // For the test, which reads the store again once the program has quit.
        std::fprintf(stdout, "planned: %s\nplanned moved: %.3f\n", qPrintable(printer->id.description()),
                     movedNine->unixSeconds());
        std::fflush(stdout);
        [[maybe_unused]] QCoro::Task<bool> refreshing =
            hub.fleet().updateRegistry(false, runtime::IFleet::RegistryChange(&runtime::FleetService::touchRegistry));

        // Tomorrow is still the selected day: its list gains both steps once the panel has read them.
        const auto tomorrowRow = [&](const WorkTaskID& id) { return panel ? rowOf(*panel, id) : nullptr; };
        check("tomorrow lists both timed steps as upcoming", waitFor([&] {
                  calendarviews::EntryRow* daily = tomorrowRow(news->id);
                  calendarviews::EntryRow* once = tomorrowRow(printer->id);
                  // The daily step's entry there is its next run once today's 09:00 has gone,
                  // a projected firing before.
                  return daily && once && (daily->entry().isProjected || daily->entry().kind == WorkCalendar::Kind::scheduled)
                         && once->entry().kind == WorkCalendar::Kind::scheduled && !once->entry().isProjected
                         && calendar.localDate(once->entry().at) == today.addDays(1);
              }, 60000));
        e2e::screenshot(panel, "calendar-planned");
        calendarviews::EntryRow* once = tomorrowRow(printer->id);
        if (!once)
            return;
        // The row's time reads as the schedule has it: to the minute.
        bool minute = false;
        bool seconds = false;
        for (const QLabel* label : once->findChildren<QLabel*>()) {
            minute = minute || label->text() == DateTimeText::shortTime(QTime(9, 0));
            seconds = seconds || label->text().contains(u"00:00");
        }
        check("the planned step's time shows without seconds", minute && !seconds);
        QMenu menu;
        once->fillMenu(menu);
        QAction* tomorrow = nullptr;
        for (QAction* action : menu.actions())
            if (action->text() == u"Move to tomorrow")
                tomorrow = action;
        check("the planned step's menu offers Move to tomorrow", tomorrow != nullptr);
        if (!tomorrow)
            return;
        tomorrow->trigger();
        check("the planned step is moved to 09:00 the day after", waitFor([&] {
                  const std::optional<WorkTask> stored = manager.task(printer->id);
                  return stored && stored->schedule && stored->schedule->at == movedNine && !stored->schedule->recurrence;
              }, 60000));
        check("tomorrow no longer lists the moved step", waitFor([&] {
                  return panel && tomorrowRow(printer->id) == nullptr && tomorrowRow(news->id) != nullptr;
              }, 60000));
        e2e::screenshot(panel, "calendar-planned-moved");
        (void)tomorrowCell;
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::calendarWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 0, "usage: quillmar_calendar_window_probe\n",
                                 [](const QStringList&) { return Probe{}; });
}
