/*
 * Checks how many squad members may run at once and how that number is explained. hostCapacity
 * turns free disk, memory and cores into a member count and names the scarcest resource; bound
 * weighs that count against the demand and the limits set by user and author; explanation puts the
 * result and its deciding limit into a sentence. The tests follow the same path, mostly as tables
 * of labelled cases.
 */
#include "QuillmarCore/Tasks/SquadCapacity.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace SquadCapacity;
using quillmar::tests::q;

// The 64-bit type matters: GiB multiples such as 16 * kCapacityGiB do not fit a 32-bit int.
constexpr qint64 kCapacityMiB = 1024 * 1024;
constexpr qint64 kCapacityGiB = 1024 * kCapacityMiB;
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

std::optional<HostCapacity> standardCapacity(const HostResources& host)
{
    return hostCapacity(host, MemberCost::standard(), Reserve::standard());
}

TEST(SquadCapacity, HostCapacityIsTheSmallestMeasuredResource)
{
    struct Case {
        const char* label;
        HostResources host;
        std::optional<HostCapacity> expected;
    };
    // Each measured resource gives (free - reserve) / cost, and the smallest wins. In the worked
    // example disk gives 90 GiB / 768 MiB = 120, memory 12 / 2 = 6 and cpu 7 / 0.5 = 14, so memory
    // decides with 6. Ties go to disk, then memory, then cpu, and a resource below its reserve
    // counts as 0, not as a negative number.
    const Case cases[] = {
        {"worked example", {100 * kCapacityGiB, 16 * kCapacityGiB, 8}, HostCapacity{6, Dimension::memory}},
        {"nothing measured", HostResources::unmeasured(), std::nullopt},
        // 10 GiB + 4 × 768 MiB of disk and 4 GiB + 4 × 2 GiB of memory: 4 each, disk wins the tie.
        {"tie goes to disk", {10 * kCapacityGiB + 3 * kCapacityGiB, 12 * kCapacityGiB, std::nullopt},
         HostCapacity{4, Dimension::disk}},
        {"tie of memory and cpu goes to memory", {std::nullopt, 8 * kCapacityGiB, 2}, HostCapacity{2, Dimension::memory}},
        {"free disk under the reserve", {5 * kCapacityGiB, 64 * kCapacityGiB, 32}, HostCapacity{0, Dimension::disk}},
        {"negative free figures", {-1, kInt64Max, -4}, HostCapacity{0, Dimension::disk}},
        {"one core", {std::nullopt, std::nullopt, 1}, HostCapacity{0, Dimension::cpu}},
        {"largest figures", {kInt64Max, kInt64Max, std::numeric_limits<int>::max()},
         HostCapacity{(qint64(std::numeric_limits<int>::max()) - 1) * 2, Dimension::cpu}},
    };
    // The largest figures are a near tie: whole-number division gives memory 4294967293 and cpu
    // 4294967292. Both exceed an int, so the count has to be 64-bit.
    for (const Case& c : cases)
        EXPECT_EQ(standardCapacity(c.host), c.expected) << c.label;

    // A cost or reserve given as zero or negative is held to its floor: no division by zero.
    EXPECT_EQ(hostCapacity({std::nullopt, std::nullopt, 4}, MemberCost(0, -5, 0), Reserve(-1, -1, -2)),
              (HostCapacity{400, Dimension::cpu}));
    EXPECT_EQ(hostCapacity({1000, std::nullopt, std::nullopt}, MemberCost(0, 0, 0), Reserve(0, 0, 0)),
              (HostCapacity{1000, Dimension::disk}));
}

TEST(SquadCapacity, CostsAndReservesKeepTheirFloors)
{
    EXPECT_EQ(MemberCost::standard(), MemberCost(768 * kCapacityMiB, 2 * kCapacityGiB, 0.5));
    EXPECT_EQ(MemberCost::estimate(std::nullopt, std::nullopt), MemberCost::standard());
    // 100 MiB plus the 256 MiB added to a disk measurement is 356 MiB, less than the standard 768
    // MiB, which therefore stays.
    EXPECT_EQ(MemberCost::estimate(100 * kCapacityMiB, std::nullopt), MemberCost::standard());
    // Memory has no such lower limit: a measured 0 becomes the floor of 1 byte, not the standard 2
    // GiB.
    EXPECT_EQ(MemberCost::estimate(2 * kCapacityGiB, 0), MemberCost(2 * kCapacityGiB + 256 * kCapacityMiB, 1, 0.5));
    // Adding 256 MiB here would overflow, so the sum stops at the largest value.
    EXPECT_EQ(MemberCost::estimate(kInt64Max, kCapacityGiB).diskBytes, kInt64Max);

    // Comparisons with NaN are false, so a plain "below the floor" test would let it through.
    // Costs are divisors and stay above 0, whereas a reserve may be 0.
    const MemberCost floor(-1, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(floor.diskBytes, 1);
    EXPECT_EQ(floor.memoryBytes, 1);
    EXPECT_EQ(floor.cpus, 0.01);
    EXPECT_EQ(Reserve(-1, -2, -0.5), Reserve(0, 0, 0));
    EXPECT_EQ(Reserve::standard(), Reserve(10 * kCapacityGiB, 4 * kCapacityGiB, 1.0));
}

// The value starts at the demand, at least 1, and a later limit takes over only when strictly
// lower, so on a tie the earlier one keeps the credit. With demand 6, user 2 and author 1 the
// value goes 6, 2, 1 and the author is named; with author 2 the user is. The fallback counts only
// if neither a host measurement nor a user number exists.
TEST(SquadCapacity, BoundTakesTheStrictlyLowerLimitInOrder)
{
    struct Case {
        const char* label;
        int demand;
        std::optional<int> author;
        std::optional<int> user;
        std::optional<HostCapacity> host;
        Bound expected;
    };
    const HostCapacity plenty{100, Dimension::disk};
    const Case cases[] = {
        {"demand 0", 0, std::nullopt, std::nullopt, plenty, {1, Limit::demand()}},
        {"negative demand", -4, std::nullopt, std::nullopt, plenty, {1, Limit::demand()}},
        {"user 0 counts as 1", 4, std::nullopt, 0, plenty, {1, Limit::user()}},
        {"user equal to demand", 4, std::nullopt, 4, plenty, {4, Limit::demand()}},
        {"user below demand", 6, std::nullopt, 2, plenty, {2, Limit::user()}},
        {"author below user", 6, 1, 2, plenty, {1, Limit::author()}},
        {"author equal to value", 6, 2, 2, plenty, {2, Limit::user()}},
        {"author 0 counts as 1", 6, 0, std::nullopt, plenty, {1, Limit::author()}},
        {"host equal to value", 6, 3, std::nullopt, HostCapacity{3, Dimension::memory}, {3, Limit::author()}},
        {"host below", 8, std::nullopt, 8, HostCapacity{6, Dimension::memory}, {6, Limit::host(Dimension::memory)}},
        {"host holds none", 5, std::nullopt, std::nullopt, HostCapacity{0, Dimension::disk},
         {1, Limit::host(Dimension::disk)}},
        {"nothing measured, no user", 5, std::nullopt, std::nullopt, std::nullopt, {3, Limit::fallback()}},
        {"nothing measured, user gave a number", 5, std::nullopt, 10, std::nullopt, {5, Limit::demand()}},
        {"nothing measured, author below fallback", 5, 2, std::nullopt, std::nullopt, {2, Limit::author()}},
        {"measured host ignores the fallback", 5, std::nullopt, std::nullopt, plenty, {5, Limit::demand()}},
        {"huge capacity", 5, std::nullopt, std::nullopt, HostCapacity{kInt64Max, Dimension::cpu}, {5, Limit::demand()}},
    };
    // In the huge-capacity case, cutting the 64-bit count down to an int would give -1 and a bound
    // of 1 instead of 5.
    for (const Case& c : cases)
        EXPECT_EQ(bound(c.demand, c.author, c.user, c.host, 3), c.expected) << c.label;

    EXPECT_EQ(bound(5, std::nullopt, std::nullopt, std::nullopt, 0), (Bound{1, Limit::fallback()}));
}

TEST(SquadCapacity, TheSentenceForEachLimit)
{
    const MemberCost cost = MemberCost::standard();
    const HostResources host{5 * kCapacityGiB, qint64(15.2 * kCapacityGiB), 1};
    struct Case {
        int value;
        Limit limit;
        std::optional<int> user;
        QString expected;
    };
    // The value is taken as given and not worked out again from the host's figures. "You asked
    // for" appears only when the user's number is above the value: under an author limit of 2,
    // asking for 5 gets it and asking for 2 does not.
    const Case cases[] = {
        {1, Limit::demand(), std::nullopt, q("Running all 1 at once.")},
        {4, Limit::demand(), 4, q("Running all 4 at once.")},
        {2, Limit::author(), std::nullopt, q("Running 2 at once, this job's own limit.")},
        {2, Limit::author(), 2, q("Running 2 at once, this job's own limit.")},
        {2, Limit::author(), 5, q("You asked for 5 at once; this job caps its crew at 2.")},
        {2, Limit::user(), 2, q("Running 2 at once, the number you chose.")},
        {3, Limit::fallback(), std::nullopt,
         q("Running 3 at once: this host's capacity is not measured and you chose no number.")},
        {6, Limit::host(Dimension::memory), 8,
         q("You asked for 8 at once; this host can run 6 (15.2 GB of memory free, about 2 GB per agent).")},
        {1, Limit::host(Dimension::disk), std::nullopt,
         q("Running 1 at once, which is what this host can hold (5 GB free, about 0.8 GB per agent).")},
        {1, Limit::host(Dimension::cpu), 1,
         q("Running 1 at once, which is what this host can hold (1 core, about 0.5 per agent).")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(explanation(c.value, c.limit, c.user, host, cost), c.expected) << c.expected.toStdString();

    // A resource that was not measured has no figures.
    EXPECT_EQ(explanation(1, Limit::host(Dimension::disk), 4, HostResources::unmeasured(), cost),
              q("You asked for 4 at once; this host can run 1."));
}

TEST(SquadCapacity, ResourceFiguresAndDecimalText)
{
    const MemberCost cost(kCapacityGiB * 3 / 4, 2 * kCapacityGiB, 1.25);
    // 50 MiB would round to 0.0, so it reads "under 0.1" to stay distinct from a true 0.
    const std::pair<qint64, QString> disks[] = {
        {50 * kCapacityMiB, q(" (under 0.1 GB free, about 0.8 GB per agent)")},
        {0, q(" (0 GB free, about 0.8 GB per agent)")},
        {2 * kCapacityGiB, q(" (2 GB free, about 0.8 GB per agent)")},
    };
    for (const auto& [free, expected] : disks)
        EXPECT_EQ(resourceDetail(Dimension::disk, {free, std::nullopt, std::nullopt}, cost), expected);
    EXPECT_EQ(resourceDetail(Dimension::cpu, {std::nullopt, std::nullopt, 8}, cost), q(" (8 cores, about 1.3 per agent)"));
    EXPECT_EQ(resourceDetail(Dimension::memory, {kCapacityGiB, std::nullopt, 8}, cost), QString());

    // One decimal, with halves rounded away from zero: 0.25 gives 0.3 and -0.25 gives -0.3. A
    // trailing ".0" is dropped, -0.04 gives "0" without a sign, and large values use no exponent.
    const std::pair<double, QString> decimals[] = {
        {2.0, q("2")}, {0.5, q("0.5")},   {15.24, q("15.2")}, {0.25, q("0.3")},   {-0.25, q("-0.3")},
        {0.04, q("0")}, {-0.04, q("0")}, {1.96, q("2")},      {1e12, q("1000000000000")},
    };
    for (const auto& [value, expected] : decimals)
        EXPECT_EQ(decimalText(value), expected) << value;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
