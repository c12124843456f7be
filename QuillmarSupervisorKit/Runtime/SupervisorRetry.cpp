/*
 * Turns a count of failures into a wait, computed once in seconds and converted for callers that
 * need a duration.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorRetry.h"

#include <algorithm>
#include <cmath>

namespace quillmar::supervisor::SupervisorRetry {

namespace {
constexpr int kLowestStep = 1;
constexpr int kHighestStep = 17;
} // namespace

double delay(int consecutiveFailures)
{
    const int step = std::clamp(consecutiveFailures, kLowestStep, kHighestStep);
    // Failures 1, 2 and 5 give 3, 6 and 48 s; the sixth would give 96 and is cut to 60.
    return std::min(base * std::ldexp(1.0, step - 1), cap);
}

std::chrono::nanoseconds delayDuration(int consecutiveFailures)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(delay(consecutiveFailures)));
}

} // namespace quillmar::supervisor::SupervisorRetry
