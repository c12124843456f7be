/*
 * Checks how HandoffPolicy::resetDate turns the free text of a reset hint into a point in time,
 * given the current time and a calendar zone. Hints go in through reset(), while at() builds the
 * expected times from wall-clock text in a named zone. Dates are turned into text by resetHintShow
 * before they are compared, so a mismatch prints as two readable values. The current time is
 * passed in, so the results don't depend on the machine's clock.
 */
#include "models/Workers/Handoff/HandoffPolicy.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quillmar;

namespace {

QString resetHintShow(std::optional<Date> date)
{
    return date ? dates::wireString(*date).value_or(QStringLiteral("<unwritable>")) : QStringLiteral("<none>");
}

// Only the date and the time of day are taken from the parsed text and then placed in the given
// zone. The parsed value itself would be in the machine's local zone, as the text carries no
// offset.
Date at(const char* localDateTime, const QTimeZone& zone)
{
    return Date::fromDateTime(QDateTime(QDateTime::fromString(QString::fromUtf8(localDateTime), Qt::ISODate).date(),
                                        QDateTime::fromString(QString::fromUtf8(localDateTime), Qt::ISODate).time(), zone));
}

std::optional<Date> reset(const char* hint, Date now, const QTimeZone& zone)
{
    return HandoffPolicy::resetDate(QString::fromUtf8(hint), now, zone);
}

TEST(HandoffResetHint, RelativeAndClockHintsInTheCalendarZone)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const Date now = at("2024-06-12T10:00:00", berlin);
    struct Case {
        const char* hint;
        std::optional<Date> expected;
    };
    // Durations add up their units, 2 × 3600 + 30 × 60 = 9000 seconds, and a trailing number
    // without a unit is ignored, so "in 1h 30" gives 3600. Days void the whole hint, even after a
    // valid hour. A clock time must lie strictly after now (10:00): "10:01" is today, "10:00"
    // tomorrow. An unclosed bracket leaves the calendar zone in force, while a closed one with an
    // unknown zone gives no date.
    const Case cases[] = {
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"in 2h 30m", now.addingSeconds(9000)},
        {"In 2 Hours 30 Minutes", now.addingSeconds(9000)},
        {"in 45s", now.addingSeconds(45)},
        {"in 1h 30", now.addingSeconds(3600)},
        {"in 5 mins (Europe/Berlin)", now.addingSeconds(300)},
        {"in 2 days", std::nullopt},
        {"in 1h 2 days", std::nullopt},
        {"in 0m", std::nullopt},
        {"in -5m", std::nullopt},
        {"in hours", std::nullopt},
        {"in2h", std::nullopt},
        {"3pm", at("2024-06-12T15:00:00", berlin)},
        {"  3:45 PM\n", at("2024-06-12T15:45:00", berlin)},
        {"9am", at("2024-06-13T09:00:00", berlin)},
        {"10:00", at("2024-06-13T10:00:00", berlin)},
        {"10:01", at("2024-06-12T10:01:00", berlin)},
        {"12am", at("2024-06-13T00:00:00", berlin)},
        {"12pm", at("2024-06-12T12:00:00", berlin)},
        {"0am", std::nullopt},
        {"13pm", std::nullopt},
        {"24:00", std::nullopt},
        {"9:60", std::nullopt},
        {"-1:00", std::nullopt},
        {"9:", std::nullopt},
        {"5:30 utc", std::nullopt},
        {"resets 3pm", std::nullopt},
        {"5.30pm", at("2024-06-13T05:00:00", berlin)},
        {"3pm (America/New_York", at("2024-06-12T15:00:00", berlin)},
        {"3pm (Mars/Olympus)", std::nullopt},
        {"3pm (est-ish)", std::nullopt},
        {"(europe/berlin) 3pm", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resetHintShow(reset(c.hint, now, berlin)), resetHintShow(c.expected)) << c.hint;
    }
    // Called directly because reset() takes a C string and so can't pass an absent hint.
    EXPECT_EQ(HandoffPolicy::resetDate(std::nullopt, now, berlin), std::nullopt);
}

TEST(HandoffResetHint, NamedZonesDecideTheDayAndTime)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    const QTimeZone tokyo("Asia/Tokyo");
    ASSERT_TRUE(newYork.isValid() && tokyo.isValid());

    // 10:00 in Berlin is 04:00 in New York: 3 pm there is still ahead today.
    const Date morning = at("2024-06-12T10:00:00", berlin);
    EXPECT_EQ(resetHintShow(reset("3pm (America/New_York)", morning, berlin)),
              resetHintShow(at("2024-06-12T15:00:00", newYork)));
    EXPECT_EQ(resetHintShow(reset("3pm ( america/new_york\t)", morning, berlin)),
              resetHintShow(at("2024-06-12T15:00:00", newYork)))
        << "the name is trimmed and compared without regard to case";

    // 23:30 in Berlin is already the next day in Tokyo (06:30): 1 am there is tomorrow
    // there, and the date is taken from Tokyo's calendar, not Berlin's.
    const Date lateEvening = at("2024-06-12T23:30:00", berlin);
    EXPECT_EQ(resetHintShow(reset("1am (Asia/Tokyo)", lateEvening, berlin)),
              resetHintShow(at("2024-06-14T01:00:00", tokyo)));
    EXPECT_EQ(resetHintShow(reset("9am (Asia/Tokyo)", lateEvening, berlin)),
              resetHintShow(at("2024-06-13T09:00:00", tokyo)));

    // Across midnight in the calendar's own zone.
    const Date beforeMidnight = at("2024-06-12T23:59:30", berlin);
    // At 23:59:30 midnight is 30 seconds ahead, while 23:59 means 23:59:00, already 30 seconds
    // past, and so moves to the next day.
    EXPECT_EQ(resetHintShow(reset("0:00", beforeMidnight, berlin)), resetHintShow(at("2024-06-13T00:00:00", berlin)));
    EXPECT_EQ(resetHintShow(reset("23:59", beforeMidnight, berlin)), resetHintShow(at("2024-06-13T23:59:00", berlin)));

    // A fixed-offset calendar zone.
    const QTimeZone plusFive(5 * 3600);
    const Date utcNoon = Date::fromDateTime(QDateTime(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc()));
    // 12:00 UTC is 17:00 in this zone, so 6 pm is one hour ahead (13:00 UTC). 4 pm has passed and
    // falls on the next day, at 11:00 UTC.
    EXPECT_EQ(resetHintShow(reset("6pm", utcNoon, plusFive)),
              resetHintShow(Date::fromDateTime(QDateTime(QDate(2024, 1, 1), QTime(13, 0), QTimeZone::utc()))));
    EXPECT_EQ(resetHintShow(reset("4pm", utcNoon, plusFive)),
              resetHintShow(Date::fromDateTime(QDateTime(QDate(2024, 1, 2), QTime(11, 0), QTimeZone::utc()))));
}

TEST(HandoffResetHint, DaylightSavingChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    // The day before clocks go forward (2024-03-31 02:00 → 03:00): 10 am tomorrow is 22
    // hours after 11 am today, and 2:30 am tomorrow does not exist so it moves to 3:30.
    const Date saturday = at("2024-03-30T11:00:00", berlin);
    // The day has to be advanced on the calendar: 86400 seconds added to Saturday's 10:00 would
    // land on 11:00, since this Sunday has only 23 hours.
    EXPECT_EQ(resetHintShow(reset("10am", saturday, berlin)), resetHintShow(saturday.addingSeconds(22 * 3600)));
    EXPECT_EQ(resetHintShow(reset("2:30am", saturday, berlin)), resetHintShow(at("2024-03-31T03:30:00", berlin)));
    // On the day itself the skipped time of today gives no date.
    const Date sundayNight = at("2024-03-31T00:30:00", berlin);
    EXPECT_EQ(reset("2:30am", sundayNight, berlin), std::nullopt);
    // Clocks go back (2024-10-27 03:00 → 02:00): 10 am tomorrow is 24 hours after 11 am.
    const Date beforeFallBack = at("2024-10-26T11:00:00", berlin);
    EXPECT_EQ(resetHintShow(reset("10am", beforeFallBack, berlin)), resetHintShow(beforeFallBack.addingSeconds(24 * 3600)));
}

} // namespace
