/*
 * Builds the cells of a month or week view once, in the constructor, each cell being the start of
 * a day or empty. The rows, the list of days and the covered interval are then read from those
 * cells. The week's first day comes from the locale, while day boundaries come from the calendar.
 * Cells are found by stepping calendar dates, not by adding 24 hours, so days of 23 or 25 hours do
 * not shift the grid.
 */
#include "models/Calendar/MonthGrid.h"

namespace quillmar {

namespace {

constexpr int kDaysPerWeek = 7;
// Six full weeks: up to 6 leading days and 31 of the month make 37 cells, more than five rows
// hold.
constexpr int kSpilloverCells = 42;

// How many days `day` lies after the week's first weekday.
int daysIntoWeek(const QDate& day, int firstWeekday)
{
    // Adding a week keeps the difference from going negative: with Monday (2) first, Sunday gives
    // (1 - 2 + 7) % 7 = 6.
    return (Calendar::weekday(day) - firstWeekday + kDaysPerWeek) % kDaysPerWeek;
}

} // namespace

MonthGrid::MonthGrid(Date anchor, Span span, Padding padding, const Calendar& calendar, const QLocale& locale)
    : m_anchor(anchor), m_span(span), m_padding(padding), m_calendar(calendar), m_locale(locale),
      m_firstWeekday(firstWeekday(locale))
{
    const QDate anchorDay = calendar.localDate(anchor);
    const Date anchorDayStart = calendar.startOfDay(anchor).value_or(anchor);
    const QDate firstDay(anchorDay.year(), anchorDay.month(), 1);
    m_monthStart = calendar.startOfMonth(anchorDay.year(), anchorDay.month()).value_or(anchorDayStart);
    if (const int days = Calendar::daysInMonth(anchorDay.year(), anchorDay.month()); days > 0)
        m_dayCount = days;
    m_leading = firstDay.isValid() ? daysIntoWeek(firstDay, m_firstWeekday) : 0;

    // A date that is invalid or that the calendar cannot place becomes an empty cell, so the cells
    // after it keep their weekday columns.
    const auto dayAfter = [&](const QDate& base, qint64 days) -> std::optional<Date> {
        const QDate day = base.addDays(days);
        return day.isValid() ? calendar.date(day) : std::nullopt;
    };

    if (span == Span::week) {
        const QDate weekStart = anchorDay.addDays(-daysIntoWeek(anchorDay, m_firstWeekday));
        m_gridStart = dayAfter(weekStart, 0).value_or(anchorDayStart);
        for (int day = 0; day < kDaysPerWeek; ++day)
            m_cells.append(dayAfter(weekStart, day));
        return;
    }

    const QDate gridFirst = firstDay.addDays(-m_leading);
    m_gridStart = dayAfter(gridFirst, 0).value_or(m_monthStart);
    if (padding == Padding::spillover) {
        for (int day = 0; day < kSpilloverCells; ++day)
            m_cells.append(dayAfter(gridFirst, day));
        return;
    }
    m_cells.fill(std::nullopt, m_leading);
    for (int day = 0; day < m_dayCount; ++day)
        m_cells.append(dayAfter(firstDay, day));
    // Fills up the last row: 3 leading cells and 30 days make 33, so two more are added.
    while (m_cells.size() % kDaysPerWeek != 0)
        m_cells.append(std::nullopt);
}

QList<QList<std::optional<Date>>> MonthGrid::weeks() const
{
    QList<QList<std::optional<Date>>> rows;
    for (qsizetype start = 0; start < m_cells.size(); start += kDaysPerWeek)
        rows.append(m_cells.mid(start, kDaysPerWeek));
    return rows;
}

QList<Date> MonthGrid::days() const
{
    QList<Date> out;
    for (const std::optional<Date>& cell : m_cells) {
        if (cell)
            out.append(*cell);
    }
    return out;
}

std::optional<MonthGrid::Interval> MonthGrid::interval() const
{
    const QList<Date> shown = days();
    if (shown.isEmpty())
        return std::nullopt;
    const std::optional<Date> start = m_calendar.startOfDay(shown.first());
    // The end is the start of the day after the last one shown, and so lies outside the interval.
    const QDate next = m_calendar.localDate(shown.last()).addDays(1);
    const std::optional<Date> end = next.isValid() ? m_calendar.date(next) : std::nullopt;
    if (!start || !end)
        return std::nullopt;
    return Interval{*start, *end};
}

bool MonthGrid::isInMonth(Date date) const
{
    const Calendar::Components day = m_calendar.components(date);
    const Calendar::Components month = m_calendar.components(m_monthStart);
    return day.year == month.year && day.month == month.month;
}

QStringList MonthGrid::weekdaySymbols(const QLocale& locale)
{
    QStringList symbols;
    // Sunday first, as the calendar numbers weekdays; Qt counts Monday 1 … Sunday 7.
    for (const int qtDay : {7, 1, 2, 3, 4, 5, 6})
        symbols.append(locale.standaloneDayName(qtDay, QLocale::NarrowFormat));
    return rotatedSymbols(symbols, firstWeekday(locale));
}

QStringList MonthGrid::rotatedSymbols(const QStringList& symbols, int firstWeekday)
{
    if (symbols.size() != kDaysPerWeek)
        return symbols;
    QStringList rotated;
    // With Monday (2) first, the list begins at index 1 and Sunday moves to the end.
    for (int i = 0; i < kDaysPerWeek; ++i)
        rotated.append(symbols[((i + firstWeekday - 1) % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek]);
    return rotated;
}

int MonthGrid::firstWeekday(const QLocale& locale)
{
    // Qt's Sunday, 7, becomes 1 and its Monday, 1, becomes 2, matching the calendar's numbering.
    return static_cast<int>(locale.firstDayOfWeek()) % kDaysPerWeek + 1;
}

} // namespace quillmar
