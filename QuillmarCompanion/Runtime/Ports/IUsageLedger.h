#pragma once
// The usage ledger's rollups per solution, priced with the catalog's model prices.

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

class IUsageLedger {
public:
    virtual ~IUsageLedger() = default;
    // Keyed by solution id; none while the runtime has no ledger.
    [[nodiscard]] virtual QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() = 0;
};

} // namespace quillmar::runtime
