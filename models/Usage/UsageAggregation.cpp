/*
 * Adds up usage runs into rollups, for a whole list or for each key. The functions named `by…`
 * differ only in the key they pick; `grouped` collects the runs of each key and passes every
 * collection to `rollup`. Unfinished runs are not filtered out on that path, so a caller that
 * wants ended runs only passes the list through `completedRuns` first.
 */
#include "models/Usage/UsageAggregation.h"

namespace quillmar::UsageAggregation {

namespace {

template <typename Key, typename KeyOf>
QHash<Key, UsageRollup> grouped(const QList<UsageRunRecord>& runs, const UsagePricingTable& table, KeyOf keyOf)
{
    QHash<Key, QList<UsageRunRecord>> groups;
    for (const UsageRunRecord& run : runs) {
        // A run without a key joins no group, so the groups together can hold fewer runs than
        // `rollup` over the whole list.
        if (const std::optional<Key> key = keyOf(run))
            groups[*key].append(run);
    }
    QHash<Key, UsageRollup> rollups;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        rollups.insert(group.key(), rollup(group.value(), table));
    return rollups;
}

} // namespace

QList<UsageRunRecord> completedRuns(const QList<UsageRunRecord>& runs)
{
    QList<UsageRunRecord> completed;
    for (const UsageRunRecord& run : runs) {
        if (run.endedAt)
            completed.append(run);
    }
    return completed;
}

UsageRollup rollup(const QList<UsageRunRecord>& runs, const UsagePricingTable& table)
{
    using usagecount::add;
    UsageRollup out;
    out.runCount = runs.size();
    for (const UsageRunRecord& run : runs) {
        out.inputTokens = add(out.inputTokens, run.accrued.inputTokens);
        out.outputTokens = add(out.outputTokens, run.accrued.outputTokens);
        out.cacheReadTokens = add(out.cacheReadTokens, run.accrued.cacheReadTokens);
        out.cacheCreationTokens = add(out.cacheCreationTokens, run.accrued.cacheCreationTokens);
        out.totalDurationSeconds += run.durationSeconds();
        // A run without a cost still counts in `runCount` and the tokens. With three runs, two of
        // them costing 1 and 2 USD, `runCount` is 3, `costedRunCount` is 2 and the total is 3 USD,
        // so comparing the two counts shows whether the total is partial.
        if (const std::optional<UsdAmount> cost = UsageCost::costOfRun(run, table)) {
            out.costedRunCount = add(out.costedRunCount, 1);
            out.totalCostUSD = out.totalCostUSD.value_or(UsdAmount{}) + *cost;
        }
    }
    return out;
}

QHash<QString, UsageRollup> bySolution(const QList<UsageRunRecord>& runs, const UsagePricingTable& table)
{
    return grouped<QString>(runs, table, [](const UsageRunRecord& run) { return run.attribution.solutionID; });
}

QHash<QString, UsageRollup> byJob(const QList<UsageRunRecord>& runs, const UsagePricingTable& table)
{
    return grouped<QString>(runs, table, [](const UsageRunRecord& run) { return run.attribution.jobID; });
}

QHash<QString, UsageRollup> byModel(const QList<UsageRunRecord>& runs, const UsagePricingTable& table)
{
    return grouped<QString>(runs, table, [](const UsageRunRecord& run) { return run.resolvedModelID(); });
}

QHash<WorkTaskID, UsageRollup> byTask(const QList<UsageRunRecord>& runs, const UsagePricingTable& table)
{
    return grouped<WorkTaskID>(runs, table, [](const UsageRunRecord& run) { return run.attribution.taskID; });
}

} // namespace quillmar::UsageAggregation
