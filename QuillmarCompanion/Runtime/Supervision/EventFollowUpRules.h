#pragma once
// The rules the per-event bookkeeping applies to a worker event: which turns install a
// solution's tools (they count as no work task, no usage run and never close a session run),
// and what an event means for the worker's usage run. Pure.

#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"

#include "models/Workers/WorkerEventKind.h"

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

struct UsageLedgerRules {
    // `begin` for a task start and `end` for a task finish (neither for a toolchain turn),
    // `end` for an error, `observe` with the reading for a usage update; none otherwise.
    [[nodiscard]] static std::optional<UsageRunSignal> signal(const WorkerEventKind& kind);
};

} // namespace quillmar::runtime
