#pragma once
// Time as components see it: wall time for records, and a continuous clock that keeps
// counting while the machine sleeps, for time-outs and intervals. Components take a
// `const Clock&` so tests can hand them a `ManualClock`.

#include "models/Foundation/Date.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace quillmar {

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Date now() const = 0;
    // Monotonic time that includes suspend (CLOCK_BOOTTIME); only differences mean anything.
    [[nodiscard]] virtual std::chrono::nanoseconds continuousNow() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] Date now() const override;
    [[nodiscard]] std::chrono::nanoseconds continuousNow() const override;
    // The process-wide instance, for the program's composition root only.
    [[nodiscard]] static const SystemClock& shared();
};

// A clock that moves only when told to; safe to read from several threads (one mutex).
// Timers waiting on it listen for its moves, since no real time passes for them.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date::fromUnixSeconds(1'700'000'000.0));
    [[nodiscard]] Date now() const override;
    [[nodiscard]] std::chrono::nanoseconds continuousNow() const override;
    void set(Date date);
    // Moves both the wall time and the continuous time forward.
    void advance(std::chrono::nanoseconds by);
    void advanceSeconds(double seconds);

    // Calls `listener` after each move of the continuous time, on the moving thread and
    // outside the lock; the id removes it again.
    [[nodiscard]] quint64 addAdvanceListener(std::function<void()> listener) const;
    void removeAdvanceListener(quint64 id) const;

private:
    mutable std::mutex m_mutex;
    mutable std::map<quint64, std::function<void()>> m_listeners;
    mutable quint64 m_nextListener = 0;
    Date m_now;
    std::chrono::nanoseconds m_continuous{0};
};

} // namespace quillmar
