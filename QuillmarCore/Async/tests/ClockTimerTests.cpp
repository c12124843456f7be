/*
 * Covers timers and sleeps that take their time from a `Clock`, mostly a `ManualClock` that moves
 * only when a test advances it. A test arms something, advances the clock and then runs the event
 * loop with `spin`, because callbacks arrive through the loop of the thread that owns the timer.
 * Only the system clock test spends real time. Other threads are used to advance the clock or to
 * cancel, and the outcome is still checked on the test's own thread.
 */
#include "QuillmarCore/Async/ClockTimer.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <chrono>

using namespace quillmar;
using namespace quillmar::async;
using namespace std::chrono_literals;

namespace {

// Makes a fixed number of passes instead of waiting for a condition, so a test can also show that
// nothing fired. Several passes let work posted during one be delivered in the next.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The clock and the log are held by reference across the sleep, so both must outlive the
// coroutine.
QCoro::Task<> sleepAndLog(const Clock& clock, std::chrono::nanoseconds duration, CancellationToken token,
                          QStringList& log, QString name)
{
    try {
        co_await sleepFor(clock, duration, token);
        log << name + QStringLiteral(" woke");
    } catch (const AsyncError& error) {
        log << name + (error.code() == AsyncErrorCode::cancelled ? QStringLiteral(" cancelled") : QStringLiteral(" failed"));
    }
}

} // namespace

TEST(ClockTimer, ManualClockWakesOnlyWhenAdvancedPastTheDeadline)
{
    ManualClock clock;
    QStringList log;
    ClockTimer first(clock);
    ClockTimer second(clock);
    first.start(10s, [&log] { log << QStringLiteral("first"); });
    second.start(30s, [&log] { log << QStringLiteral("second"); });

    spin();
    clock.advance(9s);
    spin();
    EXPECT_TRUE(log.isEmpty());
    // 9 s and 1 s reach the first deadline of 10 s exactly, while the second timer still has 20 s
    // to go.
    clock.advance(1s);
    spin();
    EXPECT_EQ(log, QStringList{QStringLiteral("first")});
    EXPECT_FALSE(first.isActive());
    EXPECT_TRUE(second.isActive());

    // Stopped timers never fire; restarting replaces the deadline.
    second.stop();
    clock.advance(60s);
    spin();
    first.start(5s, [&log] { log << QStringLiteral("again"); });
    clock.advance(5s);
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("first"), QStringLiteral("again")}));
}

TEST(ClockTimer, AdvancedFromAnotherThreadFiresOnTheOwnersThread)
{
    ManualClock clock;
    Qt::HANDLE firedOn = nullptr;
    ClockTimer timer(clock);
    timer.start(1s, [&firedOn] { firedOn = QThread::currentThreadId(); });
    std::unique_ptr<QThread> mover(QThread::create([&clock] { clock.advance(2s); }));
    mover->start();
    // Blocks this thread without running its event loop, so the callback cannot run here before
    // `spin`.
    mover->wait();
    spin();
    EXPECT_EQ(firedOn, QThread::currentThreadId());
}

TEST(ClockTimer, DroppingTheTimerInsideItsCallbackIsSafe)
{
    ManualClock clock;
    auto timer = std::make_unique<ClockTimer>(clock);
    bool fired = false;
    timer->start(1s, [&] {
        fired = true;
        // Destroys the timer while its own callback is still running.
        timer.reset();
    });
    clock.advance(1s);
    spin();
    EXPECT_TRUE(fired);
    EXPECT_EQ(timer, nullptr);
}

TEST(ClockTimer, SystemClockWaitsRealTime)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QCoro::waitFor(sleepFor(SystemClock::shared(), 30ms));
    EXPECT_GE(elapsed.elapsed(), 30);
}

TEST(ClockTimer, SleepEndsByTimeOrByCancellation)
{
    ManualClock clock;
    QStringList log;
    CancellationSource cancelSecond;
    CancellationSource early;
    early.cancel();
    auto a = sleepAndLog(clock, 5s, {}, log, QStringLiteral("a"));
    auto b = sleepAndLog(clock, 5s, cancelSecond.token(), log, QStringLiteral("b"));
    auto c = sleepAndLog(clock, 5s, early.token(), log, QStringLiteral("c"));
    spin();
    // The token of "c" was cancelled before the sleep began, so it ends although the clock has not
    // moved.
    EXPECT_EQ(log, QStringList{QStringLiteral("c cancelled")});

    std::unique_ptr<QThread> canceller(QThread::create([&cancelSecond] { cancelSecond.cancel(); }));
    canceller->start();
    canceller->wait();
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("c cancelled"), QStringLiteral("b cancelled")}));

    clock.advance(5s);
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("c cancelled"), QStringLiteral("b cancelled"), QStringLiteral("a woke")}));
    QCoro::waitFor(std::move(a));
}
