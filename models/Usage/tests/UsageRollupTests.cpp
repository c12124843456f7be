// Exact dollar amounts, the prices of runs, the rollups and groupings over them, and the texts
// the views write them with.

#include "models/Usage/UsageAggregation.h"
#include "models/Usage/UsageFormat.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The text has to parse, since the optional is dereferenced without a check.
UsdAmount usd(const char* text)
{
    return *UsdAmount::fromText(q(text));
}

// A closed run from a fixed start, under a fresh id. Negative seconds put the end before the
// start, which the rollup test uses for a run that counts as 0 seconds.
UsageRunRecord run(WorkerUsage accrued, UsageAttribution attribution = {}, double seconds = 10)
{
    const Date start = Date::fromUnixSeconds(1'800'000'000);
    return UsageRunRecord::make(uuidText(randomUuid()), WorkerID::random(), std::move(attribution), start,
                                Date::fromUnixSeconds(start.unixSeconds() + seconds), std::nullopt, std::move(accrued),
                                std::nullopt, 1);
}

// Cache creation stays 0, so the cases here price at most prompt, completion and cache reads.
WorkerUsage tokens(qint64 input, qint64 output = 0, qint64 cacheRead = 0, std::optional<double> cost = std::nullopt,
                   std::optional<QString> model = std::nullopt)
{
    return WorkerUsage{input, output, cacheRead, 0, cost, std::move(model)};
}

// A price left out is unknown, which is not the same as a price of 0: the cases below expect no
// cost when a used kind lacks one.
ModelPricing pricing(std::optional<double> prompt, std::optional<double> completion,
                     std::optional<double> cacheRead = std::nullopt)
{
    ModelPricing p;
    p.prompt = prompt;
    p.completion = completion;
    p.cacheRead = cacheRead;
    return p;
}

TEST(UsdAmount, exactFromShortestTextRoundedHalfAwayAndSaturated)
{
    // The shortest text of this sum has 17 decimal places, so it fits the 18 kept and nothing is
    // rounded.
    EXPECT_EQ(UsdAmount::fromDouble(0.1 + 0.2)->text(), q("0.30000000000000004"));
    EXPECT_EQ(UsdAmount::fromDouble(1e-05)->text(), q("0.00001"));
    EXPECT_EQ(UsdAmount::fromDouble(1.5e20)->text(), q("150000000000000000000"));
    // Both lie below the smallest step. 5e-30 is far under half of it and vanishes, while 7e-19 is
    // 0.7 of a step and becomes one.
    EXPECT_EQ(UsdAmount::fromDouble(5e-30)->text(), q("0"));
    EXPECT_EQ(UsdAmount::fromDouble(7e-19)->text(), q("0.000000000000000001"));
    EXPECT_FALSE(UsdAmount::fromDouble(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(UsdAmount::fromDouble(std::numeric_limits<double>::infinity()).has_value());
    // Each fails at a different point: no digits, a sign alone, a second point, an exponent
    // without digits, a letter after the zero, and a trailing space.
    for (const char* bad : {"", "-", "1.2.3", "1e", "0x10", "1 "})
        EXPECT_FALSE(UsdAmount::fromText(q(bad)).has_value()) << bad;

    // The fourth case cuts to a zero without a sign, since an integer count has no negative zero.
    // In "0.123456784999" the part cut off is 0.4999 of a step, so it must go down; rounding in
    // two stages would wrongly carry it up.
    const struct {
        const char* amount;
        const char* rounded;
    } cases[] = {
        {"0.123456785", "0.12345679"},   {"-0.123456785", "-0.12345679"}, {"0.123456784999", "0.12345678"},
        {"-0.000000004", "0"},           {"2", "2"},                      {"0.99999999999", "1"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(usd(entry.amount).rounded(8), usd(entry.rounded)) << entry.amount;

    EXPECT_EQ(usd("1.55").dividedBy(5), usd("0.31"));
    EXPECT_EQ(usd("1").dividedBy(3).text(), q("0.333333333333333333"));
    EXPECT_EQ(usd("2").dividedBy(3).text(), q("0.666666666666666667"));
    EXPECT_EQ(usd("-2").dividedBy(3).text(), q("-0.666666666666666667"));

    const UsdAmount top = UsdAmount::fromUnits(std::numeric_limits<__int128>::max());
    const UsdAmount bottom = UsdAmount::fromUnits(std::numeric_limits<__int128>::min());
    EXPECT_EQ(top + usd("1"), top);
    EXPECT_EQ(bottom + usd("-1"), bottom);
    EXPECT_EQ(*UsdAmount::fromDouble(1e300), top);
    EXPECT_EQ(*UsdAmount::fromDouble(-1e300), bottom);
    // The top's last ten digits, 5884105727, are over half of the 10^10 step, so rounding up
    // overflows and lands on the bound again. A second rounding then has nothing to change.
    EXPECT_EQ(top.rounded(8), top.rounded(8).rounded(8));
    EXPECT_EQ(bottom.text().left(5), q("-1701"));
    EXPECT_DOUBLE_EQ(usd("12.349").toDouble(), 12.349);
}

TEST(UsageCost, pricesByIdOrAUniqueLastSegment)
{
    // Two ids end in "m-1", so that short name is ambiguous and finds nothing, while "only" is the
    // last segment of a single id and is enough.
    const UsagePricingTable table{{q("a/m-1"), pricing(0.001, 0.002)}, {q("b/m-1"), pricing(1, 1)},
                                  {q("x/only"), pricing(0.5, std::nullopt)}, {q("exact"), pricing(2, 2)}};
    EXPECT_FALSE(UsageCost::lookupPricing(q("m-1"), table).has_value());
    EXPECT_FALSE(UsageCost::lookupPricing(std::nullopt, table).has_value());
    EXPECT_FALSE(UsageCost::lookupPricing(q(""), table).has_value());
    EXPECT_EQ(UsageCost::lookupPricing(q("only"), table), pricing(0.5, std::nullopt));
    EXPECT_EQ(UsageCost::lookupPricing(q("a/m-1"), table), pricing(0.001, 0.002));
    // A trailing slash does not hide the last segment that has text. An id made of slashes alone
    // has no such segment, yet still matches itself exactly.
    EXPECT_EQ(UsageCost::lookupPricing(q("m-1"), {{q("a/m-1/"), pricing(3, 3)}}), pricing(3, 3));
    EXPECT_EQ(UsageCost::lookupPricing(q("//"), {{q("//"), pricing(3, 3)}}), pricing(3, 3));

    // An optional cost keeps "free" apart from "unknown". The first case is 1000 × 0.001 + 500 ×
    // 0.002 = 2. A figure reported by the agent comes before the table, even a zero for a model
    // nobody prices, and one that is no number gives no cost although "exact" has a price.
    const struct {
        const char* name;
        WorkerUsage usage;
        std::optional<QString> model;
        std::optional<UsdAmount> cost;
    } cases[] = {
        {"priced by its tokens", tokens(1000, 500), q("a/m-1"), usd("2")},
        {"a kind it did not use needs no price", tokens(3), q("only"), usd("1.5")},
        {"a used kind without a price", tokens(3, 1), q("only"), std::nullopt},
        {"cache reads without a cache price", tokens(0, 0, 5), q("exact"), std::nullopt},
        {"no tokens at all", tokens(0), q("exact"), usd("0")},
        {"the agent's own zero", tokens(9, 9, 0, 0.0), q("unknown"), usd("0")},
        {"the agent's own figure, rounded", tokens(9, 9, 0, 0.123456789), std::nullopt, usd("0.12345679")},
        {"the agent's figure that is no number", tokens(1, 0, 0, std::numeric_limits<double>::quiet_NaN()),
         q("exact"), std::nullopt},
        {"a price that overflows", tokens(std::numeric_limits<qint64>::max()), q("huge"), std::nullopt},
        {"the usage's own model", tokens(1, 0, 0, std::nullopt, q("exact")), std::nullopt, usd("2")},
        {"an unknown model", tokens(1), q("nope"), std::nullopt},
    };
    // The cases name their model only by id, so the huge price can be added after them. Multiplied
    // by the largest count it leaves the range of a double, and the cost has to be none.
    UsagePricingTable withHuge = table;
    withHuge.insert(q("huge"), pricing(1e308, 1));
    for (const auto& entry : cases)
        EXPECT_EQ(UsageCost::costOfUsage(entry.usage, entry.model, withHuge), entry.cost) << entry.name;

    // Two entries with one id: the first keeps its price.
    ModelInfo first;
    first.id = q("m");
    first.pricing = pricing(1, 1);
    ModelInfo second = first;
    second.pricing = pricing(2, 2);
    EXPECT_EQ(UsageCost::pricingTable({first, second}).value(q("m")), pricing(1, 1));
}

TEST(UsageAggregation, rollsUpRunsWholeAndByGroup)
{
    EXPECT_EQ(UsageAggregation::rollup({}, {}), UsageRollup{});
    EXPECT_EQ(UsageRollup{}.summary(), q("No runs recorded yet."));

    const UsagePricingTable table{{q("p/m"), pricing(0.001, 0.001)}};
    // In order, the runs cost 100 × 0.001 = 0.1, 50 × 0.001 = 0.05, and the agent's own 0. The
    // second ends five seconds before it starts.
    QList<UsageRunRecord> runs{
        run(tokens(100, 0, 0, std::nullopt, q("m")), {.jobID = q("j"), .solutionID = q("s")}, 30),
        run(tokens(50), {.taskID = WorkTaskID::random(), .solutionID = q(""), .modelID = q("m")}, -5),
        run(tokens(10, 0, 0, 0.0), {.solutionID = q("s")}),
    };
    UsageRunRecord open = run(tokens(1), {.modelID = q("unpriced")});
    // Reopened by dropping its end, so its duration comes from the last observation, 4 seconds in.
    open.endedAt.reset();
    open.lastObservedAt = Date::fromUnixSeconds(open.startedAt.unixSeconds() + 4);
    runs.append(open);

    EXPECT_EQ(UsageAggregation::completedRuns(runs).size(), 3);
    const UsageRollup all = UsageAggregation::rollup(runs, table);
    EXPECT_EQ(all.runCount, 4);
    EXPECT_EQ(all.inputTokens, 161);
    // 30 + 0 + 10 + 4: the backwards run adds nothing, and the open run counts up to its last
    // observation.
    EXPECT_DOUBLE_EQ(all.totalDurationSeconds, 44);
    EXPECT_EQ(all.costedRunCount, 3);
    EXPECT_EQ(all.totalCostUSD, usd("0.15"));
    EXPECT_EQ(all.unpricedRunCount(), 1);
    EXPECT_FALSE(all.isFullyPriced());
    // The cost is averaged over the three priced runs, 0.15 / 3, but tokens and time over all
    // four: 161 / 4 is cut to 40, and 44 / 4 is 11.
    EXPECT_EQ(all.averageCostPerRun(), usd("0.05"));
    EXPECT_EQ(all.averageTokensPerRun(), 40);
    EXPECT_DOUBLE_EQ(*all.averageDurationSeconds(), 11);

    // An empty solution id forms a group of its own, while the open run, which has none, is in no
    // group.
    const QHash<QString, UsageRollup> bySolution = UsageAggregation::bySolution(runs, table);
    EXPECT_EQ(bySolution.size(), 2);
    EXPECT_EQ(bySolution.value(q("s")).runCount, 2);
    EXPECT_EQ(bySolution.value(q("")).runCount, 1);
    EXPECT_EQ(UsageAggregation::byJob(runs, table).keys(), QStringList{q("j")});
    const QHash<QString, UsageRollup> byModel = UsageAggregation::byModel(runs, table);
    // One of these runs names the model in its attribution and the other only in its usage; both
    // end up in one group.
    EXPECT_EQ(byModel.value(q("m")).runCount, 2);
    EXPECT_EQ(byModel.value(q("unpriced")).costedRunCount, 0);
    EXPECT_EQ(UsageAggregation::byTask(runs, table).size(), 1);

    // With no priced run the total is none, and that must stay unequal to a total of zero dollars.
    UsageRollup zero = UsageAggregation::rollup({run(tokens(1), {.modelID = q("nope")})}, table);
    UsageRollup zeroCost = zero;
    zeroCost.totalCostUSD = UsdAmount{};
    EXPECT_NE(zero, zeroCost);
}

TEST(UsageRollup, theSummarySentence)
{
    // The four counters add up to 1,234,567, hence "1.2M". The price is 1.55 / 5, and "across 5
    // priced" appears because two of the seven runs have no cost; the last rollup, with both runs
    // priced, leaves those words out.
    UsageRollup seven{7, 1'000'000, 200'000, 34'567, 0, 70, 5, usd("1.55")};
    EXPECT_EQ(seven.summary(), q("Run 7 times \u00B7 ~$0.31/run across 5 priced \u00B7 1.2M tokens"));
    EXPECT_EQ((UsageRollup{1, 980, 0, 0, 0, 3, 0, std::nullopt}).summary(), q("Run once \u00B7 980 tokens \u00B7 cost unknown"));
    EXPECT_EQ((UsageRollup{2, 10, 0, 0, 0, 3, 1, usd("0.004")}).summary(),
              q("Run 2 times \u00B7 ~$0.0040/run across 1 priced \u00B7 10 tokens"));
    EXPECT_EQ((UsageRollup{2, 10, 0, 0, 0, 3, 2, usd("0.5")}).summary(), q("Run 2 times \u00B7 ~$0.25/run \u00B7 10 tokens"));
}

TEST(UsageFormat, tokensDollarsAndDurations)
{
    const struct {
        qint64 count;
        // The unit is chosen before the number is rounded, so 999,999 stays in thousands and
        // prints as "1000.0k". Negative counts are written out in full.
        const char* text;
    } counts[] = {{999, "999"}, {1000, "1.0k"}, {999'999, "1000.0k"}, {1'234'567, "1.2M"}, {-5000, "-5000"}};
    for (const auto& entry : counts)
        EXPECT_EQ(UsageFormat::tokens(entry.count), q(entry.text)) << entry.count;

    const struct {
        const char* amount;
        const char* text;
    } amounts[] = {{"0", "$0.00"},           {"0.004", "$0.0040"}, {"0.0099999", "$0.0100"},
                   {"0.01", "$0.01"},        {"12.349", "$12.35"}, {"-3", "$-3.00"}};
    for (const auto& entry : amounts)
        EXPECT_EQ(UsageFormat::dollars(usd(entry.amount)), q(entry.text)) << entry.amount;

    const struct {
        double seconds;
        // Here rounding comes first: 59.5 becomes 60 and so "1m 0s". From an hour on the seconds
        // are dropped, and a half goes away from zero, -2.5 to -3.
        const char* text;
    } durations[] = {{59.4, "59s"},    {59.5, "1m 0s"},  {125, "2m 5s"},   {3600, "1h 0m"},
                     {3725, "1h 2m"},  {-2.5, "-3s"},    {std::numeric_limits<double>::quiet_NaN(), "0s"},
                     {std::numeric_limits<double>::infinity(), "0s"}};
    for (const auto& entry : durations)
        EXPECT_EQ(UsageFormat::duration(entry.seconds), q(entry.text)) << entry.seconds;
}

} // namespace
