#pragma once
// Periodic ticks for the bridge's heartbeats: while a tool call waits for its verdict, the
// router is called back every period until it cancels. Each repetition runs on a thread of
// its own; the actions of one scheduler never overlap (a slow one delays the next firing).
// The waits go through a sleeper, so tests move time with a manual clock.
//
// Thread: any. A handle guards its cancelled flag with its own mutex; the scheduler holds one
// mutex around running actions and its count of armed timers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quillmar {
class ManualClock;
}

namespace quillmar::bridge {

class BridgeCancellable {
public:
    virtual ~BridgeCancellable() = default;
    // No firing starts after it returns; any number of calls, from any thread.
    virtual void cancel() = 0;
};

class BridgeScheduler {
public:
    virtual ~BridgeScheduler() = default;
    // First firing one period from now, then every period.
    [[nodiscard]] virtual std::shared_ptr<BridgeCancellable> scheduleRepeating(double seconds,
                                                                               std::function<void()> action) = 0;
};

// How the scheduler waits: a monotonic time and a wait until a point of it.
class BridgeSleeper {
public:
    virtual ~BridgeSleeper() = default;
    [[nodiscard]] virtual std::chrono::nanoseconds now() const = 0;
    // Until `deadline`; false when `stop` was requested first.
    virtual bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) const = 0;
};

// The system's monotonic clock.
class SystemSleeper final : public BridgeSleeper {
public:
    [[nodiscard]] std::chrono::nanoseconds now() const override;
    bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) const override;
};

// A manual clock's continuous time, woken by each of its moves.
class ManualClockSleeper final : public BridgeSleeper {
public:
    explicit ManualClockSleeper(const ManualClock& clock);
    ~ManualClockSleeper() override;
    [[nodiscard]] std::chrono::nanoseconds now() const override;
    bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) const override;

private:
    const ManualClock& m_clock;
    quint64 m_listener = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_moved;
    mutable quint64 m_moves = 0;
};

class ThreadBridgeScheduler final : public BridgeScheduler {
public:
    // A period that is not finite or not above zero.
    static constexpr double kDefaultPeriodSeconds = 15.0;

    explicit ThreadBridgeScheduler(std::shared_ptr<const BridgeSleeper> sleeper = std::make_shared<SystemSleeper>());
    [[nodiscard]] std::shared_ptr<BridgeCancellable> scheduleRepeating(double seconds,
                                                                       std::function<void()> action) override;
    // Timers scheduled and not yet cancelled.
    [[nodiscard]] int armedTimers() const;

    struct Shared {
        std::shared_ptr<const BridgeSleeper> sleeper;
        std::mutex running;
        std::atomic<int> armed{0};
    };

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace quillmar::bridge
