#pragma once
// The usage ledger: tokens and cost per usage run of a worker, booked from worker events
// with whose work they were, and its rollups per solution priced with the catalog's model
// prices.

#include "models/Foundation/Date.h"
#include "models/Usage/UsageAttribution.h"
#include "models/Usage/UsageRollup.h"
#include "models/Usage/UsageRunSignal.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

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
