#pragma once
// What the terminal probes share: a wait with the probes' default deadline, and one
// "fact: yes/no" line a fact, which the tests that run a probe read back.

#include "EventWait.h"

#include <cstdio>
#include <functional>

namespace quillmar::terminalviews::tests {

inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    return quillmar::tests::waitUntil(condition, milliseconds);
}

inline bool report(const char* fact, bool holds)
{
    std::printf("%s: %s\n", fact, holds ? "yes" : "no");
    std::fflush(stdout);
    return holds;
}

} // namespace quillmar::terminalviews::tests
