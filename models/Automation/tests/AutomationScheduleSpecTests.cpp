/*
 * Tests the rules that decide when an automation fires, mostly as tables of instants worked out by
 * hand. A ScheduleSpec holds only the rule; the Calendar passed to nextFire and latestDueFire
 * supplies the time zone, so the same rule lands on different instants in different zones.
 * nextFire looks forward from a reference, and latestDueFire looks back from now for a firing
 * missed since the last one. The remaining tests cover the JSON form, the wording of days and
 * ordinals, and a caching calendar that must agree with the plain one.
 */
#include "models/Automation/Calendar.h"
#include "models/Automation/ScheduleSpec.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// An instant from ISO 8601 text with an offset ("2024-03-10T03:00:00-04:00").
Date scheduleAt(const char* text)
{
    const auto date = dates::parseIso8601Seconds(QString::fromLatin1(text));
    // Throws so that a mistyped instant in a table ends the test. Passed on as empty, it could be
    // mistaken for a row that expects no firing.
    if (!date)
        throw std::runtime_error(std::string("bad test date ") + text);
    return *date;
}

// Turns a result into text so that a failed comparison prints readable instants. An absent date
// becomes "none", which the tables use for rules that do not fire, and a date that cannot be
// formatted becomes "?", so the two stay apart.
std::string scheduleText(const std::optional<Date>& date)
{
    if (!date)
        return "none";
    return dates::iso8601SecondsString(*date).value_or(QStringLiteral("?")).toStdString();
}

// Names the zone when it cannot be found, since these tests depend on the time zone data available
// where they run.
Calendar scheduleZone(const char* identifier)
{
    auto calendar = Calendar::forTimeZoneID(QString::fromLatin1(identifier));
    if (!calendar)
        throw std::runtime_error(std::string("time zone missing: ") + identifier);
    return *calendar;
}

} // namespace

TEST(AutomationScheduleSpec, CodesAsOneKeyObject)
{
    // The arguments are all integers, so their order matters: weekly takes weekday, hour, minute,
    // and monthlyOrdinal takes ordinal, weekday, hour, minute. An ordinal of -1 means the last
    // such weekday of the month.
    const ScheduleSpec specs[] = {
        ScheduleSpec::interval(90),           ScheduleSpec::daily(9, 5),
        ScheduleSpec::weekly(2, 7, 30),       ScheduleSpec::monthly(31, 23, 59),
        ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0),
    };
    for (const ScheduleSpec& spec : specs)
        EXPECT_EQ(decodeJson<ScheduleSpec>(encodeJson(spec)), spec);
    EXPECT_EQ(encodeJson(ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0)),
              QByteArray(R"({"monthlyOrdinal":{"hour":17,"minute":0,"ordinal":-1,"weekday":6}})"));
    EXPECT_EQ(encodeJson(ScheduleSpec::interval(90)), QByteArray(R"({"interval":{"seconds":90}})"));
    // Out-of-range values are kept as they are.
    EXPECT_EQ(decodeJson<ScheduleSpec>(R"({"weekly":{"weekday":9,"hour":25,"minute":-1},"note":"x"})"),
              ScheduleSpec::weekly(9, 25, -1));

    struct Bad {
        QByteArray json;
        DecodingErrorKind kind;
        QString description;
    };
    // A rule needs exactly one known key: two give an error, and so does "hourly", which counts as
    // none. For the members, a string in place of a number is a type mismatch, while 1.5 has the
    // right type but is no whole number and counts as corrupted data.
    const Bad bad[] = {
        {R"({"daily":{"hour":1,"minute":2},"weekly":{"weekday":1,"hour":1,"minute":2}})", DecodingErrorKind::typeMismatch,
         QStringLiteral("Invalid number of keys found, expected one.")},
        {R"({"hourly":{"minute":2}})", DecodingErrorKind::typeMismatch,
         QStringLiteral("Invalid number of keys found, expected one.")},
        {R"({"daily":{"hour":1}})", DecodingErrorKind::keyNotFound, QStringLiteral("No value associated with key \"minute\".")},
        {R"({"daily":{"hour":"1","minute":2}})", DecodingErrorKind::typeMismatch, {}},
        {R"({"interval":{"seconds":1.5}})", DecodingErrorKind::dataCorrupted, {}},
        {R"({"interval":3})", DecodingErrorKind::typeMismatch, {}},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.json.toStdString());
        const auto decode = [&c] { (void)decodeJson<ScheduleSpec>(c.json); };
        // A row without a description checks the kind of error only, leaving the wording open.
        if (c.description.isEmpty()) {
            EXPECT_THAT(decode, ThrowsDecodingError(c.kind));
        } else {
            EXPECT_THAT(decode, ThrowsDecodingError(c.kind, c.description));
        }
    }
}

// One row for nextFire. The instants carry their own offset, so a row can name either pass through
// an hour that the clocks repeat; the zone applies to the rule alone.
struct NextFireCase {
    const char* name;
    const char* zone;
    // Weekdays run from 1 for Sunday, so 2 is Monday, 3 is Tuesday and 6 is Friday.
    ScheduleSpec spec;
    // The reference itself is excluded: a daily 09:00 rule asked at 09:00 answers with the next
    // day.
    const char* after;
    const char* expected; // nullptr: none
};

// Clock changes are the hard part. In New York on 10 March 2024 the clocks go from 02:00 to 03:00,
// so 02:30 does not exist and the rule fires at the jump, 07:00Z. On 3 November 01:30 comes twice,
// at 05:30Z and 06:30Z, and only the first counts: asked at 06:10Z, between the two, the rule
// answers with 4 November. Lord Howe moves by half an hour, which catches code that assumes whole
// hours.
TEST(AutomationScheduleSpec, NextFire)
{
    // Out-of-range values are treated differently by kind. A day of the month is clamped, so 31
    // gives 30 April or 29 February and 0 or -3 gives the 1st. An hour of 25, a weekday of 8 and
    // ordinals of 0 or 6 give no firing at all. A fifth Friday is not clamped either: January and
    // February 2024 have four Fridays each, so the answer is 29 March. Intervals below one second
    // count as one, and they add elapsed time without regard to the zone.
    const NextFireCase cases[] = {
        {"daily", "America/New_York", ScheduleSpec::daily(9, 0), "2024-03-09T10:00:00-05:00", "2024-03-10T13:00:00Z"},
        {"never the reference itself", "America/New_York", ScheduleSpec::daily(9, 0), "2024-03-10T09:00:00-04:00",
         "2024-03-11T13:00:00Z"},
        {"skipped time resolves to the jump", "America/New_York", ScheduleSpec::daily(2, 30),
         "2024-03-09T03:00:00-05:00", "2024-03-10T07:00:00Z"},
        {"day after the jump", "America/New_York", ScheduleSpec::daily(2, 30), "2024-03-10T03:00:00-04:00",
         "2024-03-11T06:30:00Z"},
        {"repeated time: first occurrence", "America/New_York", ScheduleSpec::daily(1, 30), "2024-11-02T12:00:00-04:00",
         "2024-11-03T05:30:00Z"},
        {"second occurrence never fires", "America/New_York", ScheduleSpec::daily(1, 30), "2024-11-03T01:30:00-04:00",
         "2024-11-04T06:30:00Z"},
        {"between the two occurrences", "America/New_York", ScheduleSpec::daily(1, 30), "2024-11-03T01:10:00-05:00",
         "2024-11-04T06:30:00Z"},
        {"half-hour change skipped", "Australia/Lord_Howe", ScheduleSpec::daily(2, 15), "2024-10-05T12:00:00+10:30",
         "2024-10-05T15:30:00Z"},
        {"half-hour change repeated", "Australia/Lord_Howe", ScheduleSpec::daily(1, 45), "2024-04-06T12:00:00+11:00",
         "2024-04-06T14:45:00Z"},
        {"weekly on the skipped Sunday", "America/New_York", ScheduleSpec::weekly(1, 2, 30), "2024-03-07T12:00:00-05:00",
         "2024-03-10T07:00:00Z"},
        {"weekly next Monday", "America/New_York", ScheduleSpec::weekly(2, 9, 0), "2024-03-10T12:00:00-04:00",
         "2024-03-11T13:00:00Z"},
        {"weekly a week on", "UTC", ScheduleSpec::weekly(2, 9, 0), "2024-03-11T09:00:00Z", "2024-03-18T09:00:00Z"},
        {"weekday out of range", "UTC", ScheduleSpec::weekly(8, 9, 0), "2024-03-11T09:00:00Z", nullptr},
        {"hour out of range", "UTC", ScheduleSpec::daily(25, 0), "2024-03-11T09:00:00Z", nullptr},
        {"interval", "UTC", ScheduleSpec::interval(3600), "2024-03-11T09:00:00Z", "2024-03-11T10:00:00Z"},
        {"interval zero counts as one second", "UTC", ScheduleSpec::interval(0), "2024-03-11T09:00:00Z",
         "2024-03-11T09:00:01Z"},
        {"negative interval counts as one second", "UTC", ScheduleSpec::interval(-5), "2024-03-11T09:00:00Z",
         "2024-03-11T09:00:01Z"},
        {"interval ignores clock changes", "America/New_York", ScheduleSpec::interval(3600), "2024-03-10T06:30:00Z",
         "2024-03-10T07:30:00Z"},
        {"day 31 in April", "America/New_York", ScheduleSpec::monthly(31, 9, 0), "2024-04-01T00:00:00-04:00",
         "2024-04-30T13:00:00Z"},
        {"day 31 in a leap February", "America/New_York", ScheduleSpec::monthly(31, 9, 0), "2024-02-10T00:00:00-05:00",
         "2024-02-29T14:00:00Z"},
        {"day 0 is the 1st", "UTC", ScheduleSpec::monthly(0, 9, 0), "2024-04-05T00:00:00Z", "2024-05-01T09:00:00Z"},
        {"negative day is the 1st", "UTC", ScheduleSpec::monthly(-3, 9, 0), "2024-04-01T08:00:00Z", "2024-04-01T09:00:00Z"},
        {"monthly into a skipped time", "America/New_York", ScheduleSpec::monthly(10, 2, 30), "2024-03-01T00:00:00-05:00",
         "2024-03-10T07:00:00Z"},
        {"monthly across the year", "UTC", ScheduleSpec::monthly(15, 9, 0), "2024-12-20T00:00:00Z", "2025-01-15T09:00:00Z"},
        {"fifth Friday only where there is one", "America/New_York", ScheduleSpec::monthlyOrdinal(5, 6, 9, 0),
         "2024-01-01T00:00:00-05:00", "2024-03-29T13:00:00Z"},
        {"last Friday", "America/New_York", ScheduleSpec::monthlyOrdinal(-1, 6, 17, 0), "2024-01-01T00:00:00-05:00",
         "2024-01-26T22:00:00Z"},
        {"second Tuesday, reference on it", "UTC", ScheduleSpec::monthlyOrdinal(2, 3, 8, 0), "2024-03-12T08:00:00Z",
         "2024-04-09T08:00:00Z"},
        {"ordinal 0 never fires", "UTC", ScheduleSpec::monthlyOrdinal(0, 6, 9, 0), "2024-01-01T00:00:00Z", nullptr},
        {"ordinal 6 never fires", "UTC", ScheduleSpec::monthlyOrdinal(6, 6, 9, 0), "2024-01-01T00:00:00Z", nullptr},
    };
    for (const NextFireCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Calendar calendar = scheduleZone(c.zone);
        const auto result = c.spec.nextFire(scheduleAt(c.after), calendar);
        // The expected text is parsed and formatted again, so both sides have the same form
        // whatever offset the table uses.
        EXPECT_EQ(scheduleText(result), c.expected ? scheduleText(scheduleAt(c.expected)) : std::string("none"));
    }
}

// One row for latestDueFire, which answers with a single firing however many were missed. The
// answer must come after lastFire; if nothing lies between, there is none.
struct LatestDueCase {
    const char* name;
    const char* zone;
    ScheduleSpec spec;
    const char* now;
    const char* lastFire;
    const char* expected; // nullptr: none
};

// The edge at now differs by rule. A daily rule for 09:00 asked at exactly 09:00 gives the day
// before, because calendar rules look strictly before now. An interval includes now: with
// one-second steps from 10:00:00, asking at 10:00:05 gives 10:00:05.
TEST(AutomationScheduleSpec, LatestDueFire)
{
    // Intervals count whole periods from the last firing: 10:00 to 12:30 holds two hours, so 12:00
    // is due, while 59 minutes hold none. Monthly rules step back when this month's firing is
    // still ahead, as on 10 May for day 20, which gives 20 April. The fifth Friday goes further:
    // May's is the 31st, April has only four Fridays, so 29 March is the answer. On a repeated
    // hour the first pass is again the firing, even when the second has also gone by.
    const LatestDueCase cases[] = {
        {"hourly, two periods missed", "UTC", ScheduleSpec::interval(3600), "2024-03-11T12:30:00Z", "2024-03-11T10:00:00Z",
         "2024-03-11T12:00:00Z"},
        {"hourly, less than a period", "UTC", ScheduleSpec::interval(3600), "2024-03-11T10:59:00Z",
         "2024-03-11T10:00:00Z", nullptr},
        {"interval zero steps by one second", "UTC", ScheduleSpec::interval(0), "2024-03-11T10:00:05Z",
         "2024-03-11T10:00:00Z", "2024-03-11T10:00:05Z"},
        {"daily into the skipped time", "America/New_York", ScheduleSpec::daily(2, 30), "2024-03-10T12:00:00-04:00",
         "2024-03-01T00:00:00-05:00", "2024-03-10T07:00:00Z"},
        {"daily on the repeated time", "America/New_York", ScheduleSpec::daily(1, 30), "2024-11-03T01:45:00-05:00",
         "2024-11-01T00:00:00-04:00", "2024-11-03T05:30:00Z"},
        {"daily already fired", "America/New_York", ScheduleSpec::daily(9, 0), "2024-03-10T08:00:00-04:00",
         "2024-03-09T09:00:00-05:00", nullptr},
        {"daily strictly before now", "America/New_York", ScheduleSpec::daily(9, 0), "2024-03-10T09:00:00-04:00",
         "2024-03-01T00:00:00-05:00", "2024-03-09T14:00:00Z"},
        {"weekly", "UTC", ScheduleSpec::weekly(2, 9, 0), "2024-03-17T00:00:00Z", "2024-01-01T00:00:00Z",
         "2024-03-11T09:00:00Z"},
        {"monthly ahead this month takes last month", "America/New_York", ScheduleSpec::monthly(20, 9, 0),
         "2024-05-10T00:00:00-04:00", "2024-03-20T09:00:00-04:00", "2024-04-20T13:00:00Z"},
        {"monthly last month already fired", "America/New_York", ScheduleSpec::monthly(20, 9, 0),
         "2024-05-10T00:00:00-04:00", "2024-04-20T09:00:00-04:00", nullptr},
        {"monthly day 31 in February", "UTC", ScheduleSpec::monthly(31, 9, 0), "2024-03-05T00:00:00Z",
         "2023-01-01T00:00:00Z", "2024-02-29T09:00:00Z"},
        {"fifth Friday looks back to the last month with one", "UTC", ScheduleSpec::monthlyOrdinal(5, 6, 9, 0),
         "2024-05-10T00:00:00Z", "2023-01-01T00:00:00Z", "2024-03-29T09:00:00Z"},
        {"ordinal 0", "UTC", ScheduleSpec::monthlyOrdinal(0, 6, 9, 0), "2024-05-10T00:00:00Z", "2023-01-01T00:00:00Z",
         nullptr},
    };
    for (const LatestDueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Calendar calendar = scheduleZone(c.zone);
        const auto result = c.spec.latestDueFire(scheduleAt(c.now), scheduleAt(c.lastFire), calendar);
        EXPECT_EQ(scheduleText(result), c.expected ? scheduleText(scheduleAt(c.expected)) : std::string("none"));
    }

    // A last firing after now gives none, whatever the rule.
    const Calendar utc = scheduleZone("UTC");
    for (const ScheduleSpec& spec : {ScheduleSpec::interval(60), ScheduleSpec::daily(9, 0), ScheduleSpec::weekly(2, 9, 0),
                                     ScheduleSpec::monthly(1, 9, 0), ScheduleSpec::monthlyOrdinal(1, 2, 9, 0)}) {
        EXPECT_FALSE(spec.latestDueFire(scheduleAt("2024-03-11T00:00:00Z"), scheduleAt("2024-06-01T00:00:00Z"), utc));
    }
}

TEST(AutomationScheduleSpec, IntervalCatchUpCountsWholeIntervalsAtEveryInstant)
{
    // Now exactly k intervals after a last firing with a millisecond fraction, across the
    // points where the spacing of doubles changes (2^28 ... 2^31 s): floating seconds came
    // out one interval short there, or with nothing due.
    const Calendar utc = scheduleZone("UTC");
    // The loops make 16,000 checks, so mismatches are counted and only the first three are
    // printed, with the total checked at the end.
    int wrong = 0;
    for (const int power : {28, 29, 30, 31}) {
        // Widening to 64 bits has to come before the shift: 2^31 does not fit in a 32-bit int, and
        // neither do the milliseconds.
        const std::int64_t boundaryMs = (std::int64_t{1} << power) * 1000;
        for (const qint64 seconds : {qint64{1}, qint64{60}}) {
            for (std::int64_t fraction = 0; fraction < 1000; ++fraction) {
                for (const std::int64_t k : {1, 2}) {
                    // The last firing lies one interval before the boundary, plus the fraction.
                    // For 2^28, an interval of 1 s and a fraction of 2 ms it is 268435455002, and
                    // with k = 1 now is 268435456002, so the two lie on either side of the
                    // boundary.
                    const Date lastFire = Date::fromUnixMilliseconds(boundaryMs - seconds * 1000 + fraction);
                    const Date now = Date::fromUnixMilliseconds(boundaryMs - seconds * 1000 + fraction + k * seconds * 1000);
                    const auto due = ScheduleSpec::interval(seconds).latestDueFire(now, lastFire, utc);
                    // Now is a whole number of intervals after the last firing, so the firing due
                    // is now itself, to the millisecond. An empty result also differs from now and
                    // is printed as -1.
                    if (due != now && ++wrong <= 3)
                        ADD_FAILURE() << "2^" << power << " s, interval " << seconds << " s, fraction " << fraction
                                      << " ms, k " << k << ": " << (due ? *due->unixMilliseconds() : -1);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The same crossing looking forward: 998 ms before the boundary plus one second must be
    // exactly 2 ms after it.
    const Date last = Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 - 998);
    EXPECT_EQ(ScheduleSpec::interval(1).nextFire(last, utc), Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 + 2));
}

// Feeds each firing back in as the next reference, as a scheduler would. This catches a rule that
// answers correctly from a hand-picked instant but sticks or skips a day when started from its own
// result.
TEST(AutomationScheduleSpec, WalkingFiringsAcrossClockChangesStrictlyAdvances)
{
    const Calendar newYork = scheduleZone("America/New_York");
    struct Walk {
        ScheduleSpec spec;
        const char* start;
        std::vector<const char*> expected;
    };
    // In spring the firing moved to 07:00Z on 10 March is followed by 02:30 summer time on the
    // 11th, 06:30Z, which is 23 and a half hours later. In autumn the step from 3 to 4 November is
    // 25 hours, as the second 01:30 is passed over.
    const Walk walks[] = {
        {ScheduleSpec::daily(2, 30), "2024-03-08T00:00:00-05:00",
         {"2024-03-08T07:30:00Z", "2024-03-09T07:30:00Z", "2024-03-10T07:00:00Z", "2024-03-11T06:30:00Z"}},
        {ScheduleSpec::daily(1, 30), "2024-11-02T00:00:00-04:00",
         {"2024-11-02T05:30:00Z", "2024-11-03T05:30:00Z", "2024-11-04T06:30:00Z"}},
    };
    for (const Walk& walk : walks) {
        Date cursor = scheduleAt(walk.start);
        for (const char* expected : walk.expected) {
            const auto next = walk.spec.nextFire(cursor, newYork);
            // Stops here when there is no firing, since the lines below dereference the result.
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(scheduleText(next), scheduleText(scheduleAt(expected)));
            // A firing equal to the cursor would come back on every further step, so the walk ends
            // at once if it does not advance.
            ASSERT_GT(*next, cursor);
            cursor = *next;
        }
    }
}

TEST(AutomationScheduleSpec, SmallQueries)
{
    EXPECT_TRUE(ScheduleSpec::monthly(1, 0, 0).isMonthly());
    EXPECT_TRUE(ScheduleSpec::monthlyOrdinal(1, 1, 0, 0).isMonthly());
    EXPECT_FALSE(ScheduleSpec::weekly(1, 0, 0).isMonthly());
    // An interval has no time of day, so the result is empty and not midnight.
    EXPECT_EQ(ScheduleSpec::interval(5).timeOfDay(), std::nullopt);
    EXPECT_EQ(ScheduleSpec::monthlyOrdinal(1, 2, 7, 45).timeOfDay(), (std::pair<qint64, qint64>{7, 45}));
    // The weekday goes last here although weekly takes it first. Monthly rules have no such
    // components, because the day they mean depends on the length or layout of the month.
    EXPECT_EQ(ScheduleSpec::weekly(3, 7, 45).matchingComponents(),
              (ScheduleSpec::MatchingComponents{7, 45, 0, qint64{3}}));
    EXPECT_EQ(ScheduleSpec::monthly(3, 7, 45).matchingComponents(), std::nullopt);
    const Calendar utc = scheduleZone("UTC");
    // Only the monthly kinds have one occurrence in a month to speak of; a daily rule answers with
    // nothing.
    EXPECT_FALSE(ScheduleSpec::daily(9, 0).occurrenceInMonth(scheduleAt("2024-03-11T00:00:00Z"), utc));
    // The month's occurrence, whether before or after the date.
    EXPECT_EQ(scheduleText(ScheduleSpec::monthly(2, 9, 0).occurrenceInMonth(scheduleAt("2024-03-11T00:00:00Z"), utc)),
              "2024-03-02T09:00:00Z");
}

TEST(AutomationScheduleSpec, Words)
{
    // The teens take "th" although 21, 22 and 23 follow their last digit. Numbers are first
    // clamped to 1 to 31, as the monthly rule does with its day, so 0 and -4 read "1st" and 111
    // reads "31st", not "111th".
    const std::pair<qint64, const char*> days[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"}, {12, "12th"}, {13, "13th"},
        {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {31, "31st"}, {0, "1st"},   {-4, "1st"},  {40, "31st"},
        {111, "31st"},
    };
    for (const auto& [n, text] : days)
        EXPECT_EQ(ScheduleWords::dayOrdinal(n), QString::fromLatin1(text)) << n;
    EXPECT_EQ(ScheduleWords::ordinalWord(1), QStringLiteral("first"));
    EXPECT_EQ(ScheduleWords::ordinalWord(4), QStringLiteral("fourth"));
    // Beyond the spelled words the text matches dayOrdinal, including its clamping, which is how
    // -1 ends up as "1st". The meaning of -1 as the last weekday is not expressed by this
    // function.
    EXPECT_EQ(ScheduleWords::ordinalWord(5), QStringLiteral("5th"));
    EXPECT_EQ(ScheduleWords::ordinalWord(-1), QStringLiteral("1st"));
}

// The cached calendar answers as the calendar does, in zones with the usual changes, a half-hour
// change, a day skipped (Apia, 30 December 2011) and none, whether its reads go forward, back or
// jump about.
TEST(AutomationScheduleSpec, CachedCalendarAnswersAsTheCalendar)
{
    const struct {
        const char* zone;
        const char* from;
        // Length of the stretch tested, long enough in the first three zones to take in both the
        // spring and the autumn change.
        int days;
    } cases[] = {
        {"Europe/Berlin", "2025-03-20T00:00:00Z", 230},
        {"America/New_York", "2024-03-01T00:00:00Z", 260},
        {"Australia/Lord_Howe", "2025-03-25T00:00:00Z", 200},
        {"Pacific/Apia", "2011-12-20T00:00:00Z", 20},
        {"Asia/Kolkata", "2025-01-01T00:00:00Z", 10},
        {"UTC", "2025-01-01T00:00:00Z", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const Calendar calendar = scheduleZone(c.zone);
        // One cached calendar serves all the reads for a zone, so whatever an earlier read left
        // behind is still there for the later ones. A fresh one for each read would hide an entry
        // used outside the stretch it is valid for.
        CachedCalendar cached(calendar);
        const Date from = scheduleAt(c.from);
        const double span = c.days * 86400.0;
        // Forward in steps of 37 minutes and a fraction, then back, then leaping.
        for (double t = 0; t <= span; t += 2220.25)
            ASSERT_EQ(cached.localDate(from.addingSeconds(t)), calendar.localDate(from.addingSeconds(t))) << t;
        // Going back in steps of 90 minutes and half a second reaches each clock change from its
        // later side.
        for (double t = span; t >= 0; t -= 5400.5)
            ASSERT_EQ(cached.localDate(from.addingSeconds(t)), calendar.localDate(from.addingSeconds(t))) << t;
        for (int k = 0; k < 200; ++k) {
            // The product grows by 28,563,833 s each time and is wrapped into the span. For
            // Berlin's 19,872,000 s the first reads after 0 fall about 100, 201 and 72 days in, so
            // they leap both ways, and the order is the same on every run.
            const double t = std::fmod(k * 7919.0 * 3607.0, span);
            ASSERT_EQ(cached.localDate(from.addingSeconds(t)), calendar.localDate(from.addingSeconds(t))) << t;
        }
        // The local date can differ from the one in the table: midnight UTC on 1 March 2024 is
        // still 29 February in New York.
        const QDate first = calendar.localDate(from);
        // The times crowd around 02:00 and 03:00, where the tested changes skip or repeat an hour
        // or half of one. Those from 00:00, 12:00 and 23:30 cover ordinary parts of the day.
        const qint64 times[][3] = {{0, 0, 0}, {1, 30, 0}, {2, 0, 0}, {2, 30, 0}, {3, 0, 0}, {3, 59, 59}, {12, 0, 0}, {23, 30, 0}};
        // Runs one day past each end of the stretch, and through the day that Apia skipped, where
        // both calendars must still give the same answer.
        for (int d = -1; d <= c.days + 1; ++d) {
            for (const auto& time : times) {
                const QDate day = first.addDays(d);
                // Compared as text, so two absent dates match as "none" and a failure shows the
                // instants.
                ASSERT_EQ(scheduleText(cached.date(day, time[0], time[1], time[2])),
                          scheduleText(calendar.date(day, time[0], time[1], time[2])))
                    << day.toString(Qt::ISODate).toStdString() << " " << time[0] << ":" << time[1];
            }
        }
        // Hour 24 is refused and not carried over to midnight of the next day.
        EXPECT_EQ(cached.date(first, 24, 0, 0), std::nullopt);
    }
}
