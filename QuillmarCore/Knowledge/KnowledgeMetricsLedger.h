#pragma once
// A solution's knowledge counters ("searches", "answered", "cited"): a worker's receipt
// ("knowledge-metrics.json" at the top of its outbox) added into the knowledge root's ledger
// ("metrics.json"). Pure file operations that never fail: what cannot be read counts as 0.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::knowledge {

class KnowledgeMetricsLedger {
public:
    static constexpr QStringView fileName = u"knowledge-metrics.json";
    // The largest receipt or ledger read; a larger one counts as zeros.
    static constexpr qint64 kLargestBytes = 1024 * 1024;

    // Never negative: a negative count is held as 0. Sums stop at the largest 64-bit value.
    struct Counts {
        qint64 searches = 0;
        qint64 answered = 0;
        qint64 cited = 0;
        Counts() = default;
        Counts(qint64 searches, qint64 answered, qint64 cited);
        [[nodiscard]] Counts adding(const Counts& other) const;
        [[nodiscard]] bool isZero() const { return searches == 0 && answered == 0 && cited == 0; }
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // The file's counts; zeros when it is missing, unreadable, not a JSON object or a link.
    [[nodiscard]] static Counts read(const QString& path);
    // The receipt added into the ledger, written whole in place of the old one; the totals, or
    // none when there is no receipt or it counts nothing. A failed write still gives the totals.
    [[nodiscard]] static std::optional<Counts> aggregate(const QString& receipt, const QString& ledger);
    // The file text: pretty-printed, keys in sorted order.
    [[nodiscard]] static QByteArray serialized(const Counts& counts);
};

} // namespace quillmar::knowledge
