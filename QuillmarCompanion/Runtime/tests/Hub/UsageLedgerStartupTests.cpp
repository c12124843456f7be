// The runtime's usage ledger as the composed runtime makes it at start-up step 10: nothing
// before, then the bookings in "usage-runs.json" of the data folder and the rollups by solution
// priced with the catalog's models.

#include "StartupFixture.h"

#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCore/Usage/UsageBook.h"

#include "models/Usage/UsageLedgerRules.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class UsageLedgerStartupTest : public ::testing::Test, protected StartupFixture {};

UsageAttribution forSolution()
{
    UsageAttribution attribution;
    attribution.solutionID = u"sol"_s;
    attribution.provider = AgentProvider::claudeCode;
    return attribution;
}

Date at(double seconds)
{
    return Date::fromUnixSeconds(1'740'823'200 + seconds);
}

// The threads of this process named `name` (the kernel keeps its first 15 bytes).
int threadsNamed(const QString& name)
{
    int count = 0;
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll().trimmed()) == name.left(15))
            ++count;
    }
    return count;
}

TEST_F(UsageLedgerStartupTest, StepTenGivesTheRuntimeItsLedgerWhoseRollupsTheCatalogPrices)
{
    // The runtime's own ledger, created by its own step-10 owner.
    adjustEnvironment = [](Environment& environment) {
        environment.usageLedger = nullptr;
        environment.startup.owners.capture = nullptr;
    };
    auto hub = composeStartup();
    const std::shared_ptr<IUsageLedger> ledger = hub->status().ports().usageLedger.shared();
    ASSERT_NE(ledger, nullptr);
    EXPECT_FALSE(ledger->hasLedger());
    EXPECT_EQ(runWithin(ledger->rollupsBySolution()), std::nullopt);

    ASSERT_TRUE(startAndSettle(*hub));
    ASSERT_TRUE(ledger->hasLedger());
    EXPECT_EQ(runWithin(hub->status().usageRollups()), UsageRollups{});

    const WorkerID worker = WorkerID::random();
    UsageAttribution attribution;
    attribution.solutionID = u"sol"_s;
    attribution.provider = AgentProvider::claudeCode;
    const WorkerUsage reading{1200, 300, 0, 0, std::nullopt, u"claude-x"_s};
    runWithin(ledger->apply(UsageRunSignal::begin(), worker, attribution, at(0)));
    runWithin(ledger->apply(UsageRunSignal::observe(reading), worker, attribution, at(4)));
    runWithin(ledger->apply(UsageRunSignal::end(), worker, attribution, at(9)));

    QFile file(dataFolder() + u"/usage-runs.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const UsageBook book = UsageBook::fromFileBytes(file.readAll());
    ASSERT_EQ(book.runs.size(), 1);
    const QString id = book.runs.firstKey();
    UsageRunMap expected = UsageLedgerRules::begin(worker, attribution, at(0), id, {});
    expected = UsageLedgerRules::observe(reading, worker, attribution, at(4), expected);
    expected = UsageLedgerRules::close(worker, at(9), expected);
    EXPECT_EQ(book.runs, expected);

    // Unpriced while the catalog has no models, then priced with its model's prices.
    const UsageRollups unpriced = runWithin(hub->status().usageRollups());
    ASSERT_EQ(unpriced.keys(), QStringList{u"sol"_s});
    EXPECT_EQ(unpriced[u"sol"_s].runCount, 1);
    EXPECT_EQ(unpriced[u"sol"_s].inputTokens, 1200);
    EXPECT_EQ(unpriced[u"sol"_s].totalCostUSD, std::nullopt);

    ModelInfo model;
    model.id = u"anthropic/claude-x"_s;
    model.pricing.prompt = 0.000003;
    model.pricing.completion = 0.000015;
    catalogMirrors->mirror->models = {model};
    const UsageRollups priced = runWithin(hub->status().usageRollups());
    EXPECT_EQ(priced[u"sol"_s].totalCostUSD, UsdAmount::fromText(u"0.0081"));
}

// The ledger made at start-up runs no thread of its own until something asks it: the book is
// read with the first question, which then finds it.
TEST_F(UsageLedgerStartupTest, TheLedgerStartsItsThreadWithItsFirstRead)
{
    adjustEnvironment = [](Environment& environment) {
        environment.usageLedger = nullptr;
        environment.startup.owners.capture = nullptr;
    };
    // One completed run of an earlier start.
    UsageBook earlier;
    const UsageRunRecord run = UsageRunRecord::make(u"RUN-1"_s, WorkerID::random(), forSolution(), at(0), at(9),
                                                    std::nullopt, {}, std::nullopt, 0);
    earlier.runs.insert(run.id, run);
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    QFile file(dataFolder() + u"/usage-runs.json"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(earlier.fileBytes());
    file.close();
    auto hub = composeStartup();
    const std::shared_ptr<IUsageLedger> ledger = hub->status().ports().usageLedger.shared();
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(startAndSettle(*hub));
    ASSERT_TRUE(ledger->hasLedger());
    EXPECT_EQ(threadsNamed(u"usage-ledger"_s), 0);

    const std::optional<UsageRollups> rollups = runWithin(ledger->rollupsBySolution());
    ASSERT_TRUE(rollups);
    ASSERT_EQ(rollups->keys(), QStringList{u"sol"_s});
    EXPECT_EQ((*rollups)[u"sol"_s].runCount, 1);
    EXPECT_EQ(threadsNamed(u"usage-ledger"_s), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
