/*
 * Pins down how a Date is written to and read from its wire, ISO 8601 and store texts, and how its
 * millisecond arithmetic behaves. The tests share no state and compare with fixed instants.
 * Writers and parsers answer with an optional, so a value that has no text and a text that is
 * refused are both expected as nullopt, and a dereference stands only where a result must exist.
 */
#include "models/Foundation/Date.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>

using namespace quillmar;

namespace {

TEST(Date, WireTextRoundsHalfAwayFromZero)
{
    // The two cases of 0.0005 are half a millisecond either side of 1970: the positive one goes up
    // to .001, the negative one back to .999 of the last second of 1969.
    const std::pair<double, const char16_t*> cases[] = {
        {86400.25, u"1970-01-02T00:00:00.250Z"},
        {0, u"1970-01-01T00:00:00.000Z"},
        {0.0005, u"1970-01-01T00:00:00.001Z"},
        {-0.0005, u"1969-12-31T23:59:59.999Z"},
        {-1.5, u"1969-12-31T23:59:58.500Z"},
        {951782400, u"2000-02-29T00:00:00.000Z"},
        {Date::kReferenceToUnix, u"2001-01-01T00:00:00.000Z"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(dates::wireString(Date::fromUnixSeconds(seconds)), QString::fromUtf16(text)) << seconds;
        // The text holds milliseconds only, so parsing gives back the rounded date: 0.0005 returns
        // as 0.001.
        EXPECT_EQ(dates::parseWire(QStringView(text)), Date::fromUnixSeconds(seconds).roundedToMilliseconds());
    }
    EXPECT_EQ(dates::wireString(Date::distantPast()), QStringLiteral("0001-01-01T00:00:00.000Z"));
    EXPECT_EQ(dates::wireString(Date::distantFuture()), QStringLiteral("4001-01-01T00:00:00.000Z"));
    // A quarter of a second is exact in binary, so plain equality is enough here.
    EXPECT_EQ(dates::parseWire(u"1970-01-02T00:00:00.250Z")->unixSeconds(), 86400.25);
}

TEST(Date, SubMillisecondDatesSurviveEncodeThenDecodeAtTheMillisecond)
{
    const Date date = Date::fromUnixSeconds(1700000000.1234567);
    const QString text = *dates::wireString(date);
    EXPECT_EQ(text, QStringLiteral("2023-11-14T22:13:20.123Z"));
    const Date back = *dates::parseWire(text);
    // Writing the parsed date must give the same text again; otherwise a date would drift each
    // time it is stored and read.
    EXPECT_EQ(*dates::wireString(back), text);
    EXPECT_EQ(back, date.roundedToMilliseconds());
    // Half a millisecond goes up to a whole one.
    EXPECT_EQ(*dates::parseWire(u"1970-01-01T00:00:00.0005Z"), Date::fromUnixSeconds(0.001)) << "extra digits round";
    // The offset is taken off: 01:00 at +0100 is midnight UTC.
    EXPECT_EQ(*dates::parseWire(u"1970-01-01T01:00:00.000+0100"), Date::fromUnixSeconds(0));
}

TEST(Date, LongFractionsRoundTheWholeTimeFromTheirDigits)
{
    // The whole time goes to its nearest millisecond, halves away from zero: before 1970 the
    // extra digits pull towards zero and an exact half goes to the past.
    const std::pair<const char16_t*, std::int64_t> cases[] = {
        {u"1970-01-01T00:00:00.5005Z", 501},
        {u"1970-01-01T00:00:00.50049999Z", 500},
        {u"1970-01-01T00:00:00.0005Z", 1},
        {u"1970-01-01T00:00:00.0004999Z", 0},
        {u"1970-01-01T00:00:00.9995Z", 1000},
        {u"1969-12-31T23:59:59.9995Z", -1},
        {u"1969-12-31T23:59:59.99951Z", 0},
        {u"1969-12-31T23:59:59.9994Z", -1},
        {u"1969-12-31T23:59:59.9996Z", 0},
        {u"1969-12-31T23:59:58.5005Z", -1500},
        {u"1969-12-31T23:59:58.50051Z", -1499},
        {u"1900-01-01T00:00:00.0005Z", -2208988800000},
        {u"1900-01-01T00:00:00.00051Z", -2208988799999},
        {u"2038-01-19T03:14:08.1235000Z", 2147483648124},
        {u"1970-01-01T01:00:00.0015+0100", 2},
    };
    // Before 1970 the fraction counts up towards zero: 23:59:59.9995 is -0.5 ms and goes to -1,
    // while 23:59:59.99951 is -0.49 ms and goes to 0. In the same way 23:59:58.5005 is -1499.5 ms
    // and becomes -1500.
    for (const auto& [text, ms] : cases) {
        const auto parsed = dates::parseWire(QStringView(text));
        // Stops the test here, since the next line reads the parsed value.
        ASSERT_TRUE(parsed) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(parsed->unixMilliseconds(), ms) << QString::fromUtf16(text).toStdString();
    }
}

TEST(Date, MillisecondArithmeticIsExactAcrossBinaryBoundaries)
{
    // Just below 2^28 s the spacing of doubles changes; floating seconds lose the last
    // millisecond there, whole milliseconds do not.
    const Date before = Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 - 998);
    // This goes from 268,435,455.002 s to 268,435,456.002 s, across 2^28.
    const Date after = before.addingMilliseconds(1000);
    EXPECT_EQ(after, Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 + 2));
    EXPECT_EQ(after.millisecondsSince(before), 1000);
    EXPECT_EQ(before.millisecondsSince(after), -1000);
    EXPECT_EQ(after.elapsedMillisecondsSince(before), 1000.0);
    // NaN has no millisecond count, so the difference is missing rather than 0.
    EXPECT_EQ(Date::fromUnixSeconds(std::nan("")).millisecondsSince(before), std::nullopt);
}

TEST(Date, ParsersRejectOtherShapes)
{
    // After the first two, each text departs from the wire form in one point: no fraction, a space
    // for the "T", a month of one digit, month 13, 30 February, hour 24, no zone, a trailing
    // space, an empty fraction, and a colon in the offset.
    const char16_t* bad[] = {
        u"yesterday", u"", u"1970-01-02T00:00:00Z", u"1970-01-02 00:00:00.000Z", u"1970-1-02T00:00:00.000Z",
        u"1970-13-02T00:00:00.000Z", u"1970-02-30T00:00:00.000Z", u"1970-01-02T24:00:00.000Z",
        u"1970-01-02T00:00:00.000", u"1970-01-02T00:00:00.000Z ", u"1970-01-02T00:00:00.Z",
        u"1970-01-02T00:00:00.000+01:00",
    };
    for (const char16_t* text : bad)
        EXPECT_EQ(dates::parseWire(QStringView(text)), std::nullopt) << QString::fromUtf16(text).toStdString();
}

TEST(Date, SecondsAndStoreForms)
{
    // Half a second before 1970 must read as the last second of 1969; cutting towards zero would
    // give 1970.
    EXPECT_EQ(dates::iso8601SecondsString(Date::fromUnixSeconds(-0.5)), QStringLiteral("1969-12-31T23:59:59Z"));
    // 02:30 at +01:00 is 01:30 UTC. Unlike the wire form, this one takes a colon in the offset.
    EXPECT_EQ(dates::parseIso8601Seconds(u"2024-03-10T02:30:00+01:00"), Date::fromUnixSeconds(1710034200));
    // The seconds parser refuses the fraction that parseIso8601 accepts on the next line.
    EXPECT_EQ(dates::parseIso8601Seconds(u"2024-03-10T01:30:00.5Z"), std::nullopt);
    EXPECT_EQ(dates::parseIso8601(u"2024-03-10T01:30:00.5Z"), Date::fromUnixSeconds(1710034200.5));

    // .9996 rounds to 1000 ms, so the carry has to reach the seconds: 20 becomes 21.000.
    const Date date = Date::fromUnixSeconds(1700000000.9996);
    const QString stored = *dates::storeString(date);
    EXPECT_EQ(stored, QStringLiteral("2023-11-14 22:13:21.000"));
    EXPECT_EQ(dates::parseStore(stored), date.roundedToMilliseconds()) << "stored text gives back the rounded value";
    // Stored texts must sort as their times do. As bare numbers "99" would sort after "100"; as
    // dates they end in 01:39 and 01:40.
    EXPECT_LT(*dates::storeString(Date::fromUnixSeconds(99)), *dates::storeString(Date::fromUnixSeconds(100)));
    EXPECT_EQ(dates::storeString(Date::fromUnixSeconds(std::nan(""))), std::nullopt);
    EXPECT_EQ(dates::wireString(Date::fromUnixSeconds(400000000000.0)), std::nullopt) << "year past 9999";
}

TEST(Date, ConvertsToAndFromQtAndUnixTime)
{
    const QDateTime dateTime = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    const Date date = Date::fromDateTime(dateTime);
    EXPECT_EQ(date.toDateTime(), dateTime);
    // The subtraction is done in doubles and may round, so this allows a few units in the last
    // place where the other checks are exact.
    EXPECT_DOUBLE_EQ(date.referenceSeconds(), 1700000000.123 - Date::kReferenceToUnix);
    EXPECT_EQ(date.unixMilliseconds(), 1700000000123);
    EXPECT_LT(Date::distantPast(), date);
    EXPECT_EQ(date.addingSeconds(1).secondsSince(date), 1.0);
}

} // namespace
