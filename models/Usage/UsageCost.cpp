/*
 * Turns token counts into dollars in steps: costOfRun hands the run's accrued usage and resolved
 * model to costOfUsage, which takes a reported cost or looks up prices for costFromPricing. A step
 * that cannot answer gives none, not zero, so an unpriced run stays distinct from a free one. Both
 * paths end in the same rounding helper.
 */
#include "models/Usage/UsageCost.h"

namespace quillmar::UsageCost {

namespace {

constexpr int kCostPlaces = 8;

QString lastSegment(const QString& key)
{
    // Empty pieces are skipped, so "a/m-1/" still gives "m-1"; a key without any piece stands for
    // itself.
    const QStringList pieces = key.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? key : pieces.last();
}

std::optional<UsdAmount> rounded(double dollars)
{
    const std::optional<UsdAmount> amount = UsdAmount::fromDouble(dollars);
    return amount ? std::optional(amount->rounded(kCostPlaces)) : std::nullopt;
}

} // namespace

UsagePricingTable pricingTable(const QList<ModelInfo>& models)
{
    UsagePricingTable table;
    for (const ModelInfo& model : models) {
        if (!table.contains(model.id))
            table.insert(model.id, model.pricing);
    }
    return table;
}

std::optional<ModelPricing> lookupPricing(const std::optional<QString>& modelID, const UsagePricingTable& table)
{
    if (!modelID || modelID->isEmpty())
        return std::nullopt;
    if (const auto exact = table.constFind(*modelID); exact != table.cend())
        return *exact;
    std::optional<ModelPricing> found;
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry) {
        if (lastSegment(entry.key()) != *modelID)
            continue;
        // A second match makes the name ambiguous, and a hash has no dependable order to choose
        // by.
        if (found)
            return std::nullopt;
        found = entry.value();
    }
    return found;
}

std::optional<UsdAmount> costFromPricing(const WorkerUsage& usage, const ModelPricing& pricing)
{
    const std::pair<qint64, std::optional<double>> kinds[] = {
        {usage.inputTokens, pricing.prompt},
        {usage.outputTokens, pricing.completion},
        {usage.cacheReadTokens, pricing.cacheRead},
        {usage.cacheCreationTokens, pricing.cacheWrite},
    };
    double sum = 0;
    for (const auto& [count, price] : kinds) {
        // A kind that was not used needs no price, so zero cache reads do not leave the run
        // unpriced.
        if (count == 0)
            continue;
        if (!price)
            return std::nullopt;
        sum += *price * double(count);
    }
    return rounded(sum);
}

std::optional<UsdAmount> costOfUsage(const WorkerUsage& usage, const std::optional<QString>& modelID,
                                     const UsagePricingTable& table)
{
    if (usage.costUSD)
        return rounded(*usage.costUSD);
    // A model id that is present but empty does not fall back to the usage's model.
    const std::optional<ModelPricing> pricing = lookupPricing(modelID ? modelID : usage.model, table);
    if (!pricing)
        return std::nullopt;
    return costFromPricing(usage, *pricing);
}

std::optional<UsdAmount> costOfRun(const UsageRunRecord& run, const UsagePricingTable& table)
{
    return costOfUsage(run.accrued, run.resolvedModelID(), table);
}

} // namespace quillmar::UsageCost
