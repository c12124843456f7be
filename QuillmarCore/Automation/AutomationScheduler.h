#pragma once
// Turns the automations' schedules into "schedule.fired" events. One loop serves every
// automation: it sleeps on the automation clock until the earliest next occurrence (at least
// 0.05 s), fires what is due, one occurrence per automation a pass, and keeps the time of the
// last occurrence fired per automation in the run store, so a restart never fires it again.
// At start each automation whose occurrences passed while nothing ran gets one catch-up
// event, for the latest of them; one that never fired counts from the start.
//
// The scheduler decides only when: its events go to one callback (the engine's intake), each
// awaited before the next. A schedule with no next occurrence never keeps the loop alive; the
// loop ends by itself when no enabled automation has one, and the next reload starts a new one.
//
// Threads: every call on the thread that made the scheduler, which runs a Qt event loop; the
// loop holds the scheduler weakly, so releasing it ends the loop.

#include "QuillmarCore/Automation/AutomationRunStore.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Automation/Calendar.h"
#include "models/AutomationRules/Automation.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QList>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::automationkit {
class AutomationClock;
}

namespace quillmar::automation {

class AutomationScheduler {
public:
    using Emit = std::function<QCoro::Task<>(AutomationEvent)>;

    struct CatchUpPlan {
        // In firing order.
        QList<AutomationEvent> events;
        QHash<QString, Date> newLastFired;
        friend bool operator==(const CatchUpPlan&, const CatchUpPlan&) = default;
    };

    // `clock` must outlive the scheduler. Without a store the last firings live in memory only.
    AutomationScheduler(const automationkit::AutomationClock& clock, std::optional<AutomationRunStore> store,
                        Calendar calendar);
    // Ends the loop.
    ~AutomationScheduler();
    AutomationScheduler(const AutomationScheduler&) = delete;
    AutomationScheduler& operator=(const AutomationScheduler&) = delete;

    // None drops the events; due occurrences are still marked as fired.
    void setEmit(std::optional<Emit> callback);
    // Arms the scheduler: reads the last firings, emits the catch-up events, starts the loop.
    [[nodiscard]] QCoro::Task<> start(QList<Automation> automations);
    // Takes the new list, re-reads the last firings (keeping its own when the read fails) and
    // restarts the loop; the start time stays.
    [[nodiscard]] QCoro::Task<> reload(QList<Automation> automations);
    void stop();

    // Whether a loop is running (waiting or firing).
    [[nodiscard]] bool isLooping() const;

    [[nodiscard]] static CatchUpPlan catchUpPlan(const QList<Automation>& automations,
                                                 const QHash<QString, Date>& lastFired, Date now,
                                                 const Calendar& calendar);
    [[nodiscard]] static std::optional<Date> nextFire(const ScheduleSpec& schedule, Date after, const Calendar& calendar);
    [[nodiscard]] static std::optional<Date> latestDueFire(const ScheduleSpec& schedule, Date lastFire, Date now,
                                                           const Calendar& calendar);
    // The event of one occurrence: source "schedule://<id>", its time the scheduled time.
    [[nodiscard]] static AutomationEvent scheduleEvent(const Automation& automation, Date time);

    struct Core;

private:
    void restartLoop();

    std::shared_ptr<Core> m_core;
};

} // namespace quillmar::automation
