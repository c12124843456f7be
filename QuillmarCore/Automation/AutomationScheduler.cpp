/*
 * Runs one detached coroutine that works out each scheduled automation's next occurrence, fires
 * what is due and sleeps until the earliest one left. Its state sits in a shared Core, which the
 * loop locks for a pass and lets go before sleeping. The start path sets the arm time and delivers
 * the catch-up plan before the loop begins; a reload swaps the list and keeps the arm time. Both
 * end by cancelling the old loop without waiting for it, so two may overlap briefly. On either
 * path a firing is marked before its event is handed over.
 */
#include "QuillmarCore/Automation/AutomationScheduler.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Automation/AutomationLogging.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"

#include "models/Coding/Uuid.h"

namespace quillmar::automation {

using async::CancellationSource;
using async::CancellationToken;

// A coroutine holding a strong pointer keeps these fields alive across its awaits, even when the
// scheduler goes away meanwhile.
struct AutomationScheduler::Core {
    const automationkit::AutomationClock& clock;
    std::optional<AutomationRunStore> store;
    Calendar calendar;
    std::optional<Emit> onEvent;
    QList<Automation> automations;
    QHash<QString, Date> lastFired;
    // Base for automations without an entry in lastFired. It lies in the distant past until start
    // sets it, so start has to come before any reload.
    Date armTime = Date::distantPast();
    std::optional<CancellationSource> loop;
    // A count and not a flag, because a cancelled loop may still be finishing its pass when its
    // replacement has begun.
    int liveLoops = 0;
    bool warnedWrite = false;
};

namespace {

// Callers dereference the schedule once this returns true, so the has_value test must stay.
bool isScheduled(const Automation& automation)
{
    return automation.enabled && automation.schedule.has_value();
}

// A failed write is not retried: the time stays in memory, so the occurrence does not fire
// again while the application runs. Said once, since every later write would say the same.
QCoro::Task<> recordFiring(std::shared_ptr<AutomationScheduler::Core> core, QString id, Date time)
{
    core->lastFired.insert(id, time);
    if (!core->store)
        co_return;
    try {
        QCoro::Task<> write = core->store->markFired(id, time);
        co_await write;
    } catch (const std::exception& error) {
        if (!core->warnedWrite) {
            core->warnedWrite = true;
            qCWarning(lcAutomation).noquote() << "could not keep the last firing of automation" << id << ":"
                                              << messageOf(error);
        }
    }
}

QCoro::Task<> runLoop(std::weak_ptr<AutomationScheduler::Core> weak, CancellationToken token)
{
    {
        // Locked in its own scope: a strong pointer left in the coroutine frame would keep Core
        // alive as long as the loop runs.
        const auto core = weak.lock();
        if (!core)
            co_return;
        ++core->liveLoops;
    }
    // Each return below calls this once to balance the increment. It locks afresh because the
    // strong pointer is released first, and that may have been the last one.
    const auto leave = [&weak] {
        if (const auto core = weak.lock())
            --core->liveLoops;
    };
    while (true) {
        auto core = weak.lock();
        if (!core || token.isCancelled()) {
            core.reset();
            leave();
            co_return;
        }
        const Date now = core->clock.now();
        std::optional<Date> earliest;
        // The pass keeps the list it took; the last firings and the callback are read afresh.
        const QList<Automation> automations = core->automations;
        for (const Automation& automation : automations) {
            if (!isScheduled(automation))
                continue;
            // Started at 09:10 with occurrences on the hour, an automation that never fired gets
            // 10:00 as its next.
            const Date base = core->lastFired.value(automation.id, core->armTime);
            const std::optional<Date> next = automation.schedule->nextFire(base, core->calendar);
            if (!next)
                continue;
            std::optional<Date> candidate = next;
            if (*next <= now) {
                // Marked before the callback is awaited, so a loop that replaces this one
                // while it waits does not fire the same occurrence again.
                QCoro::Task<> recorded = recordFiring(core, automation.id, *next);
                co_await recorded;
                // A copy, so a setEmit during the await cannot destroy the function whose
                // coroutine is still running.
                if (const std::optional<AutomationScheduler::Emit> callback = core->onEvent) {
                    QCoro::Task<> delivered = (*callback)(AutomationScheduler::scheduleEvent(automation, *next));
                    co_await delivered;
                }
                // With hourly occurrences, a last firing of 09:00 and a clock at 11:30, this pass
                // fires 10:00 and leaves 11:00 as candidate. The wait is then negative and becomes
                // 0.05 s, the next pass fires 11:00, and the loop sleeps towards 12:00.
                candidate = automation.schedule->nextFire(*next, core->calendar);
            }
            if (candidate && (!earliest || *candidate < *earliest))
                earliest = candidate;
        }
        if (!earliest) {
            core.reset();
            leave();
            co_return;
        }
        // The clock is read again because the callbacks may have taken a while since `now`.
        double wait = earliest->secondsSince(core->clock.now());
        if (!(wait > 0))
            wait = 0.05;
        // Refers to the clock the scheduler was given, not to a part of Core, so it outlasts the
        // reset below.
        const automationkit::AutomationClock& clock = core->clock;
        // Not held while asleep: releasing the scheduler ends the loop.
        core.reset();
        bool cancelled = false;
        try {
            QCoro::Task<> slept = clock.sleep(wait, token);
            co_await slept;
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        if (cancelled) {
            leave();
            co_return;
        }
    }
}

} // namespace

// Core is filled by position: a field added or moved there has to be matched here.
AutomationScheduler::AutomationScheduler(const automationkit::AutomationClock& clock,
                                         std::optional<AutomationRunStore> store, Calendar calendar)
    : m_core(std::make_shared<Core>(Core{clock, std::move(store), std::move(calendar), {}, {}, {}, Date::distantPast(),
                                         {}, 0, false}))
{
}

// The cancellation wakes a sleeping loop, which would otherwise notice the released Core only
// after its wait.
AutomationScheduler::~AutomationScheduler()
{
    stop();
}

void AutomationScheduler::setEmit(std::optional<Emit> callback)
{
    m_core->onEvent = std::move(callback);
}

bool AutomationScheduler::isLooping() const
{
    return m_core->liveLoops > 0;
}

QCoro::Task<> AutomationScheduler::start(QList<Automation> automations)
{
    const std::shared_ptr<Core> core = m_core;
    core->automations = std::move(automations);
    core->lastFired.clear();
    if (core->store) {
        try {
            QCoro::Task<QHash<QString, Date>> read = core->store->lastFiredTimes();
            core->lastFired = co_await read;
        } catch (const std::exception&) {
            // An empty map also gives an empty plan, so a failed read means no catch-up and
            // counting from the arm time.
            core->lastFired.clear();
        }
    }
    const Date now = core->clock.now();
    core->armTime = now;
    const CatchUpPlan plan = catchUpPlan(core->automations, core->lastFired, now, core->calendar);
    // All marks precede the first event: quitting midway drops the remaining catch-up events
    // instead of repeating them.
    for (auto it = plan.newLastFired.cbegin(); it != plan.newLastFired.cend(); ++it) {
        QCoro::Task<> recorded = recordFiring(core, it.key(), it.value());
        co_await recorded;
    }
    // Without a callback the events are dropped; the times above stay.
    for (const AutomationEvent& event : plan.events) {
        if (const std::optional<Emit> callback = core->onEvent) {
            QCoro::Task<> delivered = (*callback)(event);
            co_await delivered;
        }
    }
    restartLoop();
}

QCoro::Task<> AutomationScheduler::reload(QList<Automation> automations)
{
    const std::shared_ptr<Core> core = m_core;
    core->automations = std::move(automations);
    if (core->store) {
        try {
            QCoro::Task<QHash<QString, Date>> read = core->store->lastFiredTimes();
            core->lastFired = co_await read;
        } catch (const std::exception&) {
            // The map it has stays.
        }
    }
    restartLoop();
}

void AutomationScheduler::restartLoop()
{
    stop();
    m_core->loop.emplace();
    // Detached: the loop ends on its own, at its cancellation or with the scheduler.
    [[maybe_unused]] QCoro::Task<> loop = runLoop(m_core, m_core->loop->token());
}

// Does not wait for the loop to leave, so isLooping may still be true afterwards. Without a loop
// source it does nothing.
void AutomationScheduler::stop()
{
    if (m_core->loop) {
        m_core->loop->cancel();
        m_core->loop.reset();
    }
}

AutomationScheduler::CatchUpPlan AutomationScheduler::catchUpPlan(const QList<Automation>& automations,
                                                                  const QHash<QString, Date>& lastFired, Date now,
                                                                  const Calendar& calendar)
{
    CatchUpPlan plan;
    for (const Automation& automation : automations) {
        if (!isScheduled(automation))
            continue;
        const auto last = lastFired.constFind(automation.id);
        if (last == lastFired.constEnd())
            continue;
        // Last fired at 09:00 and started at 11:30, an hourly schedule yields one event for 11:00;
        // 10:00 is passed over.
        if (const std::optional<Date> due = automation.schedule->latestDueFire(now, *last, calendar)) {
            plan.events.append(scheduleEvent(automation, *due));
            plan.newLastFired.insert(automation.id, *due);
        }
    }
    return plan;
}

std::optional<Date> AutomationScheduler::nextFire(const ScheduleSpec& schedule, Date after, const Calendar& calendar)
{
    return schedule.nextFire(after, calendar);
}

std::optional<Date> AutomationScheduler::latestDueFire(const ScheduleSpec& schedule, Date lastFire, Date now,
                                                       const Calendar& calendar)
{
    // The schedule takes `now` first, this function the last firing. Both are dates, so a swap
    // would still compile.
    return schedule.latestDueFire(now, lastFire, calendar);
}

// The id is new at each call, so it does not identify the occurrence; the automation's id and the
// scheduled time do.
AutomationEvent AutomationScheduler::scheduleEvent(const Automation& automation, Date time)
{
    AutomationEvent event;
    event.id = uuidText(randomUuid());
    event.source = QStringLiteral("schedule://") + automation.id;
    event.type = QStringLiteral("schedule.fired");
    event.time = time;
    event.subject = automation.name;
    event.data = JSONValue(JSONValue::Object{});
    event.metadata.insert(QStringLiteral("automationID"), automation.id);
    return event;
}

} // namespace quillmar::automation
