#pragma once
// The Calendar panel's state and what it derives: the month shown (the first instant of a
// month) and the day selected (the start of a day), both in the user's calendar, the month's
// grid of six weeks with the neighbouring months' days, the work calendar built afresh for that
// grid from the port's tasks, sessions and automation workers, and the commands an entry's menu
// sends. Navigating months never moves the selection and selecting a day never moves the month.
//
// `changed` tells the view to redraw: once per turn of the event loop however many state or
// port changes came in it. A menu action reads its task again by id from the port before it
// builds the command: a task that changed or went away since the menu opened sends nothing, as
// does a move that yields no date. Main thread only.

#include "models/Automation/Calendar.h"
#include "models/Calendar/MonthGrid.h"
#include "models/Calendar/WorkCalendar.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include <QList>
#include <QLocale>
#include <QObject>

#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {
class CalendarSurface;
} // namespace quillmar::runtime

namespace quillmar::calendarviews {

// What an entry's menu offers, in menu order.
enum class EntryAction { runNow, moveToTomorrow, moveAWeekOut, unschedule };

class CalendarPanelModel final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        runtime::CalendarSurface& surface;
        const Clock& clock;
        Calendar calendar = Calendar::current();
        QLocale locale = QLocale();
    };

    explicit CalendarPanelModel(Setup setup, QObject* parent = nullptr);

    [[nodiscard]] Date month() const { return m_month; }
    [[nodiscard]] Date selectedDay() const { return m_selectedDay; }
    [[nodiscard]] const Calendar& calendar() const { return m_calendar; }
    [[nodiscard]] const QLocale& locale() const { return m_locale; }
    [[nodiscard]] Date now() const;
    [[nodiscard]] runtime::CalendarSurface& surface() const { return m_surface; }

    // The first instant of the date's month; the start of its day when the calendar can build
    // no such instant.
    [[nodiscard]] static Date startOfMonth(Date date, const Calendar& calendar);
    // The shown month's six weeks, the neighbouring months' days included.
    [[nodiscard]] MonthGrid grid() const;
    [[nodiscard]] WorkCalendar buildWorkCalendar(const MonthGrid& grid) const;

    void shiftMonth(int months);
    void showToday();
    void selectDay(Date day);

    // The menu of an entry: none for a projected one (which shows only that it is upcoming).
    [[nodiscard]] static QList<EntryAction> actions(const WorkCalendar::Entry& entry);
    // The command the action sends for `shown`, the task as its menu showed it; none when the
    // port's task of that id differs from it or is gone, or the action yields no command.
    [[nodiscard]] std::optional<SessionCommand> command(EntryAction action, const WorkTask& shown) const;
    // Sends that command, when there is one.
    void perform(EntryAction action, const WorkTask& shown);
    // Sends the action for the task's session; the outcome is not read.
    void perform(SessionCommandAction action, const WorkTask& task);

    // The task's one-off schedule moved by whole days on its zone's wall clock (the user's
    // calendar when its zone is unknown); none without a schedule, for a recurring one, or
    // when neither the schedule nor the task's occurrence gives a date.
    [[nodiscard]] std::optional<TaskSchedule> movedSchedule(const WorkTask& task, int days) const;

Q_SIGNALS:
    void changed();

private:
    void scheduleChange();

    runtime::CalendarSurface& m_surface;
    const Clock& m_clock;
    Calendar m_calendar;
    QLocale m_locale;
    Date m_month;
    Date m_selectedDay;
    bool m_changePending = false;
};

} // namespace quillmar::calendarviews
