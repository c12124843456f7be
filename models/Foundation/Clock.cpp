#include "models/Foundation/Clock.h"

#include <time.h>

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
    std::lock_guard lock(m_mutex);
    m_now = m_now.addingSeconds(std::chrono::duration<double>(by).count());
    m_continuous += by;
}

void ManualClock::advanceSeconds(double seconds)
{
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

} // namespace quillmar
