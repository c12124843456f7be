#pragma once
// How long a supervisor waits before dialling again after a connection dropped: 3 s after the
// first failure, doubling with each further one, never more than a minute. The relay uplink
// and the worker channels share it.
//
// Thread: any; pure.

#include <chrono>

namespace quillmar::supervisor::SupervisorRetry {

inline constexpr double base = 3.0;
inline constexpr double cap = 60.0;

// Seconds to wait after `consecutiveFailures` failures in a row: base × 2^(n − 1) up to the
// cap, n taken within 1…17.
[[nodiscard]] double delay(int consecutiveFailures);
// The same as a duration.
[[nodiscard]] std::chrono::nanoseconds delayDuration(int consecutiveFailures);

} // namespace quillmar::supervisor::SupervisorRetry
