/*
 * Parks sending coroutines until the unsent count falls to their mark or the gate closes. progress
 * and close wake the parked ones, and each checks the conditions again, parking anew if its mark
 * is not met. The stall timer starts with the first waiter, restarts on progress and stops when a
 * wake-up leaves nobody waiting.
 */
#include "QuillmarNetworking/Transport/DrainGate.h"

#include "QuillmarNetworking/Transport/WaitSlot.h"

#include "protocol/Link/ProtocolError.h"

#include <utility>

namespace quillmar::transport {

DrainGate::DrainGate(const Clock& clock, Settings settings, std::function<qint64()> unsent,
                     std::function<void()> stalled)
    : m_settings(settings), m_unsent(std::move(unsent)), m_stalled(std::move(stalled)), m_stall(clock)
{
}

QCoro::Task<void> DrainGate::pass(std::shared_ptr<DrainGate> gate, qint64 frameBytes)
{
    // Waiters are resumed at the high water; one with a lower mark looks again until it holds.
    const qint64 mark = frameBytes > gate->m_settings.highWater ? 0 : gate->m_settings.highWater;
    while (true) {
        if (gate->m_closed)
            throw link::ProtocolError::notPaired();
        if (gate->m_unsent() <= mark)
            co_return;
        const auto slot = std::make_shared<std::coroutine_handle<>>();
        gate->m_waiters.push_back(slot);
        if (!gate->m_stall.isActive())
            gate->armStall();
        WaitSlot wait{*slot};
        co_await wait;
    }
}

void DrainGate::armStall()
{
    m_stall.start(m_settings.stallLimit, [this] {
        if (m_closed || m_waiters.empty())
            return;
        // `stalled` may drop the owner's reference to the gate while this callback still runs.
        const std::shared_ptr<DrainGate> keep = shared_from_this();
        m_stalled();
    });
}

void DrainGate::progress()
{
    if (m_closed || m_waiters.empty())
        return;
    armStall();
    if (m_unsent() <= m_settings.highWater)
        resumeWaiters();
}

void DrainGate::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stall.stop();
    resumeWaiters();
}

void DrainGate::resumeWaiters()
{
    // A waiter that finishes may let go of the last other reference.
    const std::shared_ptr<DrainGate> keep = shared_from_this();
    // The list is taken out first because a resumed waiter may add itself to m_waiters again,
    // which would upset a loop over it. Emptying the slot before the resume keeps a handle from
    // being resumed twice.
    const std::vector<std::weak_ptr<std::coroutine_handle<>>> waiters = std::exchange(m_waiters, {});
    for (const auto& waiter : waiters) {
        if (const auto slot = waiter.lock(); slot && *slot)
            std::exchange(*slot, {}).resume();
    }
    if (m_waiters.empty())
        m_stall.stop();
}

} // namespace quillmar::transport
