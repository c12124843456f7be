/*
 * Runs passes in a loop: each pass settles overdue approvals, calls the hooks, plans the stored
 * tasks and returns the seconds to sleep, which the loop then waits out on the clock. The
 * projection functions hold no state; a pass leaves behind its list of due occurrences, replaced
 * whole each time.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorScheduleTick.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Foundation/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillmar::supervisor {

namespace Planner = tasks::TaskSchedulePlanner;

Planner::Plan SupervisorProjection::duePlan(const QList<WorkTask>& tasks, Date now)
{
    return Planner::plan(tasks, Planner::lastOccurrences(tasks), now, Calendar::current());
}

double SupervisorProjection::sleepInterval(const std::optional<Date>& wake, Date now, double floor, double ceiling)
{
    if (!wake)
        return ceiling;
    const double seconds = wake->secondsSince(now);
    // A NaN would pass through both comparisons below unchanged and has no valid conversion to
    // nanoseconds in `run`, so it becomes the ceiling, as infinities do.
    if (!std::isfinite(seconds))
        return ceiling;
    // With bounds 1 and 300, a wake 0.2 s ahead or already past gives 1, 40 s gives 40 and 900 s
    // gives 300.
    return std::min(std::max(seconds, floor), ceiling);
}

SupervisorScheduleTick::SupervisorScheduleTick(SupervisorApprovals& approvals,
                                               std::optional<sessionstore::SessionStore> store, const Clock& clock,
                                               Hooks hooks)
    : m_approvals(approvals), m_store(std::move(store)), m_clock(clock), m_hooks(std::move(hooks))
{
}

QCoro::Task<double> SupervisorScheduleTick::tick(Date now)
{
    auto expiredTask = m_approvals.expire(now);
    const bool expired = co_await expiredTask;
    if (m_hooks.offerLimitResets) {
        auto awaited = m_hooks.offerLimitResets(now);
        co_await awaited;
    }
    // Evaluated before the test below, so that an expiry cannot short-circuit the sweep away; both
    // changes then share one snapshot.
    const bool swept = m_hooks.sweepStuckSteps && m_hooks.sweepStuckSteps(now);
    if ((expired || swept) && m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }

    QList<WorkTask> tasks;
    if (m_store) {
        try {
            auto tasksTask = m_store->allTasks();
            tasks = co_await tasksTask;
        } catch (const std::exception&) {
            // An unreadable store counts as no tasks, so the pass still yields a sleep time and
            // the loop goes on.
            tasks.clear();
        }
    }
    const Planner::Plan plan = SupervisorProjection::duePlan(tasks, now);
    m_dueNow = plan.due;
    co_return SupervisorProjection::sleepInterval(plan.nextWake, now, kMinimumSleep, kMaximumSleep);
}

QCoro::Task<void> SupervisorScheduleTick::run(async::CancellationToken cancel)
{
    while (!cancel.isCancelled()) {
        auto secondsTask = tick(m_clock.now());
        const double seconds = co_await secondsTask;
        if (cancel.isCancelled())
            co_return;
        const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        bool cancelled = false;
        try {
            auto awaited = async::sleepFor(m_clock, duration, cancel);
            co_await awaited;
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        if (cancelled)
            co_return;
    }
}

} // namespace quillmar::supervisor
