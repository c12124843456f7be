#pragma once
// Wall-clock timing shared by the benchmarks.

#include <chrono>

namespace quillmar::bench {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds elapsed since `start`.
inline double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

} // namespace quillmar::bench
