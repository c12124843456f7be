// The rules of usage runs: the signals of worker events, a worked day of one worker's runs,
// closing, beginning and observing at their edges, pruning and the newest-first order.

#include "models/Usage/UsageLedgerRules.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmar;
using namespace quillmar::tests;
namespace rules = quillmar::UsageLedgerRules;

namespace {

// Two workers, so that a test can show that one worker's events leave the other's runs alone.
const WorkerID kAda = WorkerID::random();
const WorkerID kGrace = WorkerID::random();

// Times are offsets in seconds from one fixed moment, which lets a test use small and even
// negative numbers.
Date at(double seconds)
{
    return Date::fromUnixSeconds(1'800'000'000 + seconds);
}

// A worker's counters as they stand at one moment, not the change since the last one. The cache
// counters stay 0.
WorkerUsage reading(qint64 input, qint64 output, std::optional<double> cost = std::nullopt,
                    std::optional<QString> model = std::nullopt)
{
    return WorkerUsage{input, output, 0, 0, cost, std::move(model)};
}

// An id source that gives the same id on each call, so it suits a call that opens a single run; a
// second run would take the first one's key.
std::function<QString()> ids(QString id)
{
    return [id] { return id; };
}

// A run of one second without usage or a last reading. Tests that need an open run reset its end.
UsageRunRecord closedRun(const QString& id, double startedAt, const WorkerID& worker = kAda)
{
    return UsageRunRecord::make(id, worker, {}, at(startedAt), at(startedAt + 1), std::nullopt, {}, std::nullopt, 0);
}

TEST(UsageRules, eventsBeginEndOrObserveRuns)
{
    using Kind = WorkerEventKind;
    // A finished task with or without a summary, since only the summary tells a setup step from
    // real work.
    const auto finished = [](std::optional<QString> summary) {
        Kind::FinishedTask task;
        task.summary = std::move(summary);
        return Kind{task};
    };
    const WorkerUsage usage = reading(5, 6);
    const struct {
        Kind kind;
        std::optional<UsageRunSignal> signal;
    } cases[] = {
        {Kind{Kind::StartedTask{q("Fix the login")}}, UsageRunSignal::begin()},
        {Kind{Kind::StartedTask{q("Toolchain: node 20")}}, std::nullopt},
        {Kind{Kind::StartedTask{q("Installing ripgrep")}}, std::nullopt},
        {Kind{Kind::StartedTask{q("installing ripgrep")}}, UsageRunSignal::begin()},
        {finished(std::nullopt), UsageRunSignal::end()},
        {finished(q("Toolchain ready")), std::nullopt},
        {finished(q("Some tools failed to install: jq")), std::nullopt},
        {finished(q("Done")), UsageRunSignal::end()},
        {Kind{Kind::Error{q("boom")}}, UsageRunSignal::end()},
        {Kind{Kind::Error{q("retrying: the server is busy (1/3)")}}, std::nullopt},
        {Kind{Kind::UsageUpdated{usage}}, UsageRunSignal::observe(usage)},
        {Kind{Kind::Idle{}}, std::nullopt},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(rules::signal(entry.kind), entry.signal) << entry.kind.caseName().toStdString();
    // Only a signal that carries a reading can name a model.
    EXPECT_EQ(UsageRunSignal::observe(reading(1, 1, std::nullopt, q("m"))).model(), q("m"));
    EXPECT_FALSE(UsageRunSignal::end().model().has_value());
}

// Two runs of one worker through a day: a counter restart books the whole new reading, and
// the second run starts from the first one's last reading.
TEST(UsageRules, aWorkedDayOfOneWorker)
{
    UsageRunMap runs = rules::begin(kAda, {}, at(0), q("A"), {});
    // With no earlier run there is no baseline, so the first reading will be booked whole.
    EXPECT_FALSE(runs.value(q("A")).lastReading.has_value());
    const struct {
        WorkerUsage reading;
        qint64 input, output;
        double cost;
        qint64 observations;
    } steps[] = {
        {reading(1000, 200, 0.5), 1000, 200, 0.5, 1},
        {reading(1500, 260, 0.75), 1500, 260, 0.75, 2},
        {reading(300, 40, 0.25), 1800, 300, 1.0, 3},
    };
    for (const auto& step : steps) {
        // All three readings carry the same time, and each still counts as an observation.
        runs = rules::observe(step.reading, kAda, {}, at(60), runs);
        const UsageRunRecord a = runs.value(q("A"));
        EXPECT_EQ(a.accrued.inputTokens, step.input);
        EXPECT_EQ(a.accrued.outputTokens, step.output);
        EXPECT_DOUBLE_EQ(a.accrued.costUSD.value_or(-1), step.cost);
        EXPECT_EQ(a.observations, step.observations);
        EXPECT_EQ(a.lastReading, step.reading);
    }
    runs = rules::close(kAda, at(1800), runs);
    EXPECT_EQ(runs.value(q("A")).endedAt, at(1800));
    runs = rules::begin(kAda, {}, at(1860), q("B"), runs);
    // A was closed before B began, so the begin must not move its end to 1860.
    EXPECT_EQ(runs.value(q("A")).endedAt, at(1800));
    EXPECT_EQ(runs.value(q("B")).lastReading, reading(300, 40, 0.25));
    runs = rules::observe(reading(800, 90, 0.5), kAda, {}, at(1900), runs);
    const UsageRunRecord b = runs.value(q("B"));
    // Booked against the reading B took over from A: 800 - 300 = 500, 90 - 40 = 50 and 0.5 - 0.25
    // = 0.25. Without that baseline B would count A's usage a second time.
    EXPECT_EQ(b.accrued.inputTokens, 500);
    EXPECT_EQ(b.accrued.outputTokens, 50);
    EXPECT_DOUBLE_EQ(b.accrued.costUSD.value_or(-1), 0.25);
    EXPECT_EQ(b.observations, 1);
    EXPECT_EQ(runs.size(), 2);
}

TEST(UsageRules, closingBeginningAndObservingAtTheirEdges)
{
    // An end before the start ends the run where it began; an end without a run changes nothing.
    UsageRunMap runs = rules::begin(kAda, {}, at(100), q("A"), {});
    // The open run belongs to the other worker, so the map comes back unchanged.
    EXPECT_EQ(rules::close(kGrace, at(200), runs), runs);
    runs = rules::close(kAda, at(50), runs);
    EXPECT_EQ(runs.value(q("A")).endedAt, at(100));
    EXPECT_EQ(runs.value(q("A")).lastObservedAt, at(100));

    // A begin while a run is open closes it at the begin.
    runs = rules::begin(kAda, {}, at(0), q("B"), {});
    runs = rules::begin(kAda, {}, at(30), q("C"), runs);
    EXPECT_EQ(runs.value(q("B")).endedAt, at(30));
    EXPECT_TRUE(runs.value(q("C")).isOpen());

    // Observing without an open run opens one at that time; an earlier reading leaves
    // lastObservedAt; a reading without a cost keeps the cost and the next is booked whole.
    runs = rules::observe(reading(10, 1), kGrace, {}, at(500), {}, ids(q("G")));
    UsageRunRecord g = runs.value(q("G"));
    EXPECT_EQ(g.startedAt, at(500));
    EXPECT_EQ(g.observations, 1);
    EXPECT_EQ(g.accrued.inputTokens, 10);
    EXPECT_FALSE(g.accrued.costUSD.has_value());
    // The cost goes none, 0.4, 0.4, 0.9. The reading without a cost also clears the baseline for
    // costs, so the next 0.5 is added whole rather than as a change of 0.1.
    runs = rules::observe(reading(20, 1, 0.4), kGrace, {}, at(400), runs);
    runs = rules::observe(reading(30, 1), kGrace, {}, at(600), runs);
    runs = rules::observe(reading(35, 1, 0.5), kGrace, {}, at(700), runs);
    g = runs.value(q("G"));
    EXPECT_EQ(g.lastObservedAt, at(700));
    EXPECT_EQ(g.accrued.inputTokens, 35);
    EXPECT_DOUBLE_EQ(*g.accrued.costUSD, 0.9);

    // A counter that fell books its whole new value alone; the others book their change.
    runs = rules::observe(reading(5, 3), kGrace, {}, at(800), runs);
    g = runs.value(q("G"));
    EXPECT_EQ(g.accrued.inputTokens, 40);
    EXPECT_EQ(g.accrued.outputTokens, 3);
}

TEST(UsageRules, theAttributionMergesAndTheReadingNamesTheModel)
{
    const UsageAttribution first{.jobID = q("triage"), .runtime = q("here")};
    UsageRunMap runs = rules::begin(kAda, first, at(0), q("A"), {});
    // The new attribution fills the solution and leaves the job it does not name. The model comes
    // from the reading because neither attribution has one.
    runs = rules::observe(reading(1, 1, std::nullopt, q("m-1")), kAda, {.solutionID = q("support")}, at(1), runs);
    UsageRunRecord a = runs.value(q("A"));
    EXPECT_EQ(a.attribution.jobID, q("triage"));
    EXPECT_EQ(a.attribution.solutionID, q("support"));
    EXPECT_EQ(a.attribution.modelID, q("m-1"));
    EXPECT_EQ(a.accrued.model, q("m-1"));
    // A model already in the attribution is not replaced by a later reading, though the accrued
    // usage follows the newest one. A runtime that is named does replace the old one.
    runs = rules::observe(reading(2, 2, std::nullopt, q("m-2")), kAda, {.runtime = q("box")}, at(2), runs);
    a = runs.value(q("A"));
    EXPECT_EQ(a.attribution.modelID, q("m-1"));
    EXPECT_EQ(a.attribution.runtime, q("box"));
    EXPECT_EQ(a.accrued.model, q("m-2"));
    // A model named by the caller's attribution does win over the one a reading put there.
    runs = rules::observe(reading(3, 3), kAda, {.modelID = q("named")}, at(3), runs);
    EXPECT_EQ(runs.value(q("A")).attribution.modelID, q("named"));
}

TEST(UsageRules, costsThatAreNoFigureAndCountsAtTheBound)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(rules::accrueCount(0, kMax, kMax), kMax);
    EXPECT_EQ(rules::accrueCount(std::numeric_limits<qint64>::min(), kMax, 0), kMax);
    EXPECT_EQ(rules::accrueCount(10, 4, 100), 104);
    EXPECT_EQ(rules::accrueCost(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    // A missing or non-finite cost leaves the sum as it is, and a reported 0.0 turns none into a
    // known zero. A lower cost is added whole, even a negative one: 1.0 - 0.25 = 0.75.
    EXPECT_EQ(rules::accrueCost(0.5, std::nullopt, 1.0), 1.0);
    EXPECT_EQ(rules::accrueCost(std::nullopt, 0.0, std::nullopt), 0.0);
    EXPECT_EQ(rules::accrueCost(0.5, 0.2, 1.0), 1.2);
    EXPECT_EQ(rules::accrueCost(0.5, kNaN, 1.0), 1.0);
    EXPECT_EQ(rules::accrueCost(0.5, -0.25, 1.0), 0.75);

    // Costs that are not finite are dropped from the stored reading as well as from the sum; a NaN
    // kept there would never compare equal to itself.
    UsageRunMap runs = rules::observe(reading(kMax, 1, kNaN), kAda, {}, at(0), {}, ids(q("A")));
    runs = rules::observe(reading(kMax, 2, std::numeric_limits<double>::infinity()), kAda, {}, at(1), runs);
    const UsageRunRecord a = runs.value(q("A"));
    EXPECT_EQ(a.accrued.inputTokens, kMax);
    EXPECT_FALSE(a.accrued.costUSD.has_value());
    ASSERT_TRUE(a.lastReading.has_value());
    EXPECT_FALSE(a.lastReading->costUSD.has_value());
    // Set by hand, since the bound cannot be reached by observing; one more reading must not wrap
    // the count.
    runs[q("A")].observations = kMax;
    runs = rules::observe(reading(kMax, 3), kAda, {}, at(2), runs);
    EXPECT_EQ(runs.value(q("A")).observations, kMax);
}

TEST(UsageRules, pruningKeepsOpenRunsAndTheNewestClosedOnes)
{
    UsageRunMap runs;
    // The open run is older than all the closed ones, so it can only survive because it is open.
    UsageRunRecord oldestOpen = closedRun(q("open"), -10);
    oldestOpen.endedAt.reset();
    runs.insert(oldestOpen.id, oldestOpen);
    for (int i = 0; i < 1000; ++i) {
        // Padded to four digits, so that the ids sort in the order of the start times.
        const QString id = q("run-%1").arg(i, 4, 10, QChar(u'0'));
        runs.insert(id, closedRun(id, i));
    }
    ASSERT_EQ(runs.size(), 1001);
    const UsageRunMap pruned = rules::prune(runs, rules::defaultRetention);
    // The open run takes one of the 1000 places, which leaves 999 for closed runs, and the oldest
    // of those goes.
    EXPECT_EQ(pruned.size(), 1000);
    EXPECT_TRUE(pruned.contains(q("open")));
    EXPECT_FALSE(pruned.contains(q("run-0000")));
    EXPECT_TRUE(pruned.contains(q("run-0001")));

    UsageRunMap manyOpen;
    for (int i = 0; i < 5; ++i) {
        UsageRunRecord open = closedRun(q("o%1").arg(i), i);
        open.endedAt.reset();
        manyOpen.insert(open.id, open);
    }
    manyOpen.insert(q("c"), closedRun(q("c"), 9));
    // Five open runs already exceed the limit of 3, so no place is left for the closed one
    // although it is the newest. Open runs are never dropped to meet the limit.
    EXPECT_EQ(rules::prune(manyOpen, 3).keys(), (QStringList{q("o0"), q("o1"), q("o2"), q("o3"), q("o4")}));
    manyOpen.remove(q("c"));
    EXPECT_EQ(rules::prune(manyOpen, 3), manyOpen);
}

TEST(UsageRules, newestFirstWithTiesByIdAndTheBaselineFromTheNewestRun)
{
    UsageRunMap runs;
    for (const UsageRunRecord& run : {closedRun(q("B"), 5), closedRun(q("C"), 5), closedRun(q("A"), 9),
                                      closedRun(q("Z"), 1, kGrace)})
        runs.insert(run.id, run);
    QStringList order;
    for (const UsageRunRecord& run : rules::sortedRuns(runs))
        order.append(run.id);
    // By start time, latest first. B and C start together, and the greater id comes first.
    EXPECT_EQ(order, (QStringList{q("A"), q("C"), q("B"), q("Z")}));
    EXPECT_FALSE(rules::openRun(kAda, runs).has_value());
    // Runs exist, but none has a last reading yet, so there is no baseline to start from.
    EXPECT_FALSE(rules::baseline(kAda, runs).has_value());
    runs[q("A")].lastReading = reading(7, 7);
    runs[q("C")].lastReading = reading(1, 1);
    EXPECT_EQ(rules::baseline(kAda, runs), reading(7, 7));

    // Ids compare by code points: U+FFFD sorts before U+1F600, against UTF-16 order.
    EXPECT_TRUE(rules::isNewerFirst(closedRun(q("\U0001F600"), 0), closedRun(q("\uFFFD"), 0)));
}

} // namespace
