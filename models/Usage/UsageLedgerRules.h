#pragma once
// The pure rules of usage runs: what a worker event means for its worker's run, and how a
// run map changes when a run begins, takes a cumulative reading or ends. Agents report
// running totals, so a reading books what grew since the last one (all of it for a counter
// that went backwards), and a new run starts from the last reading of the worker's previous
// one. Every count saturates at the 64-bit bounds. Values in, values out; any thread.

#include "models/Usage/UsageRunRecord.h"
#include "models/Usage/UsageRunSignal.h"

#include "models/Workers/WorkerEventKind.h"

#include <functional>

namespace quillmar::UsageLedgerRules {

// The runs begin and observe keep.
inline constexpr qsizetype defaultRetention = 1000;

// Tool installation turns in a box, told apart by case-sensitive prefixes: a started task
// titled "Toolchain…" or "Installing…", a finished one summarised "Toolchain ready…" or
// "Some tools failed to install…". They neither begin nor end a run.
[[nodiscard]] bool isToolchainStart(const QString& title);
[[nodiscard]] bool isToolchainFinish(const std::optional<QString>& summary);

// `begin` for a task start, `end` for a task finish or an error (not a call the agent tries
// again), `observe` with the reading for a usage update; none for toolchain turns and every
// other kind.
[[nodiscard]] std::optional<UsageRunSignal> signal(const WorkerEventKind& kind);

// The worker's newest run without an end.
[[nodiscard]] std::optional<UsageRunRecord> openRun(const WorkerID& worker, const UsageRunMap& runs);
// The last reading of the worker's newest run, open or closed.
[[nodiscard]] std::optional<WorkerUsage> baseline(const WorkerID& worker, const UsageRunMap& runs);
// Ends the worker's open run at `at`, never before it began; unchanged without one.
[[nodiscard]] UsageRunMap close(const WorkerID& worker, Date at, UsageRunMap runs);
// Closes the worker's open run and opens `runID` from its baseline; pruned to the retention.
[[nodiscard]] UsageRunMap begin(const WorkerID& worker, const UsageAttribution& attribution, Date at,
                                const QString& runID, UsageRunMap runs);
// Folds the reading into the worker's open run, opening one with an id from `makeID` when
// there is none; pruned to the retention. A cost that is not finite counts as none.
[[nodiscard]] UsageRunMap observe(const WorkerUsage& reading, const WorkerID& worker,
                                  const UsageAttribution& attribution, Date at, UsageRunMap runs,
                                  const std::function<QString()>& makeID = {});
// Keeps every open run and the newest closed ones, `limit` runs in all when it can.
[[nodiscard]] UsageRunMap prune(UsageRunMap runs, qsizetype limit);
// Later start first; of equal starts the later id (by code points) first.
[[nodiscard]] QList<UsageRunRecord> sortedRuns(const UsageRunMap& runs);
[[nodiscard]] bool isNewerFirst(const UsageRunRecord& a, const UsageRunRecord& b);

// `accrued` plus what grew from `previous` to `current`, or plus `current` when it fell.
[[nodiscard]] qint64 accrueCount(qint64 previous, qint64 current, qint64 accrued);
// The same for a cost; an absent current cost (or one that is not finite) leaves `accrued`.
[[nodiscard]] std::optional<double> accrueCost(std::optional<double> previous, std::optional<double> current,
                                               std::optional<double> accrued);

} // namespace quillmar::UsageLedgerRules
