// The repertoire a character plays alone: which state shows at a clock time, and the colour
// ring's step at each burst.

#include "QuillmarUI/Character/PindleRepertoire.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

namespace quillmar::ui::character::tests {
namespace {

double durationOf(StateId state)
{
    return StateDef::table().value(state).duration;
}

TEST(PindleRepertoire, EmptyRepertoireShowsNothing)
{
    const PindleRepertoire empty{{}, 1};
    EXPECT_EQ(empty.cycleLength(), 0);
    EXPECT_FALSE(empty.burstTime());
    for (const double t : {-3.0, 0.0, 1.35, 100.0}) {
        EXPECT_EQ(empty.state(t), std::nullopt) << t;
        EXPECT_EQ(empty.burstIndex(4, t), 0) << t;
    }
}

TEST(PindleRepertoire, StatesFollowTheirRestsPeriodically)
{
    const PindleRepertoire repertoire{{StateId::wink, StateId::burst, StateId::jump}, 0.25};
    const double wink = durationOf(StateId::wink);
    const double burst = durationOf(StateId::burst);
    const double length = repertoire.cycleLength();
    EXPECT_NEAR(length, 0.75 + 1.6 + 2.6 + 1.0, kExact);
    const double burstStart = 0.25 + wink + 0.25;
    const std::pair<double, StateId> rows[] = {
        {0, StateId::idle},
        {0.2, StateId::idle},
        {0.25, StateId::wink},
        {1.8, StateId::wink},
        {0.25 + wink, StateId::idle}, // the end of a slot is in the next rest
        {burstStart - 0.01, StateId::idle},
        {burstStart, StateId::burst},
        {burstStart + burst - 0.01, StateId::burst},
        {burstStart + burst + 0.1, StateId::idle},
        {length - 0.5, StateId::jump},
        {length - 1e-9, StateId::jump},
    };
    for (const auto& [t, expected] : rows)
        EXPECT_EQ(repertoire.state(t), expected) << t;
    // Periodic, negative clock times included (away from the slot edges, which rounding of
    // t + kL may cross).
    for (const double t : {0.2, 1.8, burstStart + 1, length - 0.5}) {
        for (const int cycles : {-3, -1, 1, 2})
            EXPECT_EQ(repertoire.state(t + cycles * length), repertoire.state(t)) << t << " " << cycles;
    }
    EXPECT_EQ(repertoire.state(-0.1), StateId::jump);
}

TEST(PindleRepertoire, SingleBurstWithAOneSecondGap)
{
    const PindleRepertoire repertoire{{StateId::burst}, 1};
    const double length = 1 + durationOf(StateId::burst);
    EXPECT_EQ(repertoire.cycleLength(), length);
    ASSERT_TRUE(repertoire.burstTime());
    EXPECT_NEAR(*repertoire.burstTime(), 1.35, kExact);

    EXPECT_EQ(repertoire.state(1.35), StateId::burst);
    EXPECT_EQ(repertoire.state(0.99), StateId::idle);
    EXPECT_EQ(repertoire.state(length), StateId::idle); // slot end: the next cycle's rest
    EXPECT_EQ(repertoire.state(-0.5), StateId::burst);
    EXPECT_EQ(repertoire.state(-length + 0.5), StateId::idle);

    // One step at each burst, over three cycles and back through negative times.
    const double t0 = *repertoire.burstTime();
    const std::pair<double, int> rows[] = {
        {t0 - 1e-9, 0},
        {t0, 1},
        {t0 + length - 1e-9, 1},
        {t0 + length + 1e-9, 2},
        {t0 + 2 * length + 1e-9, 0},
        {t0 + 3 * length + 1e-9, 1},
        {t0 - length + 1e-6, 0},
        {t0 - length - 1e-6, 2},
        {t0 - 2 * length - 1e-6, 1},
        {0, 0},
    };
    for (const auto& [t, expected] : rows)
        EXPECT_EQ(repertoire.burstIndex(3, t), expected) << t;
    // Far back the index keeps cycling through n - 1, n - 2, …: periodic in 3 cycles.
    EXPECT_EQ(repertoire.burstIndex(3, t0 - 300 * length + 0.5), repertoire.burstIndex(3, t0 + 0.5));
    EXPECT_EQ(repertoire.burstIndex(1, t0 + 7 * length), 0);
    EXPECT_EQ(repertoire.burstIndex(0, t0), 0);
    EXPECT_EQ(repertoire.burstIndex(-2, t0), 0);
}

TEST(PindleRepertoire, FirstBurstTimeAndRepertoiresWithoutOne)
{
    const PindleRepertoire later{{StateId::wink, StateId::burst, StateId::burst}, 1};
    ASSERT_TRUE(later.burstTime());
    EXPECT_NEAR(*later.burstTime(), 1 + 1.6 + 1 + 0.35, kExact);

    const PindleRepertoire none{{StateId::wink, StateId::jump}, 1};
    EXPECT_FALSE(none.burstTime());
    EXPECT_EQ(none.burstIndex(4, 10), 0);
}

TEST(PindleRepertoire, WithoutRestsStatesFollowOneAnother)
{
    const PindleRepertoire repertoire{{StateId::wink, StateId::wide}, 0};
    const double wink = durationOf(StateId::wink);
    EXPECT_EQ(repertoire.state(0), StateId::wink);
    EXPECT_EQ(repertoire.state(wink - 0.01), StateId::wink);
    EXPECT_EQ(repertoire.state(wink), StateId::wide);
    EXPECT_EQ(repertoire.state(repertoire.cycleLength()), StateId::wink);

    // No cycle length: nothing to show.
    EXPECT_EQ((PindleRepertoire{{StateId::wink}, -2}).state(1), std::nullopt);
    EXPECT_EQ((PindleRepertoire{{StateId::burst}, -2.6}).burstIndex(3, 5), 0);
}

} // namespace
} // namespace quillmar::ui::character::tests
