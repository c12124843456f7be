/*
 * Derives averages and the summary line from the stored totals each time they are asked for. Token
 * and duration averages divide by all runs, the cost average only by the runs that were priced, so
 * the figures can rest on different sets. Each average checks its divisor first and is absent
 * without runs to divide by.
 */
#include "models/Usage/UsageRollup.h"

#include "models/Usage/UsageFormat.h"
#include "models/Usage/UsageRunRecord.h"

namespace quillmar {

qint64 UsageRollup::totalTokens() const
{
    using usagecount::add;
    return add(add(add(inputTokens, outputTokens), cacheReadTokens), cacheCreationTokens);
}

qint64 UsageRollup::unpricedRunCount() const
{
    // Held at 0 should the priced count ever exceed the run count.
    return std::max<qint64>(0, usagecount::subtract(runCount, costedRunCount));
}

bool UsageRollup::isFullyPriced() const
{
    // An empty rollup does not count as fully priced, although its two counts are equal.
    return runCount > 0 && runCount == costedRunCount;
}

std::optional<UsdAmount> UsageRollup::averageCostPerRun() const
{
    if (costedRunCount <= 0 || !totalCostUSD)
        return std::nullopt;
    return totalCostUSD->dividedBy(costedRunCount);
}

std::optional<qint64> UsageRollup::averageTokensPerRun() const
{
    if (runCount <= 0)
        return std::nullopt;
    // Whole-number division drops the fraction: 1000 tokens over 3 runs give 333.
    return totalTokens() / runCount;
}

std::optional<double> UsageRollup::averageDurationSeconds() const
{
    if (runCount <= 0)
        return std::nullopt;
    return totalDurationSeconds / double(runCount);
}

QString UsageRollup::summary() const
{
    if (runCount < 1)
        return QStringLiteral("No runs recorded yet.");
    static const QString kSeparator = QStringLiteral(" \u00B7 ");
    const QString runs = runCount == 1 ? QStringLiteral("Run once") : u"Run " + QString::number(runCount) + u" times";
    const QString tokens = UsageFormat::tokens(totalTokens()) + u" tokens";
    const std::optional<UsdAmount> perRun = averageCostPerRun();
    // The average can be absent even with priced runs counted, so both are tested before it is
    // dereferenced.
    if (costedRunCount < 1 || !perRun)
        return runs + kSeparator + tokens + kSeparator + u"cost unknown";
    const QString cost = u"~" + UsageFormat::dollars(*perRun) + u"/run";
    if (runCount == costedRunCount)
        return runs + kSeparator + cost + kSeparator + tokens;
    return runs + kSeparator + cost + u" across " + QString::number(costedRunCount) + u" priced" + kSeparator + tokens;
}

} // namespace quillmar
