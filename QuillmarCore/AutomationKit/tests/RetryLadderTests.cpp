/*
 * Runs RetryLadder against scripted failures, jitter and time, then compares the waits it asked
 * for, the number of tries and the final error. RecordingClock notes each wait and queues the
 * advance that ends it, so the event loop must be running; failureOf provides that loop and turns
 * the outcome into a number. Other tests cover cancellation, fixed delay lists and the range of
 * the system jitter.
 */
#include "QuillmarCore/AutomationKit/RetryLadder.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <optional>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;

namespace {

class ScriptedJitter final : public RetryJitter {
public:
    explicit ScriptedJitter(QList<double> factors) : m_factors(std::move(factors)) {}
    // Past the end of the script the last factor repeats, and an empty script gives 1. The index
    // is mutable because factor is const.
    double factor() const override { return m_factors.value(m_next++, m_factors.isEmpty() ? 1 : m_factors.back()); }

private:
    QList<double> m_factors;
    mutable qsizetype m_next = 0;
};

// Records each try and each wait, and advances the manual clock through every wait, so a run
// on it finishes without real time passing.
class RecordingClock final : public AutomationClock {
public:
    // The inner clock sleeps on the same manual clock that this class advances; with two different
    // ones, the waits would never end.
    explicit RecordingClock(ManualClock& clock) : m_clock(clock), m_inner(clock) {}
    Date now() const override { return m_clock.now(); }
    QCoro::Task<> sleep(double seconds, async::CancellationToken token) const override
    {
        waits.append(seconds);
        // The advance is queued, not made at once, so that the inner sleep below can set its
        // deadline first. Moving the clock earlier would put the deadline beyond the new time and
        // leave the task waiting. A test that sets onSleep takes over this step, and the clock
        // then stands still.
        if (onSleep)
            onSleep();
        else if (seconds > 0)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this, seconds] { m_clock.advanceSeconds(seconds); }, Qt::QueuedConnection);
        co_await m_inner.sleep(seconds, std::move(token));
    }

    mutable QList<double> waits;
    std::function<void()> onSleep;

private:
    ManualClock& m_clock;
    SystemAutomationClock m_inner;
};

struct Failure : Error {
    // The try's number serves as the error code, so the code that comes out tells which try's
    // failure was passed on.
    explicit Failure(int n) : Error(n, q("try failed")) {}
};

// An operation that fails `failures` times with the try's number, then gives 7.
auto failing(int failures, int& tries)
{
    // The captures live in the lambda object and not in the coroutine frame, so that object, as
    // well as the counter, has to outlive the tasks it starts.
    return [failures, &tries]() -> QCoro::Task<int> {
        const int attempt = ++tries;
        if (attempt <= failures)
            throw Failure(attempt);
        co_return 7;
    };
}

// The error code the task failed with, -1 for a cancellation, none when it succeeded. Caught
// inside a coroutine: `QCoro::waitFor` itself does not hand a task's exception on.
template <typename Task>
QCoro::Task<std::optional<int>> failureIn(Task task)
{
    try {
        co_await std::move(task);
    } catch (const async::AsyncError& error) {
        co_return error.code() == async::AsyncErrorCode::cancelled ? -1 : -2;
    } catch (const Error& error) {
        co_return error.rawCode();
    }
    co_return std::nullopt;
}

template <typename Task>
std::optional<int> failureOf(Task task)
{
    // Waiting here runs an event loop, which is what delivers the queued clock advances.
    return QCoro::waitFor(failureIn(std::move(task)));
}

// One run of the ladder: its settings, the jitter script, how many tries fail, and the expected
// waits and error code, with no code meaning success.
struct LadderCase {
    const char* what;
    RetryLadder ladder;
    QList<double> factors;
    int failures;
    QList<double> waits;
    std::optional<int> error;
};

} // namespace

TEST(RetryLadder, WaitsAreTheDoubledCappedDelayTimesTheFactor)
{
    // The ladder's numbers are the retries, the first delay and the cap. With {10, 1, 5} the
    // delays go 1, 2, 4, and then 8 is cut to 5. With {3, 2, 30}, the delays 2, 4, 8 times 0.5,
    // 0.25, 0.1 give 1, 1, 0.8. Factors of 2 and -1 are clamped to 1 and 0.
    const LadderCase cases[] = {
        {"no retries", {0, 0.5, 30}, {1}, 5, {}, 1},
        {"negative retries count as none", {-3, 0.5, 30}, {1}, 5, {}, 1},
        {"two retries exhausted", {2, 0.5, 30}, {1}, 5, {0.5, 1}, 3},
        {"capped", {10, 1, 5}, {1}, 6, {1, 2, 4, 5, 5, 5}, std::nullopt},
        {"scripted factors", {3, 2, 30}, {0.5, 0.25, 0.1}, 3, {1, 1, 0.8}, std::nullopt},
        {"factors clamped", {3, 1, 30}, {2, -1, 0}, 3, {1, 0, 0}, std::nullopt},
        {"success at once", {2, 0.5, 30}, {1}, 0, {}, std::nullopt},
    };
    for (const LadderCase& c : cases) {
        ManualClock manual;
        RecordingClock clock(manual);
        ScriptedJitter jitter(c.factors);
        int tries = 0;
        EXPECT_EQ(failureOf(c.ladder.run(clock, jitter, failing(c.failures, tries))), c.error) << c.what;
        EXPECT_EQ(clock.waits, c.waits) << c.what;
        // A run that gives up makes one try more than it waits; a run that succeeds makes one more
        // than the scripted failures.
        EXPECT_EQ(tries, c.error ? c.waits.size() + 1 : c.failures + 1) << c.what;
    }
    // A negative retry index gives the first delay, not a halved one.
    EXPECT_EQ((RetryLadder{0, 0.5, 30}.delay(-4)), 0.5);
}

TEST(RetryLadder, CancellationIsNeverRetried)
{
    ManualClock manual;
    RecordingClock clock(manual);
    ScriptedJitter jitter({1});
    const RetryLadder ladder{5, 1, 30};

    // The operation cancelled on its first try: no wait, no second try.
    int tries = 0;
    const auto cancelled = [&tries]() -> QCoro::Task<int> {
        ++tries;
        throw async::AsyncError::cancelled();
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task and not thrown at the call.
        co_return 0;
    };
    EXPECT_EQ(failureOf(ladder.run(clock, jitter, cancelled)), -1);
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(clock.waits.isEmpty());

    // A wait cancelled part-way ends the run at once, though retries were left and the clock
    // never reached the end of the wait.
    async::CancellationSource source;
    clock.onSleep = [&source] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [source] { source.cancel(); }, Qt::QueuedConnection);
    };
    tries = 0;
    const Date before = clock.now();
    EXPECT_EQ(failureOf(ladder.run(clock, jitter, failing(10, tries), source.token())), -1);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(clock.waits, QList<double>{1});
    // The clock has not moved, so it was the cancellation that ended the wait, not its deadline.
    EXPECT_EQ(clock.now(), before);
}

TEST(RetryLadder, FixedDelaysInOrder)
{
    ManualClock manual;
    RecordingClock clock(manual);
    int tries = 0;
    // Two delays allow three tries, and the third failure is the one reported.
    EXPECT_EQ(failureOf(RetryLadder::runWithDelays({1, 3}, clock, failing(10, tries))), 3);
    EXPECT_EQ(clock.waits, (QList<double>{1, 3}));
    EXPECT_EQ(tries, 3);

    clock.waits.clear();
    tries = 0;
    EXPECT_EQ(failureOf(RetryLadder::runWithDelays({}, clock, failing(10, tries))), 1);
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(clock.waits.isEmpty());

    tries = 0;
    // The second try succeeds, so the delay of 2 is never used. No exception is expected, so the
    // task can be awaited directly.
    EXPECT_EQ(QCoro::waitFor(RetryLadder::runWithDelays({40, 2}, clock, failing(1, tries))), 7);
    EXPECT_EQ(clock.waits, QList<double>{40});
}

TEST(RetryLadder, SystemJitterStaysWithinZeroAndOne)
{
    const SystemJitter jitter;
    for (int i = 0; i < 1000; ++i) {
        const double factor = jitter.factor();
        ASSERT_GE(factor, 0.0);
        ASSERT_LE(factor, 1.0);
    }
}

