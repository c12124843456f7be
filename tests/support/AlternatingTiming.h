#pragma once
// Benchmarks that compare two operations: the thread CPU time per call of each, measured in
// alternating batches so that both see the same machine load.

#include <chrono>
#include <ctime>
#include <functional>
#include <utility>

namespace quillmar::tests {

inline std::pair<double, double> perCall(const std::function<void()>& first, const std::function<void()>& second)
{
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    };
    double firstSeconds = 0;
    double secondSeconds = 0;
    long batches = 0;
    const auto start = std::chrono::steady_clock::now();
    do {
        double mark = now();
        for (int i = 0; i < 20; ++i)
            first();
        firstSeconds += now() - mark;
        mark = now();
        for (int i = 0; i < 20; ++i)
            second();
        secondSeconds += now() - mark;
        ++batches;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600));
    const auto calls = static_cast<double>(batches * 20);
    return {firstSeconds / calls, secondSeconds / calls};
}

} // namespace quillmar::tests
