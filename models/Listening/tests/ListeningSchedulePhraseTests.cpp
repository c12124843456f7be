/*
 * Compares the words written for a schedule with fixed texts. A recurrence is put into words from
 * its stored numbers, a single moment is first moved into the zone of the calendar passed in, and
 * a schedule with neither gives an empty text. The locale is passed in as well, so the machine's
 * own settings do not decide the names or the clock style.
 */
#include "models/Listening/ScheduleSpeech.h"

#include "models/Listening/tests/ListeningFixtures.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quillmar;
using quillmar::fixtures::kUS;

namespace {

// The schedule's zone differs on purpose from the New York calendar used below: daily at 7:00 has
// to read 7:00 AM, with no shift between the two zones.
TaskSchedule recurring(ScheduleSpec spec)
{
    TaskSchedule schedule;
    schedule.recurrence = spec;
    schedule.timeZoneID = QStringLiteral("Europe/Berlin");
    return schedule;
}

} // namespace

TEST(SchedulePhrase, RecurrencesInUSEnglish)
{
    const Calendar calendar(QTimeZone(QByteArrayLiteral("America/New_York")));
    // Intervals are in seconds. Whole hours are written as hours and the rest in whole minutes, so
    // 5400 is 90 minutes and 90 drops to 1; anything under a minute, even a negative value, is
    // raised to 1. An hour of 25 reads as midnight. Weekdays count from Sunday as 1, so 2 is
    // Monday and 6 is Friday, and an ordinal of -1 means the last one in the month.
    const std::pair<TaskSchedule, const char*> table[] = {
        {recurring(ScheduleSpec::interval(30)), "Every 1 minute"},
        {recurring(ScheduleSpec::interval(60)), "Every 1 minute"},
        {recurring(ScheduleSpec::interval(90)), "Every 1 minute"},
        {recurring(ScheduleSpec::interval(-5)), "Every 1 minute"},
        {recurring(ScheduleSpec::interval(900)), "Every 15 minutes"},
        {recurring(ScheduleSpec::interval(3600)), "Every 1 hour"},
        {recurring(ScheduleSpec::interval(7200)), "Every 2 hours"},
        {recurring(ScheduleSpec::interval(5400)), "Every 90 minutes"},
        {recurring(ScheduleSpec::daily(7, 0)), "Every day at 7:00 AM"},
        {recurring(ScheduleSpec::daily(0, 5)), "Every day at 12:05 AM"},
        {recurring(ScheduleSpec::daily(25, 0)), "Every day at 12:00 AM"},
        {recurring(ScheduleSpec::weekly(2, 9, 30)), "Every Monday at 9:30 AM"},
        {recurring(ScheduleSpec::monthly(1, 9, 0)), "Monthly on the 1st at 9:00 AM"},
        {recurring(ScheduleSpec::monthly(22, 18, 0)), "Monthly on the 22nd at 6:00 PM"},
        {recurring(ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0)), "Monthly on the last Friday at 5:00 PM"},
        {recurring(ScheduleSpec::monthlyOrdinal(1, 2, 9, 0)), "Monthly on the first Monday at 9:00 AM"},
        {recurring(ScheduleSpec::monthlyOrdinal(5, 2, 9, 0)), "Monthly on the 5th Monday at 9:00 AM"},
        {recurring(ScheduleSpec::monthlyOrdinal(0, 2, 9, 0)), "Monthly on the 1st Monday at 9:00 AM"},
        {TaskSchedule{}, ""},
    };
    for (const auto& [schedule, expected] : table)
        EXPECT_EQ(ScheduleSpeech::phrase(schedule, calendar, kUS), QString::fromUtf8(expected)) << expected;
}

TEST(SchedulePhrase, AMomentIsWrittenInTheCalendarsZone)
{
    TaskSchedule once;
    // 22:00 UTC is 17:00 in New York, five hours behind in December, and 7:00 the next morning in
    // Tokyo, nine hours ahead. The weekday and the date have to move along with the hour.
    once.at = Date::fromDateTime(QDateTime(QDate(2026, 12, 3), QTime(22, 0), QTimeZone::utc()));
    EXPECT_EQ(ScheduleSpeech::phrase(once, Calendar(QTimeZone(QByteArrayLiteral("America/New_York"))), kUS),
              QStringLiteral("Thursday, Dec 3, 5:00 PM"));
    EXPECT_EQ(ScheduleSpeech::phrase(once, Calendar(QTimeZone(QByteArrayLiteral("Asia/Tokyo"))), kUS),
              QStringLiteral("Friday, Dec 4, 7:00 AM"));

    // A recurrence is read before the moment.
    once.recurrence = ScheduleSpec::daily(7, 0);
    EXPECT_EQ(ScheduleSpeech::phrase(once, Calendar(QTimeZone::utc()), kUS), QStringLiteral("Every day at 7:00 AM"));
}

TEST(SchedulePhrase, WeekdayNamesAndClockTimes)
{
    EXPECT_EQ(ScheduleSpeech::weekdayName(1, kUS), QStringLiteral("Sunday"));
    EXPECT_EQ(ScheduleSpeech::weekdayName(7, kUS), QStringLiteral("Saturday"));
    // A number outside 1 to 7 is moved to the nearest end: 0 reads as Sunday and 9 as Saturday.
    EXPECT_EQ(ScheduleSpeech::weekdayName(0, kUS), QStringLiteral("Sunday"));
    EXPECT_EQ(ScheduleSpeech::weekdayName(9, kUS), QStringLiteral("Saturday"));
    EXPECT_EQ(ScheduleSpeech::weekdayName(4, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("Mittwoch"));

    EXPECT_EQ(ScheduleSpeech::timeText(18, 30, kUS), QStringLiteral("6:30 PM"));
    EXPECT_EQ(ScheduleSpeech::timeText(7, 0, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("07:00"));
    // The text does not depend on the day: 2:30 reads as 2:30 on the day clocks skip it too.
    EXPECT_EQ(ScheduleSpeech::timeText(2, 30, kUS), QStringLiteral("2:30 AM"));
    // A time that does not exist falls back to midnight; the 60 minutes are not carried over to
    // 1:00 PM.
    EXPECT_EQ(ScheduleSpeech::timeText(12, 60, kUS), QStringLiteral("12:00 AM"));
}
