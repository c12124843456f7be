// The word budget's division and when a brief is due, in the user's own time zone.

#include "models/Automation/Calendar.h"
#include "models/Brief/BriefBudget.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Kind = BriefChapter::Kind;
using Shares = QMap<Kind, int>;

TEST(BriefBudget, presetsAndFields)
{
    EXPECT_EQ(BriefBudget::standard(), (BriefBudget{420, 40, 150}));
    EXPECT_EQ(BriefBudget::shortBrief(), (BriefBudget{200, 40, 150}));
    // Each change sets a value other than the standard preset's; an equal value would leave the
    // record as it was and prove nothing.
    checkFieldChanges<BriefBudget>(BriefBudget::standard(), {
        {"totalWords", [](BriefBudget& b) { b.totalWords = 200; }},
        {"minChapterWords", [](BriefBudget& b) { b.minChapterWords = 30; }},
        {"maxChapterWords", [](BriefBudget& b) { b.maxChapterWords = 120; }},
    });
    // With weights that add up to 1, a brief with every weighted kind uses up its whole word total
    // before caps and rounding.
    double sum = 0;
    for (const Kind kind : BriefBudget::priority())
        sum += BriefBudget::weight(kind);
    EXPECT_DOUBLE_EQ(sum, 1.0);
    EXPECT_EQ(BriefBudget::weight(Kind::intelligence), 0);
}

TEST(BriefBudget, dividesByWeightAndDropsTheLastThatFallsShort)
{
    // Listed from the lowest priority to the highest, so a division that followed the input order
    // instead of the priority would fail.
    const QList<Kind> five{Kind::progress, Kind::openWork, Kind::yourDay, Kind::overnight, Kind::needsAttention};
    struct Case {
        const char* name;
        BriefBudget budget;
        QList<Kind> kinds;
        Shares shares;
    };
    // The standard shares match weights of 0.30, 0.22, 0.18, 0.16 and 0.14 of 420 words, rounded.
    // With 200 words, progress would get 28, below the minimum of 40, and goes; openWork would
    // then get 200 * 0.16 / 0.86 = 37 and goes too. The three left divide by 0.70, which gives 86,
    // 63 and 51. In the capped case, needsAttention would get 286 and stops at 150; progress keeps
    // its 134, and the repeated progress counts once.
    const Case cases[] = {
        {"standard among five", BriefBudget::standard(), five,
         {{Kind::needsAttention, 126}, {Kind::overnight, 92}, {Kind::yourDay, 76}, {Kind::openWork, 67}, {Kind::progress, 59}}},
        {"short among five", BriefBudget::shortBrief(), five,
         {{Kind::needsAttention, 86}, {Kind::overnight, 63}, {Kind::yourDay, 51}}},
        {"capped, nothing shared out again", BriefBudget::standard(), {Kind::progress, Kind::needsAttention, Kind::progress},
         {{Kind::needsAttention, 150}, {Kind::progress, 134}}},
        {"short among two", BriefBudget::shortBrief(), {Kind::openWork, Kind::yourDay, Kind::topic},
         {{Kind::yourDay, 106}, {Kind::openWork, 94}}},
        {"only kinds without weight", BriefBudget::standard(), {Kind::topic, Kind::intelligence, Kind::recommendedAction}, {}},
        {"nothing", BriefBudget::standard(), {}, {}},
        {"too little for anyone", BriefBudget{30, 40, 150}, five, {}},
    };
    // The maps must be equal as a whole, so a dropped kind has to be absent, not present with 0
    // words.
    for (const Case& entry : cases)
        EXPECT_EQ(entry.budget.allocate(entry.kinds), entry.shares) << entry.name;
}

Brief lastBrief(Date generatedAt, Brief::Status status = Brief::Status::ready)
{
    // One moment serves for all three dates, so the tests depend only on when the brief was made.
    // The status is set afterwards, since the factory takes none.
    Brief brief = Brief::quiet(q("Calm."), generatedAt, generatedAt, generatedAt);
    brief.status = status;
    return brief;
}

TEST(BriefFreshness, theWindowReachesBackToTheLastBrief)
{
    const Date now = sampleDate(1'000'000);
    struct Case {
        const char* name;
        std::optional<std::int64_t> secondsAgo;
        qint64 hours;
        const char* label;
    };
    // Hours are rounded up, so 61 minutes make 2, and are capped at 168, or seven days: ten days
    // would be 240. A last brief that is not strictly in the past counts as none and gives the
    // default 24.
    const Case cases[] = {
        {"no last brief", std::nullopt, 24, "the last 24 hours"},
        {"30 minutes", 1800, 1, "the hour since your last brief"},
        {"60 minutes", 3600, 1, "the hour since your last brief"},
        {"61 minutes", 3660, 2, "the 2 hours since your last brief"},
        {"ten days", 864000, 168, "the 168 hours since your last brief"},
        {"in the future", -60, 24, "the last 24 hours"},
        {"at the same moment", 0, 24, "the last 24 hours"},
    };
    for (const Case& entry : cases) {
        std::optional<Brief> last;
        // The brief is marked failed on purpose: the window reaches back to the last brief even
        // when that one was never delivered.
        if (entry.secondsAgo)
            last = lastBrief(now.addingSeconds(double(-*entry.secondsAgo)), Brief::Status::failed);
        const FactPack::Window window = BriefFreshness::window(last, now);
        EXPECT_EQ(window.hours, entry.hours) << entry.name;
        EXPECT_EQ(window.label, q(entry.label)) << entry.name;
    }
    // One millisecond past 24 hours already gives 25, so the rounding up must work on
    // milliseconds, not on whole seconds.
    EXPECT_EQ(BriefFreshness::window(lastBrief(now.addingMilliseconds(-86'400'001)), now).hours, 25);
}

// The instant of a wall-clock time in `zone`.
Date at(const char* zone, int year, int month, int day, int hour, int minute = 0)
{
    // The result is dereferenced unchecked, so callers must pass a wall-clock time that exists in
    // the zone.
    return *Calendar(QTimeZone(QByteArray(zone))).date(year, month, day, hour, minute);
}

TEST(BriefFreshness, aDeliveredBriefIsDueAfterSixHoursOrAMorning)
{
    const Calendar berlin(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    // Makes a brief at one moment and asks at another whether a new one is due, with the morning
    // taken in Berlin.
    const auto due = [&](Date made, Date now, Brief::Status status = Brief::Status::ready) {
        return BriefFreshness::isStale(lastBrief(made, status), now, berlin);
    };
    const char* zone = "Europe/Berlin";
    EXPECT_TRUE(BriefFreshness::isStale(std::nullopt, at(zone, 2026, 6, 10, 12), berlin));
    // Only 40 minutes pass, but five o'clock lies between them. The next line stops at 04:59 and
    // is not due.
    EXPECT_TRUE(due(at(zone, 2026, 6, 10, 4, 30), at(zone, 2026, 6, 10, 5, 10)));
    EXPECT_FALSE(due(at(zone, 2026, 6, 10, 4, 30), at(zone, 2026, 6, 10, 4, 59)));
    // Four hours within one night meet neither rule. Two hours later both are met at once: six
    // hours have passed and it is five o'clock.
    EXPECT_FALSE(due(at(zone, 2026, 6, 9, 23), at(zone, 2026, 6, 10, 3)));
    EXPECT_TRUE(due(at(zone, 2026, 6, 9, 23), at(zone, 2026, 6, 10, 5)));
    // Both moments come after five on the same day, so only the age counts: 5 hours 50 minutes is
    // too early, exactly six hours is enough.
    EXPECT_FALSE(due(at(zone, 2026, 6, 10, 5, 10), at(zone, 2026, 6, 10, 11)));
    EXPECT_TRUE(due(at(zone, 2026, 6, 10, 5, 10), at(zone, 2026, 6, 10, 11, 10)));
    EXPECT_TRUE(due(at(zone, 2026, 6, 10, 4, 30), at(zone, 2026, 6, 10, 5, 10), Brief::Status::quiet));
    // A failed or unfinished brief is not due by either rule, neither after nine days nor across a
    // morning.
    for (const Brief::Status status : {Brief::Status::failed, Brief::Status::generating}) {
        EXPECT_FALSE(due(at(zone, 2026, 6, 1, 4), at(zone, 2026, 6, 10, 12), status));
        EXPECT_FALSE(BriefFreshness::isStale(lastBrief(at(zone, 2026, 6, 10, 4, 30), status), at(zone, 2026, 6, 10, 5, 10),
                                             berlin));
    }
    // A brief stamped in the future is not due by the morning rule.
    EXPECT_FALSE(due(at(zone, 2026, 6, 10, 6), at(zone, 2026, 6, 10, 5, 30)));
}

TEST(BriefFreshness, theMorningIsFiveOClockLocalAcrossDaylightSavingChanges)
{
    // Berlin moves its clocks forward in the night to 29 March 2026: 23:00 to 05:00 is five hours.
    const Calendar berlin(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    const Date evening = at("Europe/Berlin", 2026, 3, 28, 23);
    // Pins the premise of this test: with five hours elapsed the six-hour rule cannot apply, so
    // the isStale check below passes by the morning rule alone.
    EXPECT_EQ(at("Europe/Berlin", 2026, 3, 29, 5).secondsSince(evening), 5 * 3600);
    EXPECT_FALSE(BriefFreshness::crossedMorning(evening, at("Europe/Berlin", 2026, 3, 29, 4, 59), berlin));
    EXPECT_TRUE(BriefFreshness::crossedMorning(evening, at("Europe/Berlin", 2026, 3, 29, 5), berlin));
    EXPECT_TRUE(BriefFreshness::isStale(lastBrief(evening), at("Europe/Berlin", 2026, 3, 29, 5), berlin));

    // New York moves them back in the night to 1 November 2026: 01:30 occurs twice.
    const Calendar newYork(QTimeZone(QByteArrayLiteral("America/New_York")));
    // Whichever of the two 01:30s the calendar picks, it lies before that day's five o'clock, so
    // the expectations hold for both.
    const Date night = at("America/New_York", 2026, 11, 1, 1, 30);
    EXPECT_FALSE(BriefFreshness::crossedMorning(night, at("America/New_York", 2026, 11, 1, 4, 59), newYork));
    EXPECT_TRUE(BriefFreshness::crossedMorning(night, at("America/New_York", 2026, 11, 1, 5), newYork));
    // The boundary is the user's own morning: 03:00 to 05:30 in Berlin is 22:00 to 00:30 in New York.
    const Date late = at("America/New_York", 2026, 10, 31, 22);
    EXPECT_TRUE(BriefFreshness::crossedMorning(late, at("America/New_York", 2026, 11, 1, 0, 30), berlin));
    EXPECT_FALSE(BriefFreshness::crossedMorning(late, at("America/New_York", 2026, 11, 1, 0, 30), newYork));
    // An empty span crosses no morning.
    EXPECT_FALSE(BriefFreshness::crossedMorning(night, night, newYork));
}

} // namespace
