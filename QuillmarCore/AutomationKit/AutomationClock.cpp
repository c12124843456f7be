#include "QuillmarCore/AutomationKit/AutomationClock.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Foundation/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace quillmar::automationkit {

namespace {

// Far enough that no run waits longer, near enough that a deadline on the continuous clock
// cannot overflow.
constexpr double kLongestSleepSeconds = 100.0 * 365.25 * 24 * 3600;

} // namespace

SystemAutomationClock::SystemAutomationClock(const Clock& clock) : m_clock(&clock) {}

SystemAutomationClock::SystemAutomationClock() : SystemAutomationClock(SystemClock::shared()) {}

Date SystemAutomationClock::now() const
{
    return m_clock->now();
}

QCoro::Task<> SystemAutomationClock::sleep(double seconds, async::CancellationToken token) const
{
    // `!(seconds > 0)` also catches NaN.
    if (!(seconds > 0))
        co_return;
    const double bounded = std::min(seconds, kLongestSleepSeconds);
    const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(std::floor(bounded * 1e9)));
    const Clock& clock = *m_clock;
    co_await async::sleepFor(clock, duration, std::move(token));
}

} // namespace quillmar::automationkit
