#include "models/Calendar/MonthGrid.h"

#include "CalendarFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
using Span = MonthGrid::Span;
using Padding = MonthGrid::Padding;

class MonthGridModel : public ::testing::Test {
protected:
    PinnedZone pinned{"Europe/Berlin"};
    Calendar berlin;
    QLocale sundayFirst{u"en_US"_s};
    QLocale mondayFirst{u"de_DE"_s};

    [[nodiscard]] MonthGrid grid(int year, int month, int day, Span span, Padding padding, const QLocale& locale) const
    {
        return MonthGrid(wall(berlin, year, month, day, 12), span, padding, berlin, locale);
    }
    [[nodiscard]] QDate dayOf(Date date) const { return berlin.localDate(date); }
};

TEST_F(MonthGridModel, LaysAMonthOutWithBlanksOrSpillover)
{
    struct Case {
        const char* name;
        int year;
        int month;
        bool mondayFirst;
        int dayCount;
        int leading;
        int blankCells;
        QDate firstShown;
    };
    const QList<Case> cases{
        {"28-day February on a Sunday, Sunday-first", 2026, 2, false, 28, 0, 28, {2026, 2, 1}},
        {"28-day February on a Monday, Monday-first", 2027, 2, true, 28, 0, 28, {2027, 2, 1}},
        {"leap February on a Thursday", 2024, 2, false, 29, 4, 35, {2024, 1, 28}},
        {"31 days from a Sunday, Monday-first", 2026, 3, true, 31, 6, 42, {2026, 2, 23}},
        {"31 days from a Sunday, Sunday-first", 2026, 3, false, 31, 0, 35, {2026, 3, 1}},
        {"30 days from a Saturday, Monday-first", 2025, 11, true, 30, 5, 35, {2025, 10, 27}},
        {"30 days from a Saturday, Sunday-first", 2025, 11, false, 30, 6, 42, {2025, 10, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QLocale& locale = c.mondayFirst ? mondayFirst : sundayFirst;
        const MonthGrid blanks = grid(c.year, c.month, 15, Span::month, Padding::blanks, locale);
        EXPECT_EQ(blanks.monthStart(), wall(berlin, c.year, c.month, 1));
        EXPECT_EQ(blanks.dayCount(), c.dayCount);
        EXPECT_EQ(blanks.leading(), c.leading);
        EXPECT_EQ(dayOf(blanks.gridStart()), c.firstShown);
        ASSERT_EQ(blanks.cells().size(), c.blankCells);
        for (qsizetype i = 0; i < blanks.cells().size(); ++i) {
            const bool inMonth = i >= c.leading && i < c.leading + c.dayCount;
            EXPECT_EQ(blanks.cells()[i].has_value(), inMonth) << i;
            if (inMonth) {
                EXPECT_EQ(*blanks.cells()[i], wall(berlin, c.year, c.month, int(i) - c.leading + 1)) << i;
            }
        }
        EXPECT_EQ(blanks.weeks().size(), c.blankCells / 7);
        EXPECT_EQ(blanks.weeks().last().size(), 7);
        EXPECT_EQ(blanks.days().size(), c.dayCount);
        const auto [nextYear, nextMonth] = Calendar::addingMonths(c.year, c.month, 1);
        EXPECT_EQ(blanks.interval()->start, blanks.monthStart());
        EXPECT_EQ(blanks.interval()->end, wall(berlin, nextYear, nextMonth, 1));

        const MonthGrid spillover = grid(c.year, c.month, 15, Span::month, Padding::spillover, locale);
        ASSERT_EQ(spillover.cells().size(), 42);
        EXPECT_EQ(spillover.gridStart(), blanks.gridStart());
        EXPECT_EQ(spillover.days().size(), 42);
        for (qsizetype i = 0; i < 42; ++i)
            EXPECT_EQ(dayOf(*spillover.cells()[i]), c.firstShown.addDays(i)) << i;
        EXPECT_EQ(spillover.interval()->start, spillover.gridStart());
        EXPECT_EQ(dayOf(spillover.interval()->end), c.firstShown.addDays(42));
        EXPECT_EQ(berlin.components(spillover.interval()->end).hour, 0);
        for (qsizetype i = 0; i < 42; ++i) {
            const QDate shown = dayOf(*spillover.cells()[i]);
            EXPECT_EQ(spillover.isInMonth(*spillover.cells()[i]), shown.month() == c.month) << i;
        }
    }
}

TEST_F(MonthGridModel, FebruaryOnTheFirstWeekdaySpillsTwoWeeksOfMarch)
{
    const MonthGrid grid = this->grid(2026, 2, 1, Span::month, Padding::spillover, sundayFirst);
    const QList<Date> days = grid.days();
    for (qsizetype i = 28; i < 42; ++i) {
        EXPECT_EQ(dayOf(days[i]), QDate(2026, 3, int(i) - 27));
        EXPECT_FALSE(grid.isInMonth(days[i]));
    }
    EXPECT_TRUE(grid.isInMonth(wall(berlin, 2026, 2, 28, 23, 59, 59)));
    EXPECT_FALSE(grid.isInMonth(wall(berlin, 2026, 3, 1)));
    // Same month of another year.
    EXPECT_FALSE(grid.isInMonth(wall(berlin, 2025, 2, 10)));
}

TEST_F(MonthGridModel, AWeekStartsOnTheLocalesFirstWeekday)
{
    for (const Padding padding : {Padding::blanks, Padding::spillover}) {
        // Wednesday 12 March 2025.
        const MonthGrid monday = grid(2025, 3, 12, Span::week, padding, mondayFirst);
        EXPECT_EQ(monday.gridStart(), wall(berlin, 2025, 3, 10));
        ASSERT_EQ(monday.cells().size(), 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(monday.cells()[i], wall(berlin, 2025, 3, 10 + i));
        EXPECT_EQ(monday.interval()->end, wall(berlin, 2025, 3, 17));
        // The month is still the anchor's.
        EXPECT_EQ(monday.monthStart(), wall(berlin, 2025, 3, 1));
        EXPECT_EQ(monday.dayCount(), 31);
        EXPECT_EQ(monday.leading(), 5);

        const MonthGrid sunday = grid(2025, 3, 12, Span::week, padding, sundayFirst);
        EXPECT_EQ(sunday.gridStart(), wall(berlin, 2025, 3, 9));
        EXPECT_EQ(sunday.leading(), 6);
    }
    // A week across the month's end.
    const MonthGrid across = grid(2025, 3, 31, Span::week, Padding::blanks, mondayFirst);
    EXPECT_EQ(dayOf(across.cells().last().value()), QDate(2025, 4, 6));
    EXPECT_TRUE(across.isInMonth(*across.cells().first()));
    EXPECT_FALSE(across.isInMonth(*across.cells().last()));
}

TEST_F(MonthGridModel, DaysOfTheWallClockAcrossTheAutumnChange)
{
    // 26 October 2025 is 25 hours long in Berlin; the anchor is 02:30 of its second pass.
    const Date repeated = Date::fromUnixSeconds(wall(berlin, 2025, 10, 26, 2, 30).unixSeconds() + 3600);
    ASSERT_EQ(berlin.components(repeated).hour, 2);
    const MonthGrid grid(repeated, Span::month, Padding::blanks, berlin, mondayFirst);
    EXPECT_EQ(grid.monthStart(), wall(berlin, 2025, 10, 1));
    EXPECT_EQ(grid.days().size(), 31);
    const QList<Date> days = grid.days();
    EXPECT_EQ(days[25], wall(berlin, 2025, 10, 26));
    EXPECT_EQ(days[26].secondsSince(days[25]), 25 * 3600);
    EXPECT_EQ(grid.interval()->end, wall(berlin, 2025, 11, 1));
    const MonthGrid week(repeated, Span::week, Padding::blanks, berlin, mondayFirst);
    EXPECT_EQ(week.gridStart(), wall(berlin, 2025, 10, 20));
    EXPECT_EQ(week.cells().last(), wall(berlin, 2025, 10, 26));
}

TEST_F(MonthGridModel, WeekdaySymbolsBeginOnTheFirstWeekday)
{
    EXPECT_EQ(MonthGrid::weekdaySymbols(sundayFirst), (QStringList{u"S"_s, u"M"_s, u"T"_s, u"W"_s, u"T"_s, u"F"_s, u"S"_s}));
    EXPECT_EQ(MonthGrid::weekdaySymbols(mondayFirst), (QStringList{u"M"_s, u"D"_s, u"M"_s, u"D"_s, u"F"_s, u"S"_s, u"S"_s}));
    EXPECT_EQ(grid(2025, 3, 1, Span::month, Padding::blanks, mondayFirst).weekdaySymbols(),
              MonthGrid::weekdaySymbols(mondayFirst));
    const QStringList week{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s};
    EXPECT_EQ(MonthGrid::rotatedSymbols(week, 7), (QStringList{u"7"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s}));
    EXPECT_EQ(MonthGrid::rotatedSymbols(week, 1), week);
    const QStringList six{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s};
    EXPECT_EQ(MonthGrid::rotatedSymbols(six, 2), six);
}

} // namespace
} // namespace quillmar::calendar::tests
