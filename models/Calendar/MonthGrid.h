#pragma once
// One month, or one week, of days laid out seven to a row for a calendar view: the month's
// first day and length, the cells before its first day, the first day shown and the cells in
// reading order, each a day (the start of that day) or a blank. Days are counted on the
// calendar's wall clock, so a day of 23 or 25 hours is one cell. The first weekday and the
// weekday symbols come from the locale. Built once; a plain value.

#include "models/Automation/Calendar.h"
#include "models/Calendar/WorkCalendar.h"

#include <QList>
#include <QLocale>
#include <QStringList>

#include <optional>

namespace quillmar {

class MonthGrid {
public:
    enum class Span { month, week };
    // How a month grid fills the cells outside the month: blanks, or the neighbouring
    // months' days in six full rows.
    enum class Padding { blanks, spillover };
    using Interval = WorkCalendar::Range;

    MonthGrid(Date anchor, Span span, Padding padding, const Calendar& calendar, const QLocale& locale = QLocale());

    [[nodiscard]] Date anchor() const { return m_anchor; }
    [[nodiscard]] Span span() const { return m_span; }
    [[nodiscard]] Padding padding() const { return m_padding; }
    [[nodiscard]] const Calendar& calendar() const { return m_calendar; }
    [[nodiscard]] const QLocale& locale() const { return m_locale; }
    // 1 = Sunday … 7 = Saturday, from the locale.
    [[nodiscard]] int firstWeekday() const { return m_firstWeekday; }

    [[nodiscard]] Date monthStart() const { return m_monthStart; }
    [[nodiscard]] int dayCount() const { return m_dayCount; }
    // 0-6: the cells of the first row before the month's first day.
    [[nodiscard]] int leading() const { return m_leading; }
    [[nodiscard]] Date gridStart() const { return m_gridStart; }
    [[nodiscard]] const QList<std::optional<Date>>& cells() const { return m_cells; }

    // The cells seven to a row.
    [[nodiscard]] QList<QList<std::optional<Date>>> weeks() const;
    // The days of the cells that are not blank, in cell order.
    [[nodiscard]] QList<Date> days() const;
    // From the start of the first day shown to the start of the day after the last one; none
    // without a day.
    [[nodiscard]] std::optional<Interval> interval() const;
    // Whether `date` falls in the grid's month (and year) in its calendar.
    [[nodiscard]] bool isInMonth(Date date) const;

    // The locale's very short stand-alone weekday symbols, its first weekday first.
    [[nodiscard]] QStringList weekdaySymbols() const { return weekdaySymbols(m_locale); }
    [[nodiscard]] static QStringList weekdaySymbols(const QLocale& locale);
    // Symbols listed Sunday first, rotated so that `firstWeekday` (1 = Sunday … 7) comes first;
    // a list that is not seven symbols unchanged.
    [[nodiscard]] static QStringList rotatedSymbols(const QStringList& symbols, int firstWeekday);
    // The locale's first weekday, 1 = Sunday … 7 = Saturday.
    [[nodiscard]] static int firstWeekday(const QLocale& locale);

private:
    Date m_anchor;
    Span m_span;
    Padding m_padding;
    Calendar m_calendar;
    QLocale m_locale;
    int m_firstWeekday = 1;
    Date m_monthStart;
    int m_dayCount = 30;
    int m_leading = 0;
    Date m_gridStart;
    QList<std::optional<Date>> m_cells;
};

} // namespace quillmar
