#pragma once
// Rolls usage runs into totals, whole or grouped by solution, job, model or task, pricing
// each run afresh with the table given. A run without a key is in no group; an empty key is
// a group like any other. Pure; any thread.

#include "models/Usage/UsageCost.h"
#include "models/Usage/UsageRollup.h"

#include <QHash>

namespace quillmar::UsageAggregation {

// The runs that have ended, in their order.
[[nodiscard]] QList<UsageRunRecord> completedRuns(const QList<UsageRunRecord>& runs);
// Every run given counts, open ones too.
[[nodiscard]] UsageRollup rollup(const QList<UsageRunRecord>& runs, const UsagePricingTable& table);
[[nodiscard]] QHash<QString, UsageRollup> bySolution(const QList<UsageRunRecord>& runs, const UsagePricingTable& table);
[[nodiscard]] QHash<QString, UsageRollup> byJob(const QList<UsageRunRecord>& runs, const UsagePricingTable& table);
// By the run's model: the attribution's, else the accrued usage's.
[[nodiscard]] QHash<QString, UsageRollup> byModel(const QList<UsageRunRecord>& runs, const UsagePricingTable& table);
[[nodiscard]] QHash<WorkTaskID, UsageRollup> byTask(const QList<UsageRunRecord>& runs, const UsagePricingTable& table);

} // namespace quillmar::UsageAggregation
