#pragma once
// The totals of a set of usage runs: counts, tokens, time and the cost of the runs that could
// be priced, with the figures derived from them and the one-line summary the Solutions panel
// shows. Compared by value; no JSON form, never sent anywhere.

#include "models/Usage/UsdAmount.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

struct UsageRollup {
    qint64 runCount = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheCreationTokens = 0;
    double totalDurationSeconds = 0;
    qint64 costedRunCount = 0;
    // Absent exactly when no run was priced.
    std::optional<UsdAmount> totalCostUSD;

    [[nodiscard]] qint64 totalTokens() const;
    [[nodiscard]] qint64 unpricedRunCount() const;
    [[nodiscard]] bool isFullyPriced() const;
    [[nodiscard]] std::optional<UsdAmount> averageCostPerRun() const;
    [[nodiscard]] std::optional<qint64> averageTokensPerRun() const;
    [[nodiscard]] std::optional<double> averageDurationSeconds() const;
    // "Run 7 times · ~$0.31/run across 5 priced · 1.2M tokens", "Run once · 980 tokens · cost
    // unknown", "No runs recorded yet."
    [[nodiscard]] QString summary() const;

    friend bool operator==(const UsageRollup&, const UsageRollup&) = default;
};

// Keyed by solution id.
using UsageRollups = QMap<QString, UsageRollup>;

} // namespace quillmar
