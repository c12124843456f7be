/*
 * Tests the polling loop through a small subclass that counts its primes and polls, on a manual
 * clock, so that minutes of waiting pass at once. The random source is passed in, which lets a
 * test fix the length of each interval. After moving the clock a test must let Qt events run, or
 * the waiting loop doesn't get to resume.
 */
#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include "EventWait.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::automationsources;
using namespace std::chrono_literals;

namespace {

// Counts its steps and reports the failure key it is told to, as a subclass's poll would.
class CountingWatcher final : public PollingWatcher {
public:
    // Keeps the bare pointer in the status callback, so the list must outlive the watcher.
    CountingWatcher(QStringList* lines, const Clock& clock, UnitRandom random)
        : PollingWatcher({}, [lines](QString line) { lines->append(line); }, clock, std::move(random))
    {
    }

    int primes = 0;
    int polls = 0;
    // What the next polls do: a key to report, or empty for a success that clears all.
    QStringList script;

protected:
    QCoro::Task<> prime() override
    {
        ++primes;
        co_return;
    }
    QCoro::Task<> poll(async::CancellationToken) override
    {
        // An exhausted script reads as an empty step, that is, a success.
        const QString step = script.isEmpty() ? QString() : script.takeFirst();
        ++polls;
        if (step.isEmpty())
            clearAllFailures();
        else
            reportFailure(step, step + u" failed");
        co_return;
    }
};

// Several rounds, because handling one event can post another. It waits for no real time, which
// suits checks that nothing happened.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(PollingWatcher, IntervalsSpanSixtyToSeventySecondsInclusive)
{
    // The draw maps linearly onto the interval, 60 + 10 * u, so 0.5 gives 65.
    EXPECT_DOUBLE_EQ(PollingWatcher::intervalSeconds(0.0), 60.0);
    EXPECT_DOUBLE_EQ(PollingWatcher::intervalSeconds(1.0), 70.0);
    EXPECT_DOUBLE_EQ(PollingWatcher::intervalSeconds(0.5), 65.0);
    for (int i = 0; i < 2000; ++i) {
        const double u = PollingWatcher::defaultUnitRandom();
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
}

TEST(PollingWatcher, PrimesThenPollsOnceEachInterval)
{
    ManualClock clock;
    QStringList lines;
    // One draw per interval: 1.0 makes the first 70 s, and the zeros make the next ones 60 s.
    QList<double> draws{1.0, 0.0, 0.0};
    auto watcher = std::make_shared<CountingWatcher>(&lines, clock, [&draws] {
        return draws.isEmpty() ? 0.0 : draws.takeFirst();
    });
    watcher->start();
    // A second start while running must change nothing; priming twice would show in the count.
    watcher->start();
    settle();
    EXPECT_EQ(watcher->primes, 1);
    EXPECT_EQ(watcher->polls, 0);

    // The first interval is 70 s: nothing just before it, one poll at it.
    clock.advanceSeconds(69.9);
    settle();
    EXPECT_EQ(watcher->polls, 0);
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(tests::waitUntil([&] { return watcher->polls == 1; }, 60000));
    clock.advanceSeconds(60.0);
    ASSERT_TRUE(tests::waitUntil([&] { return watcher->polls == 2; }, 60000));

    // Stopped during the sleep: no further poll, and a restart primes again.
    watcher->stop();
    watcher->stop();
    // Long enough for two more 60 s intervals, had the loop survived the stop.
    clock.advanceSeconds(120.0);
    settle();
    EXPECT_EQ(watcher->polls, 2);
    EXPECT_FALSE(watcher->isRunning());
    watcher->start();
    settle();
    EXPECT_EQ(watcher->primes, 2);
    watcher->stop();
}

TEST(PollingWatcher, TellsEachFailureKeyOnceUntilASuccessClearsIt)
{
    ManualClock clock;
    QStringList lines;
    auto watcher = std::make_shared<CountingWatcher>(&lines, clock, [] { return 0.0; });
    // The first "a" is told, the second is silent, "b" is told, and the next "a" is still silent
    // because another key's failure doesn't clear it. The empty step clears both, so the last "a"
    // is told again.
    watcher->script = {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"),
                       QString(), QStringLiteral("a")};
    watcher->start();
    for (int poll = 1; poll <= 6; ++poll) {
        // The draw is fixed at 0.0, so 60 s is exactly one interval. Each poll is awaited before
        // the clock moves on.
        clock.advanceSeconds(60.0);
        ASSERT_TRUE(tests::waitUntil([&] { return watcher->polls == poll; }, 60000)) << poll;
    }
    watcher->stop();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("a failed"), QStringLiteral("b failed"), QStringLiteral("a failed")}));
}

} // namespace
