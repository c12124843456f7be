#include "models/Calendar/DateTimeText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::calendar::tests {
namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

TEST(DateTimeText, OneInstantReadsInTheZoneGiven)
{
    // 2026-03-02 09:30:15 UTC.
    const Date instant = Date::fromUnixSeconds(1772443815);
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone kolkata("Asia/Kolkata");
    EXPECT_EQ(DateTimeText::abbreviatedDateTime(instant, berlin, kEnglish), QStringLiteral("Mar 2, 2026, 10:30\u202FAM"));
    EXPECT_EQ(DateTimeText::abbreviatedDateTime(instant, kolkata, kEnglish), QStringLiteral("Mar 2, 2026, 3:00\u202FPM"));
    EXPECT_EQ(DateTimeText::abbreviatedDateTimeWithSeconds(instant, kolkata, kEnglish),
              QStringLiteral("Mar 2, 2026, 3:00:15\u202FPM"));
    EXPECT_EQ(DateTimeText::abbreviatedDateTime(instant, berlin, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("02.03.2026, 10:30"));
    EXPECT_EQ(DateTimeText::abbreviatedDateTime(Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN()), berlin,
                                                kEnglish),
              QString());
}

// A time on the minute never shows seconds, even in a locale whose short format holds them;
// seconds that are there still show.
TEST(DateTimeText, AShortTimeShowsSecondsOnlyWhenItHasThem)
{
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        const char* name;
        QTime time;
        QLocale locale;
        QString expected;
    } cases[] = {
        {"C on the minute", QTime(9, 0), c, QStringLiteral("09:00")},
        {"C with seconds", QTime(9, 0, 30), c, QStringLiteral("09:00:30")},
        {"German", QTime(21, 5), german, QStringLiteral("21:05")},
        {"US English as Qt writes it", QTime(9, 0), kEnglish, kEnglish.toString(QTime(9, 0), QLocale::ShortFormat)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DateTimeText::shortTime(row.time, row.locale), row.expected);
    }
}

} // namespace
} // namespace quillmar::calendar::tests
