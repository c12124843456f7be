#pragma once
// Waiting for a duration on the continuous clock of an injected `Clock`: a one-shot
// `ClockTimer` for callback code (socket handlers, held requests) and `sleepFor` for
// coroutines. A deadline is a point of `Clock::continuousNow()` (CLOCK_BOOTTIME on the system
// clock, so time spent suspended counts); a `ManualClock` wakes its waiters when it is
// advanced past their deadline and never by real time passing.
//
// Threads: a timer belongs to the thread that made it; its callback runs there, from the
// event loop. A `ManualClock` may be advanced from any thread.

#include "QuillmarCore/Async/CancellationToken.h"

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::async {

class ClockTimerState;

class ClockTimer {
public:
    explicit ClockTimer(const Clock& clock);
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;
    // Stops the timer: a pending callback never runs.
    ~ClockTimer();

    // Calls `onFired` once, `after` from now (at the next turn of the event loop when it is
    // not positive). Starting again replaces the deadline and the callback.
    void start(std::chrono::nanoseconds after, std::function<void()> onFired);
    void stop();
    [[nodiscard]] bool isActive() const;

private:
    std::shared_ptr<ClockTimerState> m_state;
};

// Returns once `duration` has passed on `clock`'s continuous time; throws
// `AsyncError::cancelled()` when `token` is cancelled first.
[[nodiscard]] QCoro::Task<> sleepFor(const Clock& clock, std::chrono::nanoseconds duration,
                                     CancellationToken token = {});

} // namespace quillmar::async
