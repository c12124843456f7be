/*
 * Checks ThreadBridgeScheduler's repeating timers by moving a manual clock by hand and counting
 * the callbacks in an atomic. Most of the tests go through Fixture: arm a timer with every(),
 * advance the clock, then wait in real time, with eventually() for a tick that must come and
 * settle() for one that must not. The last test runs a default-constructed scheduler against real
 * time instead.
 */
#include "bridge/BridgeScheduler.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillmar;
using namespace quillmar::bridge;
using namespace std::chrono_literals;

namespace {

// Real time for the timer threads to act on a move of the manual clock.
bool eventually(const std::function<bool()>& done)
{
    // Up to 500 polls 10 ms apart give a tick about five seconds to arrive, while a prompt one
    // ends the wait at the next poll.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

void settle()
{
    // A tick that must not come cannot be polled for, so it gets 100 ms to show up before the
    // count is read.
    std::this_thread::sleep_for(100ms);
}

struct Fixture {
    // Declared before the scheduler because members are built in declaration order and the sleeper
    // is made from this clock.
    ManualClock clock;
    ThreadBridgeScheduler scheduler{std::make_shared<ManualClockSleeper>(clock)};
    std::atomic<int> ticks{0};

    std::shared_ptr<BridgeCancellable> every(double seconds)
    {
        return scheduler.scheduleRepeating(seconds, [this] { ++ticks; });
    }
};

} // namespace

TEST(BridgeScheduler, TicksEveryPeriodAfterTheFirst)
{
    Fixture fixture;
    const auto timer = fixture.every(15);
    fixture.clock.advance(14s);
    settle();
    EXPECT_EQ(fixture.ticks.load(), 0) << "no tick before one period";

    // A verdict after two and a half periods: two ticks.
    fixture.clock.advance(23500ms);
    // The clock stands at 14 + 23.5 = 37.5 s, past 15 and 30 but short of 45. One move jumped over
    // both due times, and each must still count.
    EXPECT_TRUE(eventually([&] { return fixture.ticks.load() == 2; }));
    settle();
    EXPECT_EQ(fixture.ticks.load(), 2);
    timer->cancel();
    fixture.clock.advance(60s);
    settle();
    EXPECT_EQ(fixture.ticks.load(), 2);
    EXPECT_EQ(fixture.scheduler.armedTimers(), 0);
}

TEST(BridgeScheduler, CancelsOnceAndNeverFiresAfter)
{
    Fixture fixture;
    const auto early = fixture.every(15);
    early->cancel();
    fixture.clock.advance(100s);
    settle();
    EXPECT_EQ(fixture.ticks.load(), 0) << "cancelled before its first period";

    const auto twice = fixture.every(15);
    const auto other = fixture.every(15);
    EXPECT_EQ(fixture.scheduler.armedTimers(), 2);
    // Two threads race to cancel one timer and a third call follows; the armed count must still
    // drop only from 2 to 1.
    std::thread a([&] { twice->cancel(); });
    std::thread b([&] { twice->cancel(); });
    a.join();
    b.join();
    twice->cancel();
    EXPECT_EQ(fixture.scheduler.armedTimers(), 1) << "cancelled once, however often asked";
    fixture.clock.advance(15s);
    EXPECT_TRUE(eventually([&] { return fixture.ticks.load() == 1; })) << "the other timer still fires";
    other->cancel();
    EXPECT_EQ(fixture.scheduler.armedTimers(), 0);
}

TEST(BridgeScheduler, APeriodThatIsNotUsableIsTheDefault)
{
    for (const double period : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Fixture fixture;
        const auto timer = fixture.every(period);
        // Nothing after 14 s and one tick after 1 s more puts the default period at 15 s.
        fixture.clock.advance(14s);
        settle();
        EXPECT_EQ(fixture.ticks.load(), 0) << period;
        fixture.clock.advance(1s);
        EXPECT_TRUE(eventually([&] { return fixture.ticks.load() == 1; })) << period;
        timer->cancel();
    }
}

TEST(BridgeScheduler, SystemSleeperWaitsRealTimeAndStops)
{
    ThreadBridgeScheduler scheduler;
    std::atomic<int> ticks{0};
    const auto timer = scheduler.scheduleRepeating(0.02, [&] { ++ticks; });
    EXPECT_TRUE(eventually([&] { return ticks.load() >= 2; }));
    timer->cancel();
    // A callback already under way when the timer is cancelled may still land, so the check below
    // allows one tick more than was seen here.
    const int seen = ticks.load();
    settle();
    EXPECT_LE(ticks.load(), seen + 1);
}
