/*
 * Checks how typed phrases become schedules. The current moment, the calendar and the locale are
 * all passed in, so results do not depend on the day or the machine. Table rows describe an
 * outcome relative to now, and expectParse turns that into a real moment with the calendar at
 * hand, which lets one table serve several zones. Further tests cover counts at the edge of 64
 * bits, days when clocks change, the separate matching steps and very long input.
 */
#include "models/Listening/ScheduleSpeech.h"

#include "models/Listening/tests/ListeningFixtures.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quillmar;
using quillmar::fixtures::kUS;

namespace {

Calendar zone(const char* id)
{
    return Calendar(QTimeZone(QByteArray(id)));
}

// What a phrase should give, against now on a Wednesday at 10:00.
struct Expected {
    // Decides which of the other fields count: `at` uses the days, hour and minute, `fromNow` only
    // the seconds, `recurrence` only the spec.
    enum class Kind { none, recurrence, at, fromNow } kind = Kind::none;
    std::optional<ScheduleSpec> recurrence;
    int daysAfterToday = 0;
    int hour = 0;
    int minute = 0;
    qint64 secondsFromNow = 0;
};

Expected none() { return {}; }
Expected repeating(ScheduleSpec spec) { return {Expected::Kind::recurrence, spec}; }
// Days are calendar days after today in the zone under test, and the hour is local time there.
Expected on(int daysAfterToday, int hour, int minute = 0)
{
    return {Expected::Kind::at, std::nullopt, daysAfterToday, hour, minute};
}
Expected fromNow(qint64 seconds) { return {Expected::Kind::fromNow, std::nullopt, 0, 0, 0, seconds}; }

// Expected outcome of a parse, checked the same way in every zone.
void expectParse(const char* phrase, const Expected& expected, Date now, const Calendar& calendar)
{
    // Adds the phrase to every failure below, since all rows fail at the same lines.
    SCOPED_TRACE(phrase);
    const std::optional<TaskSchedule> schedule = ScheduleSpeech::parse(QString::fromUtf8(phrase), now, calendar, kUS);
    if (expected.kind == Expected::Kind::none) {
        EXPECT_FALSE(schedule) << (schedule && schedule->at ? dates::wireString(*schedule->at)->toStdString() : "");
        return;
    }
    ASSERT_TRUE(schedule);
    // Every schedule that was read carries the calendar's zone, whichever kind it is.
    EXPECT_EQ(schedule->timeZoneID, QString::fromUtf8(calendar.timeZone().id()));
    switch (expected.kind) {
    case Expected::Kind::recurrence:
        // A schedule holds either a recurrence or a moment, so each case also checks that the
        // other is absent.
        EXPECT_FALSE(schedule->at);
        EXPECT_EQ(schedule->recurrence, expected.recurrence);
        break;
    case Expected::Kind::at: {
        EXPECT_FALSE(schedule->recurrence);
        // Counts days on the local date and sets the clock time afterwards. Adding 24 hours a day
        // to `now` would be an hour off whenever clocks change in between, as they do before
        // December 3.
        const QDate day = calendar.localDate(now).addDays(expected.daysAfterToday);
        EXPECT_EQ(schedule->at, calendar.date(day, expected.hour, expected.minute))
            << (schedule->at ? dates::wireString(*schedule->at)->toStdString() : "none");
        break;
    }
    case Expected::Kind::fromNow:
        EXPECT_FALSE(schedule->recurrence);
        EXPECT_EQ(schedule->at, now.addingSeconds(static_cast<double>(expected.secondsFromNow)));
        break;
    // Handled by the early return above; the case keeps the switch complete.
    case Expected::Kind::none:
        break;
    }
}

} // namespace

TEST(ScheduleSpeech, PhrasesAgainstAWednesdayMorningInTwoZones)
{
    // A bare hour from 1 to 6 is taken as afternoon, so "daily at 5" is 17:00, while "at 7" stays
    // in the morning. Without an hour it is 9:00, or 19:00 for "tonight". A time must lie after
    // now: "at 9" has passed and moves to tomorrow, and so does "today at 10", which is exactly
    // now; "wednesday at 9" moves a full week. December 3 is 176 days after June 10, and "12/3" is
    // read month first.
    const std::pair<const char*, Expected> table[] = {
        {"every day at 7", repeating(ScheduleSpec::daily(7, 0))},
        {"daily at 5", repeating(ScheduleSpec::daily(17, 0))},
        {"daily at 6:30", repeating(ScheduleSpec::daily(18, 30))},
        {"every day at 9:30pm", repeating(ScheduleSpec::daily(21, 30))},
        {"everyday", repeating(ScheduleSpec::daily(9, 0))},
        {"  Every Day At 12AM \n", repeating(ScheduleSpec::daily(0, 0))},
        {"every monday at 9am", repeating(ScheduleSpec::weekly(2, 9, 0))},
        {"mondays at 8", repeating(ScheduleSpec::weekly(2, 8, 0))},
        {"weekly", repeating(ScheduleSpec::weekly(2, 9, 0))},
        {"weekly on friday at 12pm", repeating(ScheduleSpec::weekly(6, 12, 0))},
        {"every weekday", repeating(ScheduleSpec::weekly(2, 9, 0))},
        {"every tuesday and thursday", repeating(ScheduleSpec::weekly(5, 9, 0))},
        {"every 15 minutes", repeating(ScheduleSpec::interval(900))},
        {"every 2 hours", repeating(ScheduleSpec::interval(7200))},
        {"every 15 minutes for the next hour", repeating(ScheduleSpec::interval(900))},
        {"hourly", repeating(ScheduleSpec::interval(3600))},
        {"every minute", none()},
        {"every 0 minutes", none()},
        {"monthly report", none()},
        {"reach out at 11", none()},
        {"in 20 minutes", fromNow(1200)},
        {"in 2 hours", fromNow(7200)},
        {"in 1 hour 30 minutes", fromNow(3600)},
        {"remind me in 3 min", fromNow(180)},
        {"in 2 hrs", on(0, 14)},
        {"tomorrow", on(1, 9)},
        {"tomorrow at 3pm", on(1, 15)},
        {"tonight", on(0, 19)},
        {"tonight at 9pm", on(0, 21)},
        {"tonight at 9", on(0, 9)},
        {"at 11", on(0, 11)},
        {"at 9", on(1, 9)},
        {"today at 10", on(1, 10)},
        {"at 10:01am", on(0, 10, 1)},
        {"friday", on(2, 9)},
        {"this friday at 2", on(2, 14)},
        {"wednesday at 11", on(0, 11)},
        {"wednesday at 9", on(7, 9)},
        {"dec 3 at 5pm", on(176, 17)},
        {"on 12/3", on(176, 9)},
        {"at 25", none()},
        {"at 7:75", none()},
        {"sometime", none()},
        {"", none()},
        {" \n\t ", none()},
    };
    for (const char* id : {"America/New_York", "Europe/Berlin"}) {
        SCOPED_TRACE(id);
        const Calendar calendar = zone(id);
        // June 10, 2026 is a Wednesday, day 4 when Sunday is 1. The day counts in the table hold
        // only for that weekday, so a mismatch stops the test before any phrase is read.
        const Date now = *calendar.date(2026, 6, 10, 10, 0);
        ASSERT_EQ(calendar.components(now).weekday, 4);
        for (const auto& [phrase, expected] : table)
            expectParse(phrase, expected, now, calendar);
    }
}

TEST(ScheduleSpeech, CountsTooLargeForTheClockGiveNothing)
{
    const Calendar calendar = zone("Europe/Berlin");
    const Date now = *calendar.date(2026, 6, 10, 10, 0);
    // The largest hour count times 3600 leaves 1807 below the 64-bit maximum, too little for
    // another hour; the minute count times 60 leaves 7, too little for another minute. The count
    // of 23 digits does not fit even before it is multiplied. 87600 hours, or 3650 days, shows
    // that a long but real span is still accepted.
    const std::pair<const char*, Expected> table[] = {
        // The largest counts whose seconds still fit a signed 64-bit integer, and one more.
        {"every 2562047788015215 hours", repeating(ScheduleSpec::interval(9'223'372'036'854'774'000))},
        {"every 2562047788015216 hours", none()},
        {"every 153722867280912930 minutes", repeating(ScheduleSpec::interval(9'223'372'036'854'775'800))},
        {"every 153722867280912931 minutes", none()},
        {"every 99999999999999999999999 hours", none()},
        // The moment would lie beyond any date the schedule can carry.
        {"in 2562047788015215 hours", none()},
        {"in 99999999999999999999999 minutes", none()},
        {"in 87600 hours", fromNow(87600 * 3600)},
    };
    for (const auto& [phrase, expected] : table)
        expectParse(phrase, expected, now, calendar);
}

TEST(ScheduleSpeech, DaylightSavingDays)
{
    const Calendar calendar = zone("America/New_York");
    // Expected moments are written in UTC, so they do not pass through the calendar rules that the
    // test is about.
    const auto utc = [](int month, int day, int hour, int minute) {
        return Date::fromDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc()));
    };
    // Gives only the moment; a phrase that was not understood and a recurrence both come back as
    // no value.
    const auto at = [&](const char* phrase, Date now) {
        const std::optional<TaskSchedule> schedule = ScheduleSpeech::parse(QString::fromUtf8(phrase), now, calendar, kUS);
        return schedule ? schedule->at : std::nullopt;
    };
    // Clocks jump from 2:00 to 3:00 on Sunday 8 March 2026.
    const Date beforeSpring = *calendar.date(2026, 3, 7, 10, 0);
    // 2:30 does not exist that day, and the two ways of naming it move on differently. New York is
    // four hours behind UTC after the jump, so 3:00 is 7:00 UTC and 3:30 is 7:30 UTC; the weekday
    // phrase therefore lands on the same moment as a plain 3:30.
    EXPECT_EQ(at("tomorrow at 2:30am", beforeSpring), utc(3, 8, 7, 0)) << "the next existing time, 3:00 EDT";
    EXPECT_EQ(at("sunday at 2:30am", beforeSpring), utc(3, 8, 7, 30)) << "a weekday keeps its minute: 3:30 EDT";
    EXPECT_EQ(at("tomorrow at 3:30am", beforeSpring), utc(3, 8, 7, 30));
    // 1:30 happens twice on Sunday 1 November 2026: the first (EDT) is taken.
    const Date beforeFall = *calendar.date(2026, 10, 31, 10, 0);
    // The first 1:30 is 5:30 UTC; the second, an hour later in standard time, would be 6:30 UTC.
    EXPECT_EQ(at("tomorrow at 1:30am", beforeFall), utc(11, 1, 5, 30));
    EXPECT_EQ(at("sunday at 1:30am", beforeFall), utc(11, 1, 5, 30));
    // That day has 25 hours, so 24 elapsed hours after 10:00 end at 9:00 on the local clock.
    EXPECT_EQ(at("in 24 hours", beforeFall), beforeFall.addingSeconds(86400)) << "hours are elapsed time";
}

TEST(ScheduleSpeech, Steps)
{
    // Words are matched loosely: "reach" contains "each" and so counts as a recurrence. A weekday
    // by itself does not count, since "on monday" names a single day.
    EXPECT_TRUE(ScheduleSpeech::mentionsRecurrence(QStringLiteral("reach")));
    EXPECT_TRUE(ScheduleSpeech::mentionsRecurrence(QStringLiteral("on tuess")));
    EXPECT_TRUE(ScheduleSpeech::mentionsRecurrence(QStringLiteral("repeatedly")));
    EXPECT_FALSE(ScheduleSpeech::mentionsRecurrence(QStringLiteral("on monday")));

    EXPECT_EQ(ScheduleSpeech::weekday(QStringLiteral("this month")), 2) << "\"mon\" inside a word counts";
    // The position in the text does not decide: "sat" stands first, yet the answer is Thursday,
    // day 5 with Sunday as 1.
    EXPECT_EQ(ScheduleSpeech::weekday(QStringLiteral("sat or thurs")), 5);
    EXPECT_EQ(ScheduleSpeech::weekday(QStringLiteral("nothing")), std::nullopt);

    using Clock = ScheduleSpeech::ClockTime;
    // Twelve is the special case of the 12-hour clock: 12am is hour 0, while 12pm stays 12.
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("at 12am")), (Clock{0, 0}));
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("at 12pm")), (Clock{12, 0}));
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("at 0")), (Clock{0, 0}));
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("at 25 or 7:45")), (Clock{7, 45})) << "a bad match is passed over";
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("every 2 hours at 3pm")), (Clock{15, 0}));
    // A plain count is no clock time; in the line above, the 2 is passed over and 3pm is found.
    EXPECT_EQ(ScheduleSpeech::timeOfDay(QStringLiteral("every 2 hours")), std::nullopt);

    // A month's short name inside a word is enough, here "mar" in "remarkable", and a year with a
    // month needs no day.
    EXPECT_TRUE(ScheduleSpeech::mentionsCalendarDate(QStringLiteral("remarkable")));
    EXPECT_TRUE(ScheduleSpeech::mentionsCalendarDate(QStringLiteral("on 2026-12")));
    EXPECT_FALSE(ScheduleSpeech::mentionsCalendarDate(QStringLiteral("at 5 pm")));
}

TEST(ScheduleSpeech, LooksLikeSchedule)
{
    // A quick yes or no that is looser than parse: "reach out" passes here, though parse gives
    // nothing for "reach out at 11". A number after "at" must end the text or be followed by
    // punctuation or am/pm, so "at 5 apples" fails. In "123:45" the digits before the colon are
    // too many for an hour, and "23:45" is not picked out of them.
    const std::pair<const char*, bool> cases[] = {
        {"remind me tomorrow", true},     {"Every Friday", true},        {"reach out", true},
        {"let's meet at 5", true},        {"at 5pm, please", true},      {"call at 11.", true},
        {"lunch 12pm", true},             {"standup 9:30", true},        {"in 10 min", true},
        {"in 3 hrs", true},               {"This Morning", true},        {"at five o'clock", true},
        {"next week", true},              {"hello world", false},        {"at the office", false},
        {"at 5 apples", false},           {"version 2.0", false},        {"in a while", false},
        {"", false},                      {"123:45", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ScheduleSpeech::looksLikeSchedule(QString::fromUtf8(text)), expected) << text;
}

TEST(ScheduleSpeech, LongPhrasesAreReadWhole)
{
    const Calendar calendar = zone("Europe/Berlin");
    const Date now = *calendar.date(2026, 6, 10, 10, 0);
    // The same gap has two effects. Between a count and its unit it breaks the match, but a day
    // word and a clock time are looked for separately, so "tomorrow" and "at 3pm" still work
    // together.
    const QString filler = QString(u' ').repeated(9'970);
    EXPECT_EQ(ScheduleSpeech::parse(u"every 2" + filler + u"hours", now, calendar, kUS), std::nullopt)
        << "the unit is looked for only just after the count";
    EXPECT_EQ(ScheduleSpeech::parse(u"tomorrow" + filler + u"at 3pm", now, calendar, kUS)->at, calendar.date(2026, 6, 11, 15));
    EXPECT_EQ(ScheduleSpeech::parse(QString(u'9').repeated(10'000), now, calendar, kUS), std::nullopt);
    EXPECT_EQ(ScheduleSpeech::parse(u"in " + QString(u'1').repeated(9'990) + u" hours", now, calendar, kUS), std::nullopt);
    // Two thousand equal times give the same answer as one: the bare 5 means 17:00, still ahead of
    // now at 10:00, so it stays on the same day.
    EXPECT_EQ(ScheduleSpeech::parse(QStringLiteral("at 5 ").repeated(2'000), now, calendar, kUS)->at,
              calendar.date(2026, 6, 10, 17));
    // Every "at" could begin a time, but no number follows any of them, so each attempt has to
    // fail before the answer is no.
    EXPECT_FALSE(ScheduleSpeech::looksLikeSchedule(QStringLiteral("at ").repeated(5'000)));
}
