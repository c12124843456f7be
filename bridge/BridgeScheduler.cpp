/*
 * Fires periodic actions, each timer on a thread of its own that waits through the sleeper and
 * then runs the action under a mutex shared by the scheduler's timers. A timer runs until its
 * handle is cancelled or the last reference to it is dropped, so the caller has to keep what
 * `scheduleRepeating` returns. Both sleepers end a wait at the deadline or on a stop request; they
 * differ in the clock they follow.
 */
#include "bridge/BridgeScheduler.h"

#include "models/Foundation/Clock.h"

#include <cmath>
#include <thread>

namespace quillmar::bridge {

namespace {

class ThreadTimer final : public BridgeCancellable {
public:
    ThreadTimer(std::shared_ptr<ThreadBridgeScheduler::Shared> shared, std::chrono::nanoseconds period,
                std::function<void()> action)
        : m_shared(std::move(shared))
    {
        ++m_shared->armed;
        const std::chrono::nanoseconds first = m_shared->sleeper->now() + period;
        // The thread works on its own copies and never touches the timer object, because the
        // destructor may detach it and leave it running after the object is gone.
        m_thread = std::jthread([shared = m_shared, period, first, action = std::move(action),
                                 cancelled = m_cancelled](std::stop_token stop) {
            // Deadlines follow from the first one, not from the end of an action. With a period of
            // 15 s and an action running from 15 to 35, the firing due at 30 comes at 35 and the
            // next still at 45.
            for (std::chrono::nanoseconds next = first;; next += period) {
                if (!shared->sleeper->sleepUntil(next, stop))
                    return;
                const std::lock_guard running(shared->running);
                // The timer may have been cancelled while it waited for another timer's action to
                // release the mutex.
                if (stop.stop_requested() || cancelled->load())
                    return;
                action();
            }
        });
    }

    ~ThreadTimer() override
    {
        cancel();
        // An action that lets go of its own handle cannot wait for itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
    }

    void cancel() override
    {
        const std::lock_guard lock(m_mutex);
        // Repeated calls stop here, so `armed` drops once per timer.
        if (m_cancelled->exchange(true))
            return;
        m_thread.request_stop();
        --m_shared->armed;
    }

private:
    std::shared_ptr<ThreadBridgeScheduler::Shared> m_shared;
    std::mutex m_mutex;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::jthread m_thread;
};

} // namespace

std::chrono::nanoseconds SystemSleeper::now() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

bool SystemSleeper::sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) const
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const std::chrono::steady_clock::time_point until(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    // The predicate is never true, so a spurious wake-up goes back to waiting.
    wake.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
}

ManualClockSleeper::ManualClockSleeper(const ManualClock& clock) : m_clock(clock)
{
    m_listener = m_clock.addAdvanceListener([this] {
        {
            const std::lock_guard lock(m_mutex);
            ++m_moves;
        }
        m_moved.notify_all();
    });
}

ManualClockSleeper::~ManualClockSleeper()
{
    m_clock.removeAdvanceListener(m_listener);
}

std::chrono::nanoseconds ManualClockSleeper::now() const
{
    return m_clock.continuousNow();
}

bool ManualClockSleeper::sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) const
{
    std::unique_lock lock(m_mutex);
    while (m_clock.continuousNow() < deadline) {
        // The count is read under the mutex the listener needs to raise it. A move reported
        // between the time check and the wait therefore still differs from `seen` and is not slept
        // through.
        const quint64 seen = m_moves;
        if (!m_moved.wait(lock, stop, [&] { return m_moves != seen; }))
            return false;
    }
    return !stop.stop_requested();
}

ThreadBridgeScheduler::ThreadBridgeScheduler(std::shared_ptr<const BridgeSleeper> sleeper)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->sleeper = std::move(sleeper);
}

std::shared_ptr<BridgeCancellable> ThreadBridgeScheduler::scheduleRepeating(double seconds, std::function<void()> action)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        seconds = kDefaultPeriodSeconds;
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return std::make_shared<ThreadTimer>(m_shared, period, std::move(action));
}

int ThreadBridgeScheduler::armedTimers() const
{
    return m_shared->armed.load();
}

} // namespace quillmar::bridge
