#pragma once
// The time the automation engine, its scheduler and the workflow runner read and wait on, so
// their timestamps and delays come from a clock their owner supplies.
//
// Threads: the clocks hold no state of their own and may be used from any thread at once; a
// sleep resumes on the thread that awaits it.

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Foundation/Date.h"

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::automationkit {

class AutomationClock {
public:
    virtual ~AutomationClock() = default;
    [[nodiscard]] virtual Date now() const = 0;
    // Suspends the caller for `seconds`; a zero, negative or not-a-number duration returns at
    // once. Throws `async::AsyncError::cancelled()` when `token` is cancelled first, and for
    // nothing else.
    [[nodiscard]] virtual QCoro::Task<> sleep(double seconds, async::CancellationToken token) const = 0;
};

// The clock the application hands the engine and the runner: the wall time of `clock`, and
// sleeps on its continuous time (CLOCK_BOOTTIME for the system clock), so a machine that slept
// does not fire late by its sleep. Tests hand in a `ManualClock`. A duration beyond a century
// waits a century.
class SystemAutomationClock final : public AutomationClock {
public:
    // `clock` must outlive this value; by default the process's system clock.
    explicit SystemAutomationClock(const Clock& clock);
    SystemAutomationClock();

    [[nodiscard]] Date now() const override;
    [[nodiscard]] QCoro::Task<> sleep(double seconds, async::CancellationToken token) const override;

private:
    const Clock* m_clock;
};

} // namespace quillmar::automationkit
