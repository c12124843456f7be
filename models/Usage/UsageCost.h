#pragma once
// Prices a run's usage: the agent's own reported cost when it gave one, else the tokens times
// the catalog's prices of the run's model, found by its id or by a unique last path segment
// ("m-1" finds "a/m-1" alone, never one of "a/m-1" and "b/m-1"). Each run's cost is rounded to
// 8 decimal places. A figure that is not finite prices nothing. Pure; any thread.

#include "models/Usage/UsageRunRecord.h"
#include "models/Usage/UsdAmount.h"

#include "models/Catalog/ModelInfo.h"

#include <QHash>

namespace quillmar {

// Prices by model id.
using UsagePricingTable = QHash<QString, ModelPricing>;

namespace UsageCost {

// One entry per model id; the first of a repeated id wins.
[[nodiscard]] UsagePricingTable pricingTable(const QList<ModelInfo>& models);
[[nodiscard]] std::optional<ModelPricing> lookupPricing(const std::optional<QString>& modelID,
                                                        const UsagePricingTable& table);
// None when a kind of token that was used has no price.
[[nodiscard]] std::optional<UsdAmount> costFromPricing(const WorkerUsage& usage, const ModelPricing& pricing);
[[nodiscard]] std::optional<UsdAmount> costOfUsage(const WorkerUsage& usage, const std::optional<QString>& modelID,
                                                   const UsagePricingTable& table);
[[nodiscard]] std::optional<UsdAmount> costOfRun(const UsageRunRecord& run, const UsagePricingTable& table);

} // namespace UsageCost

} // namespace quillmar
