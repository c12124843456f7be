// Relative dates through ICU's formatter: the unit chosen, the two presentations, the locale
// and the injected clock; dates and dollar amounts in the locale's own form.

#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::ui::tests {
namespace {

using QMRelativeDate::Presentation;

// 2026-03-02 10:30 in the local zone, as the calendar units are counted there.
Date local(int year, int month, int day, int hour = 10, int minute = 30)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute)));
}

// Passed explicitly, so the expected strings do not depend on the locale of the machine running
// the tests.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

TEST(QMRelativeDate, TheLargestWholeUnitInBothPresentations)
{
    const Date now = local(2026, 3, 2);
    struct Case {
        Date date;
        const char* numeric;
        const char* named;
    };
    // Units are cut down to whole ones, not rounded up: 301.5 s is 5 minutes, 25 hours is 1 day
    // and 8 days is 1 week. Less than a second either way reads as now. The named form differs
    // only where the language has a word for the step, such as "yesterday" for one day back; three
    // days back reads the same in both.
    const QList<Case> cases = {
        {now, "just now", "now"},
        {now.addingSeconds(0.4), "just now", "now"},
        {now.addingSeconds(-59), "59 seconds ago", "59 seconds ago"},
        {now.addingSeconds(-300), "5 minutes ago", "5 minutes ago"},
        {now.addingSeconds(-301.5), "5 minutes ago", "5 minutes ago"},
        {now.addingSeconds(7200), "in 2 hours", "in 2 hours"},
        {now.addingSeconds(-25 * 3600), "1 day ago", "yesterday"},
        {now.addingSeconds(86400), "in 1 day", "tomorrow"},
        {now.addingSeconds(-3 * 86400), "3 days ago", "3 days ago"},
        {now.addingSeconds(-8 * 86400), "1 week ago", "last week"},
        {local(2025, 12, 2), "3 months ago", "3 months ago"},
        {local(2025, 3, 2), "1 year ago", "last year"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QMRelativeDate::format(c.date, now, Presentation::numeric, kEnglish), QString::fromUtf8(c.numeric));
        EXPECT_EQ(QMRelativeDate::format(c.date, now, Presentation::named, kEnglish), QString::fromUtf8(c.named));
    }
}

TEST(QMRelativeDate, TheLocaleAndTheClockAreTheCallers)
{
    ManualClock clock(local(2026, 3, 2));
    const Date fiveMinutesAgo = clock.now().addingSeconds(-300);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(QMRelativeDate::numeric(fiveMinutesAgo, clock, german), QStringLiteral("vor 5 Minuten"));
    EXPECT_EQ(QMRelativeDate::named(clock.now().addingSeconds(-86400), clock, german), QStringLiteral("gestern"));
    // The numeric form of the present is "just now" in English, but German keeps the plain word
    // for now.
    EXPECT_EQ(QMRelativeDate::numeric(clock.now(), clock, german), QStringLiteral("jetzt"));

    // A default-constructed QLocale copies the current default. It is kept here because setDefault
    // acts on the whole process and would otherwise leak into later tests.
    const QLocale before;
    QLocale::setDefault(kEnglish);
    EXPECT_EQ(QMRelativeDate::numeric(fiveMinutesAgo, clock), QStringLiteral("5 minutes ago"));
    // The date stays put while the clock moves: 300 s plus 3600 s is 65 minutes, which reads as
    // one whole hour.
    clock.advanceSeconds(3600);
    EXPECT_EQ(QMRelativeDate::numeric(fiveMinutesAgo, clock), QStringLiteral("1 hour ago"));
    QLocale::setDefault(before);

    // The C locale reads as ICU reads a C environment: in English.
    EXPECT_EQ(QMRelativeDate::numeric(fiveMinutesAgo, clock, QLocale::c()), QStringLiteral("1 hour ago"));
}

TEST(QMRelativeDate, DatesWithoutAFormAreEmpty)
{
    const Date now = local(2026, 3, 2);
    const Date notANumber = Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN());
    // Either date being not a number is enough for an empty result. Comparing with QString()
    // accepts a null and an empty string alike.
    EXPECT_EQ(QMRelativeDate::format(notANumber, now, Presentation::numeric, kEnglish), QString());
    EXPECT_EQ(QMRelativeDate::format(now, notANumber, Presentation::named, kEnglish), QString());
    // The distant past of a case nothing has touched still reads.
    EXPECT_TRUE(QMRelativeDate::format(Date::distantPast(), now, Presentation::numeric, kEnglish).endsWith(u" years ago"));
}

TEST(QMDateText, DatesAndDollarsTakeTheLocalesForm)
{
    const Date date = local(2026, 3, 2);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The space before AM is the narrow no-break one, U+202F; an ordinary space would not compare
    // equal.
    EXPECT_EQ(QMDateText::abbreviatedDateTime(date, kEnglish), QStringLiteral("Mar 2, 2026, 10:30\u202FAM"));
    EXPECT_EQ(QMDateText::abbreviatedDateTime(date, german), QStringLiteral("02.03.2026, 10:30"));
    EXPECT_EQ(QMDateText::abbreviatedDateTime(Date::fromUnixSeconds(std::numeric_limits<double>::infinity()), kEnglish),
              QString());
    EXPECT_EQ(QMDateText::usd(0.42, kEnglish), QStringLiteral("$0.42"));
    EXPECT_EQ(QMDateText::usd(0, kEnglish), QStringLiteral("$0.00"));
    EXPECT_EQ(QMDateText::usd(0, QLocale::c()), QStringLiteral("$0.00"));
    EXPECT_EQ(QMDateText::usd(12.5, QLocale::c()), QStringLiteral("$12.50"));
    // The locale changes the grouping, the decimal mark and the place of the sign, but the
    // currency stays the dollar. A no-break space, U+00A0, stands before the sign.
    EXPECT_EQ(QMDateText::usd(1234.5, german), QStringLiteral("1.234,50\u00A0$"));
    EXPECT_EQ(QMDateText::usd(std::numeric_limits<double>::quiet_NaN(), kEnglish), QString());
}

} // namespace
} // namespace quillmar::ui::tests
