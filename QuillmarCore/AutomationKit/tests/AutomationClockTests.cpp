/*
 * Drives SystemAutomationClock with a ManualClock, so that sleeps of seconds or years are checked
 * without real waiting, and pins the wording of engine errors. Each sleep runs in a coroutine that
 * logs how it ended, while the test alternates between moving the clock and spinning the event
 * loop.
 */
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <limits>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;
using namespace std::chrono_literals;

namespace {

// Gives coroutines resumed through the event loop a chance to run before the log is read,
// including work they queue in turn.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Turns the outcome of a sleep into one logged word. The clock and the log are held by reference,
// so both must outlive the task.
QCoro::Task<> sleepAndLog(const AutomationClock& clock, double seconds, async::CancellationToken token,
                          QStringList& log)
{
    try {
        co_await clock.sleep(seconds, std::move(token));
        log << q("woke");
    } catch (const async::AsyncError& error) {
        log << (error.code() == async::AsyncErrorCode::cancelled ? q("cancelled") : q("failed"));
    }
}

} // namespace

TEST(SystemAutomationClock, SleepsOnTheGivenClockAndEndsEarlyWhenCancelled)
{
    ManualClock manual;
    const SystemAutomationClock clock(manual);
    EXPECT_EQ(clock.now(), manual.now());

    // Zero, negative and NaN delays must wake without the clock moving at all.
    for (double seconds : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        QStringList log;
        auto task = sleepAndLog(clock, seconds, {}, log);
        spin();
        EXPECT_EQ(log, QStringList{q("woke")}) << seconds;
    }

    QStringList log;
    auto half = sleepAndLog(clock, 0.5, {}, log);
    spin();
    // One millisecond short of the half second, so nothing may be logged until the next advance.
    manual.advance(499ms);
    spin();
    EXPECT_TRUE(log.isEmpty());
    manual.advance(1ms);
    spin();
    EXPECT_EQ(log, QStringList{q("woke")});

    log.clear();
    async::CancellationSource source;
    auto cancelled = sleepAndLog(clock, 3600, source.token(), log);
    spin();
    source.cancel();
    spin();
    EXPECT_EQ(log, QStringList{q("cancelled")});

    // Beyond what a deadline can hold it waits long rather than overflowing into the past.
    log.clear();
    async::CancellationSource stop;
    auto forever = sleepAndLog(clock, std::numeric_limits<double>::infinity(), stop.token(), log);
    spin();
    manual.advance(std::chrono::hours(24 * 365 * 50));
    spin();
    EXPECT_TRUE(log.isEmpty());
    // Ends the endless wait before the log it refers to goes out of scope.
    stop.cancel();
    spin();
    EXPECT_EQ(log, QStringList{q("cancelled")});
}

TEST(AutomationEngineError, SentencesAndRunRecordText)
{
    const AutomationEngineError invalid = AutomationEngineError::invalid(q("automation dispatch is not wired yet"));
    EXPECT_EQ(invalid.code(), AutomationEngineErrorCode::invalid);
    EXPECT_EQ(invalid.message(), q("automation dispatch is not wired yet"));
    EXPECT_EQ(invalid.runRecordText(), q("invalid(\"automation dispatch is not wired yet\")"));
    EXPECT_EQ(automationChangeStatusLine(invalid),
              q("Couldn't apply the automation change: automation dispatch is not wired yet"));

    const AutomationEngineError notFound = AutomationEngineError::notFound();
    EXPECT_EQ(notFound.runRecordText(), q("notFound"));
    EXPECT_EQ(automationChangeStatusLine(notFound), q("That automation no longer exists."));

    // An exception of another type still gives a status line, built from its own text.
    EXPECT_EQ(automationChangeStatusLine(std::runtime_error("disk full")), q("Automation error: disk full"));
}
