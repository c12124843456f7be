// The name index gateways read on their own threads.

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillmar::runtime::tests {
namespace {

TEST(BridgeWorkerIndex, LooksUpSetsRemovesAndReplacesWholeNames)
{
    BridgeWorkerIndex index;
    const WorkerID ada = WorkerID::random();
    const WorkerID bo = WorkerID::random();

    EXPECT_EQ(index.lookup(QStringLiteral("ada")), std::nullopt);
    index.set(QStringLiteral("ada"), ada);
    EXPECT_EQ(index.lookup(QStringLiteral("ada")), ada);
    // Names compare whole: no trimming, no case folding.
    EXPECT_EQ(index.lookup(QStringLiteral("Ada")), std::nullopt);
    EXPECT_EQ(index.lookup(QStringLiteral(" ada")), std::nullopt);
    // Setting a name again moves it to the new id; there is no second entry.
    index.set(QStringLiteral("ada"), bo);
    EXPECT_EQ(index.lookup(QStringLiteral("ada")), bo);

    // Names absent from the new map are gone, not merged: "ada" was set before and is no longer
    // found.
    index.replaceAll({{QStringLiteral("bo"), bo}});
    EXPECT_EQ(index.lookup(QStringLiteral("ada")), std::nullopt);
    EXPECT_EQ(index.lookup(QStringLiteral("bo")), bo);

    index.remove(QStringLiteral("bo"));
    // Removing an unknown name does nothing.
    index.remove(QStringLiteral("never there"));
    EXPECT_EQ(index.lookup(QStringLiteral("bo")), std::nullopt);
}

// Both maps hold the same 64 names with different ids. A reader that misses a name, or finds a
// third id, has seen something other than one of the two whole maps.
TEST(BridgeWorkerIndex, ReadersOnOtherThreadsSeeOneWholeMapOrTheOther)
{
    BridgeWorkerIndex index;
    const WorkerID first = WorkerID::random();
    const WorkerID second = WorkerID::random();
    BridgeWorkerIndex::Map firstMap;
    BridgeWorkerIndex::Map secondMap;
    for (int i = 0; i < 64; ++i) {
        firstMap.insert(u"worker-" + QString::number(i), first);
        secondMap.insert(u"worker-" + QString::number(i), second);
    }
    // Filled before any reader starts, since a lookup in an empty index would count as a stray.
    index.replaceAll(firstMap);

    std::atomic<bool> done = false;
    std::atomic<int> strays = 0;
    std::atomic<long> lookups = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // The reader number is captured by value because the loop variable changes and ends while
        // the threads run.
        readers.emplace_back([&, r] {
            int i = r;
            while (!done.load()) {
                const auto found = index.lookup(u"worker-" + QString::number(i % 64));
                if (!found || (*found != first && *found != second))
                    ++strays;
                ++lookups;
                ++i;
            }
        });
    }
    // The main thread keeps replacing the map until the readers have looked up often enough
    // (bounded in rounds, in case they never get to run).
    for (int round = 0; (round < 2000 || lookups.load() < 20000) && round < 5'000'000; ++round)
        index.replaceAll(round % 2 ? firstMap : secondMap);
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(strays.load(), 0);
    // Without enough lookups, zero strays would prove nothing.
    EXPECT_GE(lookups.load(), 20000);
}

} // namespace
} // namespace quillmar::runtime::tests
