/*
 * Drives a watcher's life: `start` launches the detached coroutine `run`, which calls `prime`,
 * polls at once if `pollsAtStart` says so, and then waits and polls in turn until its token is
 * cancelled. Derived classes fill in `prime` and `poll` and report back through `emitEvent` and
 * `reportFailure`. The watcher must be owned by a `shared_ptr` before `start`, because `run` gets
 * at it through `weak_from_this` and returns at once when that is empty.
 */
#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Foundation/Clock.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillmar::automationsources {

PollingWatcher::PollingWatcher(EmitEvent emit, OnStatus onStatus, const Clock& clock, UnitRandom random)
    : m_emit(std::move(emit)), m_onStatus(std::move(onStatus)), m_clock(&clock),
      m_random(random ? std::move(random) : UnitRandom(&PollingWatcher::defaultUnitRandom))
{
}

PollingWatcher::~PollingWatcher() = default;

void PollingWatcher::start()
{
    std::optional<async::CancellationToken> token;
    {
        // The lock covers only the check and the new source. A `QCoro::Task` begins running inside
        // the call that creates it, so `prime` may run before `start` returns, and a call from
        // there to `isRunning` would deadlock if the lock were still held.
        const std::lock_guard locker(m_lock);
        if (m_task)
            return;
        m_task.emplace();
        token = m_task->token();
    }
    // Detached: the task ends at its next check after `stop` cancels it.
    auto task = run(weak_from_this(), *token);
    (void)task;
}

void PollingWatcher::stop()
{
    std::optional<async::CancellationSource> taken;
    {
        const std::lock_guard locker(m_lock);
        // Taking the source out under the lock makes `isRunning` false at once and lets `cancel`
        // run unlocked, so code it sets off may call back into the watcher.
        taken.swap(m_task);
    }
    if (taken)
        taken->cancel();
}

bool PollingWatcher::isRunning() const
{
    const std::lock_guard locker(m_lock);
    return m_task.has_value();
}

double PollingWatcher::intervalSeconds(double u)
{
    // A draw of 0.5 gives 65 seconds; a draw outside the range is clamped, so 1.7 gives 70.
    return kMinIntervalSeconds + kIntervalSpreadSeconds * std::clamp(u, 0.0, 1.0);
}

double PollingWatcher::defaultUnitRandom()
{
    // 2^53 + 1 equally likely values from 0 to 1, both ends included.
    constexpr quint64 kSteps = quint64(1) << 53;
    // `bounded` leaves out its upper limit, so the + 1 is what lets a draw reach exactly 1. Up to
    // 2^53 a double holds every whole number exactly.
    return double(QRandomGenerator::global()->bounded(kSteps + 1)) / double(kSteps);
}

QCoro::Task<> PollingWatcher::prime()
{
    co_return;
}

QCoro::Task<> PollingWatcher::poll(async::CancellationToken)
{
    co_return;
}

void PollingWatcher::reportFailure(const QString& key, const QString& message)
{
    if (m_activeFailures.contains(key))
        return;
    // The key is recorded before the handler runs, so it counts as told even if the handler throws
    // or none is set.
    m_activeFailures.insert(key);
    if (m_onStatus)
        m_onStatus(message);
}

void PollingWatcher::clearFailure(const QString& key)
{
    m_activeFailures.remove(key);
}

void PollingWatcher::clearAllFailures()
{
    m_activeFailures.clear();
}

void PollingWatcher::emitEvent(AutomationEvent event) const
{
    if (m_emit)
        m_emit(std::move(event));
}

QCoro::Task<> PollingWatcher::run(std::weak_ptr<PollingWatcher> weak, async::CancellationToken cancellation)
{
    const std::shared_ptr<PollingWatcher> self = weak.lock();
    if (!self)
        co_return;
    // Nobody awaits this task: whatever a step throws ends the run quietly.
    try {
        // Each step has its own `try`, so a throw from `prime` or from one poll is dropped and the
        // loop goes on. A throw from the random draw reaches the outer `catch` and ends the run.
        try {
            co_await self->prime();
        } catch (...) {
        }
        if (self->pollsAtStart() && !cancellation.isCancelled()) {
            try {
                co_await self->poll(cancellation);
            } catch (...) {
            }
        }
        for (;;) {
            if (cancellation.isCancelled())
                co_return;
            const double seconds = intervalSeconds(self->m_random());
            const auto nanoseconds = std::chrono::nanoseconds(std::int64_t(std::trunc(seconds * 1e9)));
            try {
                co_await async::sleepFor(*self->m_clock, nanoseconds, cancellation);
            } catch (...) {
            }
            // `stop` may have come during the wait; this check keeps a wait that was cut short
            // from leading to one more poll.
            if (cancellation.isCancelled())
                co_return;
            try {
                co_await self->poll(cancellation);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

} // namespace quillmar::automationsources
