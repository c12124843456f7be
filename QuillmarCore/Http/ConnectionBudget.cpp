#include "QuillmarCore/Http/ConnectionBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace quillmar::http {

std::shared_ptr<ConnectionBudget> ConnectionBudget::fromOpenFileLimit(int reserve)
{
    rlimit limit{};
    quint64 soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        soft = limit.rlim_cur;
    const quint64 capacity = soft > static_cast<quint64>(reserve) ? soft - static_cast<quint64>(reserve) : 1;
    return std::make_shared<ConnectionBudget>(
        static_cast<int>(std::clamp<quint64>(capacity, 1, std::numeric_limits<int>::max())));
}

bool ConnectionBudget::take()
{
    int current = m_inUse.load();
    do {
        if (current >= m_capacity)
            return false;
    } while (!m_inUse.compare_exchange_weak(current, current + 1));
    return true;
}

void ConnectionBudget::give()
{
    m_inUse.fetch_sub(1);
}

OpenFileLimits raiseOpenFileLimit(quint64 cap)
{
    OpenFileLimits result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return result;
    result.softBefore = limit.rlim_cur;
    result.soft = limit.rlim_cur;
    result.hard = limit.rlim_max;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(cap));
    if (limit.rlim_cur != RLIM_INFINITY && wanted > limit.rlim_cur) {
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            result.soft = wanted;
    }
    return result;
}

} // namespace quillmar::http
