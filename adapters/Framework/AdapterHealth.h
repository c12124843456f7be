#pragma once
// The liveness every adapter reports, from flags it reads together under its lock.

#include "models/Workers/RuntimeHealth.h"

#include <optional>

namespace quillmar::adapters {

struct HealthFlags {
    // A worker is attached (set by `start`).
    bool attached = false;
    // The child runs (or the injected liveness says so).
    bool alive = false;
    // For adapters with a handshake: whether the protocol session is ready. None for those
    // without one.
    std::optional<bool> ready;
    // A turn is running.
    bool midTask = false;
    // The child exited with a non-zero status while the adapter was not stopping.
    bool crashed = false;
};

// unknown (no worker) · idle (alive, handshake pending) · busy (alive, mid-turn) · healthy
// (alive) · crashed · offline.
[[nodiscard]] RuntimeHealth adapterHealth(const HealthFlags& flags);

} // namespace quillmar::adapters
