#pragma once
// The supervisor's one background loop: it wakes at least every 300 seconds, sooner when a
// schedule is due, and on every tick rejects what nobody answered in time (a worker's request
// and the supervisor's own asks alike: an unanswered question is a no), lets the limit-reset
// offer and the stuck-step sweep run, tells the phone once when any of that changed something,
// and works out which scheduled occurrences are due and when to look again.
//
// Main thread (the runtime's). The approvals, the hooks and the clock outlive the loop.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

#include <functional>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::supervisor {

class SupervisorApprovals;

namespace SupervisorProjection {

// The plan `TaskSchedulePlanner` gives for `tasks` at `now` in the current calendar.
[[nodiscard]] tasks::TaskSchedulePlanner::Plan duePlan(const QList<WorkTask>& tasks, Date now);
// The ceiling without a wake time; else the seconds to it, raised to the floor, cut to the ceiling.
[[nodiscard]] double sleepInterval(const std::optional<Date>& wake, Date now, double floor, double ceiling);

} // namespace SupervisorProjection

class SupervisorScheduleTick {
public:
    static constexpr double kMinimumSleep = 1;
    static constexpr double kMaximumSleep = 300;

    struct Hooks {
        // Offers to hand back the work of every case whose agent's usage limit has reset.
        std::function<QCoro::Task<void>(Date now)> offerLimitResets;
        // Moves stuck running steps to waiting; whether one moved.
        std::function<bool(Date now)> sweepStuckSteps;
        // Raises the snapshot version and broadcasts the registry snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
    };

    SupervisorScheduleTick(SupervisorApprovals& approvals, std::optional<sessionstore::SessionStore> store,
                           const Clock& clock, Hooks hooks);

    // The occurrences the last tick found due; this starts none of them.
    [[nodiscard]] const QList<tasks::TaskSchedulePlanner::Due>& dueNow() const { return m_dueNow; }
    void setDueNow(QList<tasks::TaskSchedulePlanner::Due> due) { m_dueNow = std::move(due); }

    // One pass at `now`; the seconds to sleep before the next (1 to 300).
    [[nodiscard]] QCoro::Task<double> tick(Date now);
    // Ticks at once, then after each sleep on the clock's continuous time, until `cancel`.
    [[nodiscard]] QCoro::Task<void> run(async::CancellationToken cancel);

private:
    SupervisorApprovals& m_approvals;
    std::optional<sessionstore::SessionStore> m_store;
    const Clock& m_clock;
    Hooks m_hooks;
    QList<tasks::TaskSchedulePlanner::Due> m_dueNow;
};

} // namespace quillmar::supervisor
