#pragma once
// Small conversions the start paths built on placement share.

#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"

#include "adapters/Sandbox/ContainerEngine.h"

#include <chrono>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime::placehelpers {

// The container engine of the sandboxed starts for a place's engine.
[[nodiscard]] sandbox::ContainerEngine sandboxEngine(ContainerEngineKind kind);
// Seconds on `clock`'s continuous time since `start`, for launch latencies.
[[nodiscard]] double secondsSince(const Clock& clock, std::chrono::nanoseconds start);

} // namespace quillmar::runtime::placehelpers
