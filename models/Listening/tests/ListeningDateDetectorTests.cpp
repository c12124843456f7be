/*
 * Checks which dates the detector finds in free text, where it finds them and what it refuses to
 * read. Everything is resolved in New York against one fixed reference moment, so results do not
 * depend on the clock or the machine's zone. Small helpers build the expected moments and reduce
 * matches to their dates. The last test goes through the spoken-schedule parser, which falls back
 * on the detector.
 */
#include "models/Listening/DateDetector.h"
#include "models/Listening/ScheduleSpeech.h"

#include "models/Listening/tests/ListeningFixtures.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quillmar;
using quillmar::fixtures::kUS;

namespace {

const QLocale kUK(QLocale::English, QLocale::UnitedKingdom);
const Calendar kNewYork(QTimeZone(QByteArrayLiteral("America/New_York")));
// Needs the calendar above to be constructed first; variables in one file are initialized in the
// order they are written.
const Date kReference = *kNewYork.date(2026, 6, 10, 10, 0);

// The hour defaults to 9 because a date without a clock time is read as 09:00. The arguments must
// name a real date, since the optional is dereferenced unchecked.
Date local(int year, int month, int day, int hour = 9, int minute = 0)
{
    return *kNewYork.date(year, month, day, hour, minute);
}

// For texts that carry their own offset, which overrides the calendar's zone: 10:00+01:00 is 09:00
// here.
Date utc(int year, int month, int day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()));
}

QList<Date> found(const QString& text, const QLocale& locale = kUS)
{
    QList<Date> out;
    for (const DateDetector::Match& match : DateDetector(kNewYork, locale).dates(text, kReference))
        out.append(match.date);
    return out;
}

// Readable dates for failure messages; a date without a wire form shows as "?".
std::string wire(const QList<Date>& dates)
{
    std::string out;
    for (const Date d : dates)
        out += dates::wireString(d).value_or(QStringLiteral("?")).toStdString() + " ";
    return out;
}

} // namespace

TEST(DateDetector, ReadsDatesThatHaveOneMeaning)
{
    // A date without a year takes the next occurrence after the reference, 10 June 2026 at 10:00.
    // "June 10 at 9am" is an hour past and moves to 2027, while 11am stays in 2026. "feb 29" skips
    // to 2028, the next leap year.
    const std::pair<const char*, Date> cases[] = {
        {"2026-12-03", local(2026, 12, 3)},
        {"on 2026-12-03T10:00 please", local(2026, 12, 3, 10)},
        {"2026-12-03T10:00:30Z", utc(2026, 12, 3, 10, 0).addingSeconds(30)},
        {"2026-12-03T10:00+01:00.", utc(2026, 12, 3, 9, 0)},
        {"2026-12-03 at 5pm", local(2026, 12, 3, 17)},
        {"dec 3", local(2026, 12, 3)},
        {"Dec. 3 at 5pm", local(2026, 12, 3, 17)},
        {"DECEMBER 3, 17:30", local(2026, 12, 3, 17, 30)},
        {"3 December", local(2026, 12, 3)},
        {"the 3rd of Sept at 12am", local(2026, 9, 3, 0)},
        {"December 3rd, 2027 at 5:30 p.m.", local(2027, 12, 3, 17, 30)},
        {"may 12 2030 12pm", local(2030, 5, 12, 12)},
        {"jan 5", local(2027, 1, 5)},
        {"June 10 at 9am", local(2027, 6, 10, 9)},
        {"June 10 at 11am", local(2026, 6, 10, 11)},
        {"feb 29", local(2028, 2, 29)},
        {"12/3", local(2026, 12, 3)},
        {"12/3/2027 at 8:15am", local(2027, 12, 3, 8, 15)},
        {"by 6/30, at the office", local(2026, 6, 30)},
    };
    for (const auto& [text, expected] : cases) {
        const QList<Date> dates = found(QString::fromUtf8(text));
        // Has to be an assertion: an expectation would go on to call first() on an empty list.
        ASSERT_EQ(dates.size(), 1) << text << ": " << wire(dates);
        EXPECT_EQ(dates.first(), expected) << text << ": " << wire(dates);
    }
}

TEST(DateDetector, SlashDatesFollowTheLocale)
{
    // Day first makes this 12 March, already past in June 2026, so it moves to 2027.
    EXPECT_EQ(found(QStringLiteral("12/3"), kUK), QList<Date>{local(2027, 3, 12)});
    EXPECT_EQ(found(QStringLiteral("3/12/2026"), kUK), QList<Date>{local(2026, 12, 3)});
    EXPECT_EQ(found(QStringLiteral("30/6"), kUS), QList<Date>{}) << "no 30th month";
    EXPECT_EQ(found(QStringLiteral("30/6"), kUK), QList<Date>{local(2026, 6, 30)});
}

TEST(DateDetector, DatesComeInTextOrderWithTheirPlace)
{
    const QString text = QStringLiteral("from 2026-11-01 to dec 3 or 12/24");
    const QList<DateDetector::Match> matches = DateDetector(kNewYork, kUS).dates(text, kReference);
    ASSERT_EQ(matches.size(), 3);
    // A match is the date, its start and its length: "from " takes 5 characters and the ISO date
    // 10, so after " to " the next match starts at 19.
    EXPECT_EQ(matches[0], (DateDetector::Match{local(2026, 11, 1), 5, 10}));
    EXPECT_EQ(matches[1], (DateDetector::Match{local(2026, 12, 3), 19, 5}));
    EXPECT_EQ(matches[2], (DateDetector::Match{local(2026, 12, 24), 28, 5}));
    // "5 dec" and "dec 3" share the month; the one that starts earlier is kept.
    EXPECT_EQ(found(QStringLiteral("5 dec 3")), QList<Date>{local(2026, 12, 5)}) << "overlapping readings: the first";
}

TEST(DateDetector, RefusesWhatItWouldHaveToGuess)
{
    // Impossible dates, an hour without am or pm, two-digit years, relative words and month
    // letters inside longer words all give nothing. A bad time discards its date too: "dec 3 at
    // 25:00" does not fall back to 09:00.
    for (const char* text : {
             "dec 32", "feb 30 2027", "2026-13-01", "2026-12-03T25:00", "2026-12-03T10:00:00.250Z", "13/13", "1/2/27",
             "12-3", "dec 3 at 5", "dec 3 at 25:00", "dec 3 at 13pm", "decimal 3", "3 decades", "next friday",
             "tomorrow", "in two weeks", "2026/12/03", "version 1.2.3", "",
         }) {
        EXPECT_EQ(found(QString::fromUtf8(text)), QList<Date>{}) << text << ": " << wire(found(QString::fromUtf8(text)));
    }
}

TEST(DateDetector, IsTheLastResortOfTheSpokenReading)
{
    // The caller's own letter case reaches the detector; repetition still blocks a date.
    const auto at = [](const char* text) -> std::optional<Date> {
        const auto schedule = ScheduleSpeech::parse(QString::fromUtf8(text), kReference, kNewYork, kUS);
        // None stands for an unread text and for a recurrence alike, as a recurrence has no single
        // moment.
        return schedule ? schedule->at : std::nullopt;
    };
    EXPECT_EQ(at("Dec 3 at 5pm"), local(2026, 12, 3, 17));
    // A written year is not moved forward, so the past date is dropped.
    EXPECT_EQ(at("ship it by 2026-06-01"), std::nullopt) << "a date already past";
    EXPECT_EQ(at("2026-06-01 or 2026-07-01"), local(2026, 7, 1)) << "the first one after now";
    EXPECT_EQ(at("each dec 3"), std::nullopt);
    EXPECT_EQ(ScheduleSpeech::detectedDate(QStringLiteral("  "), kReference, kNewYork, kUS), std::nullopt);
    // "Reach" contains "each", which counts as repetition because the vocabulary is matched as
    // substrings.
    EXPECT_EQ(ScheduleSpeech::detectedDate(QStringLiteral("Reach me Dec 3"), kReference, kNewYork, kUS), std::nullopt);
}
