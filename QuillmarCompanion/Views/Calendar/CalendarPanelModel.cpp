/*
 * Keeps the shown month and selected day of a calendar panel, builds its grid and entries from the
 * surface's tasks, sessions and automation workers, and turns an action on an entry into a session
 * command. Grid and entries are built afresh on each call, so a view has to ask again after
 * changed(). Signals from the surface and moves of month or day all pass through scheduleChange,
 * which merges a burst into one changed(). Tasks are never altered here; commands go to the
 * surface, which owns them.
 */
#include "QuillmarCompanion/Views/Calendar/CalendarPanelModel.h"

#include "QuillmarCompanion/Runtime/Hub/CalendarSurface.h"

#include "models/Foundation/Clock.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <cmath>

namespace quillmar::calendarviews {

namespace {

// The instant `days` calendar days after `base` at the same wall-clock time in `calendar`
// (a time a daylight-saving change skips lands on the next existing one); none when the
// calendar builds no such instant.
std::optional<Date> addingDays(Date base, int days, const Calendar& calendar)
{
    // Counts calendar days, not blocks of 24 hours. One day after 09:00 on the eve of a spring
    // clock change is 09:00 again, although only 23 hours have passed.
    const Calendar::Components at = calendar.components(base);
    const QDate day = at.date().addDays(days);
    if (!day.isValid())
        return std::nullopt;
    const std::optional<Date> moved = calendar.date(day, at.hour, at.minute, at.second);
    if (!moved)
        return std::nullopt;
    // The fraction of a second the components dropped.
    const double whole = std::floor(base.unixSeconds());
    // For a base of 100.75 seconds the floor is 100 and 0.75 is added back. Floor also keeps the
    // fraction positive before 1970: -0.25 floors to -1 and again gives 0.75.
    return moved->addingSeconds(base.unixSeconds() - whole);
}

} // namespace

CalendarPanelModel::CalendarPanelModel(Setup setup, QObject* parent)
    : QObject(parent), m_surface(setup.surface), m_clock(setup.clock), m_calendar(std::move(setup.calendar)),
      m_locale(std::move(setup.locale))
{
    const Date now = m_clock.now();
    m_month = startOfMonth(now, m_calendar);
    m_selectedDay = m_calendar.startOfDay(now).value_or(now);
    connect(&m_surface, &runtime::CalendarSurface::workTasksChanged, this, &CalendarPanelModel::scheduleChange);
    connect(&m_surface, &runtime::CalendarSurface::workSessionsChanged, this, &CalendarPanelModel::scheduleChange);
    connect(&m_surface, &runtime::CalendarSurface::automationWorkersChanged, this,
            &CalendarPanelModel::scheduleChange);
}

Date CalendarPanelModel::now() const
{
    return m_clock.now();
}

// Falls back from the start of the month to the start of the day and then to the date itself, so
// callers always get a date.
Date CalendarPanelModel::startOfMonth(Date date, const Calendar& calendar)
{
    const Calendar::Components at = calendar.components(date);
    if (const std::optional<Date> start = calendar.startOfMonth(at.year, at.month))
        return *start;
    return calendar.startOfDay(date).value_or(date);
}

MonthGrid CalendarPanelModel::grid() const
{
    return MonthGrid(m_month, MonthGrid::Span::month, MonthGrid::Padding::spillover, m_calendar, m_locale);
}

WorkCalendar CalendarPanelModel::buildWorkCalendar(const MonthGrid& grid) const
{
    // When two sessions share an id, the name of the first one is kept.
    QHash<WorkSessionID, QString> names;
    for (const WorkSession& session : m_surface.workSessions())
        if (!names.contains(session.id))
            names.insert(session.id, session.name);
    // A grid without an interval gives a window that starts and ends at the grid's start, so its
    // length is zero.
    const WorkCalendar::Range window = grid.interval().value_or(WorkCalendar::Range{grid.gridStart(), grid.gridStart()});
    return WorkCalendar(m_surface.workTasks(), names, m_surface.automationWorkers(), window, m_calendar, m_clock.now());
}

// Negative values go back. The selected day stays where it is, even if it is no longer in the
// shown month. Nothing is announced when the month cannot be built or does not differ, as with a
// shift of 0.
void CalendarPanelModel::shiftMonth(int months)
{
    const Calendar::Components at = m_calendar.components(m_month);
    const auto [year, month] = Calendar::addingMonths(at.year, at.month, months);
    const std::optional<Date> start = m_calendar.startOfMonth(year, month);
    if (!start || *start == m_month)
        return;
    m_month = *start;
    scheduleChange();
}

void CalendarPanelModel::showToday()
{
    const Date now = m_clock.now();
    m_month = startOfMonth(now, m_calendar);
    m_selectedDay = m_calendar.startOfDay(now).value_or(now);
    scheduleChange();
}

void CalendarPanelModel::selectDay(Date day)
{
    // Both sides of the comparison are starts of days, so picking 10:00 and then 15:00 of one day
    // announces one change at most.
    const Date start = m_calendar.startOfDay(day).value_or(day);
    if (start == m_selectedDay)
        return;
    m_selectedDay = start;
    scheduleChange();
}

// Projected entries offer nothing. A scheduled task that is neither running nor finished gets all
// four actions; once it runs, only the two moves and unschedule remain.
QList<EntryAction> CalendarPanelModel::actions(const WorkCalendar::Entry& entry)
{
    if (entry.isProjected)
        return {};
    QList<EntryAction> offered;
    if (!isTerminal(entry.task.status) && !isRunning(entry.task.status))
        offered.append(EntryAction::runNow);
    if (entry.kind == WorkCalendar::Kind::scheduled || entry.kind == WorkCalendar::Kind::missed)
        offered.append({EntryAction::moveToTomorrow, EntryAction::moveAWeekOut, EntryAction::unschedule});
    return offered;
}

std::optional<TaskSchedule> CalendarPanelModel::movedSchedule(const WorkTask& task, int days) const
{
    // The result below carries no recurrence, so moving a repeating task would end its repetition;
    // such tasks are refused.
    if (!task.schedule || task.schedule->recurrence)
        return std::nullopt;
    // The schedule's own time wins over the occurrence, and without either there is nothing to
    // move.
    const std::optional<Date> base = task.schedule->at ? task.schedule->at : task.occurrence;
    if (!base)
        return std::nullopt;
    // Days are added in the task's own time zone, so a task set for 09:00 there stays at 09:00
    // there even if the panel uses another zone. A missing or unknown zone falls back to the
    // panel's calendar.
    const std::optional<Calendar> zone =
        task.schedule->timeZoneID ? Calendar::forTimeZoneID(*task.schedule->timeZoneID) : std::nullopt;
    const std::optional<Date> moved = addingDays(*base, days, zone.value_or(m_calendar));
    if (!moved)
        return std::nullopt;
    return TaskSchedule{.at = *moved, .recurrence = std::nullopt, .timeZoneID = task.schedule->timeZoneID};
}

std::optional<SessionCommand> CalendarPanelModel::command(EntryAction action, const WorkTask& shown) const
{
    const QList<WorkTask>& tasks = m_surface.workTasks();
    const auto current = std::find_if(tasks.begin(), tasks.end(), [&](const WorkTask& task) { return task.id == shown.id; });
    // The whole task is compared, not just its id. If it changed or vanished after the entry was
    // drawn, no command is built and the action does nothing.
    if (current == tasks.end() || !(*current == shown))
        return std::nullopt;
    const WorkTask& task = *current;
    switch (action)
    {
    case EntryAction::runNow:
        return SessionCommand{task.sessionID, SessionCommandAction::TaskRun{task.id}};
    case EntryAction::moveToTomorrow:
    case EntryAction::moveAWeekOut:
        if (const std::optional<TaskSchedule> moved = movedSchedule(task, action == EntryAction::moveToTomorrow ? 1 : 7))
            return SessionCommand{task.sessionID, SessionCommandAction::TaskReschedule{task.id, *moved}};
        return std::nullopt;
    case EntryAction::unschedule:
        // Rescheduling to no schedule is how a task is taken off the calendar.
        return SessionCommand{task.sessionID, SessionCommandAction::TaskReschedule{task.id, std::nullopt}};
    }
    return std::nullopt;
}

void CalendarPanelModel::perform(EntryAction action, const WorkTask& shown)
{
    // The command is built from the task as the port holds it, which is the task shown.
    if (std::optional<SessionCommand> built = command(action, shown))
        perform(std::move(built->action), shown);
}

// Sends the action as given, without comparing the task to the surface's current one; the overload
// above does that first.
void CalendarPanelModel::perform(SessionCommandAction action, const WorkTask& task)
{
    m_surface.performSessionCommand(SessionCommand{task.sessionID, std::move(action)});
}

// Five calls before the timer fires give one changed(), which always arrives later and never
// inside the call that caused it. Bound to this object, the timer does nothing once the model is
// destroyed.
void CalendarPanelModel::scheduleChange()
{
    if (m_changePending)
        return;
    m_changePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change made by a listener during changed()
        // schedules another one and is not swallowed.
        m_changePending = false;
        Q_EMIT changed();
    });
}

} // namespace quillmar::calendarviews

#include "moc_CalendarPanelModel.cpp"
