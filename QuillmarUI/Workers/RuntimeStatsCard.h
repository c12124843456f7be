#pragma once
// What a worker's runtime reports about its usage, shown only as far as the runtime can report
// it (its `usage`, `context` and `sessionLimits` capabilities): as a titled card ("USAGE", the
// model, then the usage, context and session blocks with dividers between them) or as one
// inline row of small figures (cost and context share). A worker that can report none of them
// shows nothing; one that can but has not yet reported shows placeholders ("—" unless given).
// Tokens read "999", "1K", "12.3M"; money "<$0.01" or "$%.2f"; shares tint positive, caution
// from 0.75 and negative from 0.9. The reset time is read once on the injected clock.

#include "QuillmarUI/Components/PaintedElement.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerRuntimeStats.h"

#include <optional>

namespace quillmar::ui {

class QMColorToken;
class QMEnvironment;

class RuntimeStatsCard final : public PaintedElement {
    Q_OBJECT
public:
    enum class Style { card, inlineRow };
    struct InlineItem {
        QString symbol;
        QString text;
        const QMColorToken* tint = nullptr;
    };

    RuntimeStatsCard(QMEnvironment& environment, Worker worker, std::optional<WorkerRuntimeStats> stats, Style style,
                     QString emptyValue = QStringLiteral("—"), QWidget* parent = nullptr);

    [[nodiscard]] static bool applies(const Worker& worker);
    [[nodiscard]] static bool hasReportedData(const Worker& worker, const std::optional<WorkerRuntimeStats>& stats);
    [[nodiscard]] static QString costText(const std::optional<WorkerRuntimeStats>& stats, const QString& emptyValue);
    [[nodiscard]] static qint64 tokenCount(const std::optional<WorkerRuntimeStats>& stats);
    // A count in a few characters: "1.0M" from a million, "12K" from the thousands, else its digits.
    [[nodiscard]] static QString compactCount(qint64 count);
    [[nodiscard]] static std::optional<double> contextFraction(const std::optional<WorkerRuntimeStats>& stats);
    [[nodiscard]] static const QMColorToken& shareTint(double share);
    [[nodiscard]] static std::optional<Date> resetTime(const std::optional<WorkerRuntimeStats>& stats, Date now);
    [[nodiscard]] static QList<InlineItem> inlineItems(const Worker& worker,
                                                      const std::optional<WorkerRuntimeStats>& stats);

    // The blocks of the card style, in order: "usage", "divider", "context", "session", or
    // "empty" for "No usage reported yet"; none when nothing is shown.
    [[nodiscard]] const QStringList& blocks() const { return m_blocks; }
    // The session block's value text or capsule label, as shown.
    [[nodiscard]] const QString& sessionText() const { return m_sessionText; }
    [[nodiscard]] bool showsNothing() const { return m_nothing; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildCard(QMEnvironment& environment);
    void buildInline();
    QMEnvironment& m_environment;
    Worker m_worker;
    std::optional<WorkerRuntimeStats> m_stats;
    Style m_style;
    QString m_emptyValue;
    QStringList m_blocks;
    QString m_sessionText;
    bool m_nothing = false;
    QWidget* m_panel = nullptr;
};

} // namespace quillmar::ui
