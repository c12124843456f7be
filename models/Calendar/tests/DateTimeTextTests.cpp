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

} // namespace
} // namespace quillmar::calendar::tests
