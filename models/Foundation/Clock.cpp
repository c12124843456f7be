/*
 * Reads wall time and continuous time either from the system clocks or from two stored values that
 * move on request. In the manual clock one mutex guards both times and the listener map. Advancing
 * changes the times and copies the listeners under the lock, then calls them after it is released.
 * Setting the wall time leaves the continuous time alone and calls no listener.
 */
#include "models/Foundation/Clock.h"

#include <time.h>

#include <vector>

namespace quillmar {

Date SystemClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date::fromUnixSeconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

std::chrono::nanoseconds SystemClock::continuousNow() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const SystemClock& SystemClock::shared()
{
    static const SystemClock clock;
    return clock;
}

ManualClock::ManualClock(Date start) : m_now(start) {}

Date ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::chrono::nanoseconds ManualClock::continuousNow() const
{
    std::lock_guard lock(m_mutex);
    return m_continuous;
}

void ManualClock::set(Date date)
{
    std::lock_guard lock(m_mutex);
    m_now = date;
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    // Copied because a listener may read this clock or add and remove listeners, which would
    // deadlock on the non-recursive mutex. A listener removed after the copy is still called this
    // once.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addingSeconds(std::chrono::duration<double>(by).count());
        m_continuous += by;
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener();
}

quint64 ManualClock::addAdvanceListener(std::function<void()> listener) const
{
    std::lock_guard lock(m_mutex);
    const quint64 id = ++m_nextListener;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ManualClock::removeAdvanceListener(quint64 id) const
{
    // Declared before the lock, so destroyed after the unlock: destructors of whatever the
    // callback captured may then use this clock.
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    dropped = std::move(it->second);
    m_listeners.erase(it);
}

void ManualClock::advanceSeconds(double seconds)
{
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

} // namespace quillmar
