#pragma once
// The usage ledger: tokens and cost per usage run of a worker, booked from worker events
// with whose work they were, and its rollups per solution priced with the catalog's model
// prices.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/WorkerUsage.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Tokens and cost of the runs attributed to one solution.
struct UsageRollup {
    qint64 runs = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double costUSD = 0;

    friend bool operator==(const UsageRollup&, const UsageRollup&) = default;
};

using UsageRollups = QMap<QString, UsageRollup>;

// Whose work a usage run was.
struct UsageAttribution {
    std::optional<WorkSessionID> sessionID;
    std::optional<WorkTaskID> taskID;
    std::optional<QString> jobID;
    std::optional<QString> solutionID;
    std::optional<AgentProvider> provider;
    std::optional<QString> runtime;
    std::optional<QString> modelID;

    friend bool operator==(const UsageAttribution&, const UsageAttribution&) = default;
};

// What one worker event means for the worker's usage run.
struct UsageRunSignal {
    enum class Kind { begin, observe, end };

    Kind kind = Kind::begin;
    // The reading, for `observe` only.
    std::optional<WorkerUsage> usage;

    [[nodiscard]] static UsageRunSignal begin() { return {Kind::begin, std::nullopt}; }
    [[nodiscard]] static UsageRunSignal observe(WorkerUsage usage) { return {Kind::observe, std::move(usage)}; }
    [[nodiscard]] static UsageRunSignal end() { return {Kind::end, std::nullopt}; }

    friend bool operator==(const UsageRunSignal&, const UsageRunSignal&) = default;
};

class IUsageLedger {
public:
    virtual ~IUsageLedger() = default;
    // Whether the runtime has a ledger now; without one nothing is booked.
    [[nodiscard]] virtual bool hasLedger() const = 0;
    // Keyed by solution id; none while the runtime has no ledger.
    [[nodiscard]] virtual QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() = 0;
    // `begin` closes the worker's open run and starts one with the attribution, `observe`
    // accrues the change since the last reading into the open run, `end` closes it; the book
    // is committed to the ledger file. Failures stay inside the ledger.
    [[nodiscard]] virtual QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker,
                                                  UsageAttribution attribution, Date at) = 0;
};

} // namespace quillmar::runtime
