#pragma once
// The rules the per-event bookkeeping applies to a worker event: which turns install a
// solution's tools (they count as no work task, no usage run and never close a session run).
// What an event means for the worker's usage run is `UsageLedgerRules::signal`, which tells
// these turns apart by the same prefixes. Pure.

#include "models/Usage/UsageLedgerRules.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

// Toolchain installation turns, told apart by case-sensitive prefixes of the event texts.
struct ToolchainTurns {
    // A `startedTask` title beginning "Toolchain" or "Installing".
    [[nodiscard]] static bool isToolchainStart(const QString& title);
    // A `finishedTask` summary beginning "Toolchain ready" or "Some tools failed to install";
    // never an absent summary.
    [[nodiscard]] static bool isToolchainFinish(const std::optional<QString>& summary);
};

} // namespace quillmar::runtime
