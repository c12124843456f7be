#pragma once
// One worker summed up in a card: a 3 px bar in the worker's tint, its avatar (card size, ring
// on, animated), its name with a status dot, its runtime (middle-cut) with the backend chip, a
// one-line status (the progress label, or the status word), and at the trailing edge the
// activity curve, the context meter and the cost of the day. Without an activity list the curve
// is synthetic: twelve values climbing to the progress (or 0.15) with a jitter drawn from the
// worker id, the same on every launch. One accessible element: "Zedaz, Working, Refactoring
// parser, cost $1.20 today".
//
// The card wears a creative card shell (corner 12, hairline stroke) with its artwork and accent:
// the plain dress (paper, corner 12) and the standard inks unless the palette is an aura one and
// the art can be shown; its texts take the shell's ink at every paint.

#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Surfaces/CreativeCard.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerRuntimeStats.h"

#include <QImage>

#include <optional>

namespace quillmar::ui {

class AvatarView;
class BackendChip;
class ElidedLabel;
class ContextMeter;
class QMEnvironment;
class Sparkline;

// Money as the worker components word it: "<$0.01" above 0 and below a cent, else "$%.2f" in the
// C locale; none for a NaN or infinite amount.
[[nodiscard]] std::optional<QString> dollarText(double amount);

class WorkerVitalCard final : public PaintedElement {
    Q_OBJECT
public:
    struct Progress {
        double percent = 0;
        std::optional<QString> label;
    };

    static constexpr double kCorner = 12;
    static constexpr double kBarWidth = 3;
    static constexpr double kPadding = 16;
    static constexpr double kMeterWidth = 66;

    WorkerVitalCard(QMEnvironment& environment, Worker worker, std::optional<Progress> progress = std::nullopt,
                    std::optional<WorkerRuntimeStats> stats = std::nullopt,
                    std::optional<QList<double>> activity = std::nullopt, std::optional<QImage> creativeArt = std::nullopt,
                    std::optional<QString> creativeAccentHex = std::nullopt, QWidget* parent = nullptr);

    [[nodiscard]] static QList<double> syntheticActivity(const QUuid& workerID, const std::optional<Progress>& progress);
    [[nodiscard]] static QString statusLine(WorkerStatus status, const std::optional<Progress>& progress);
    // What runs the worker: its runtime record, or for a terminal worker, whose record holds its
    // shown name, the terminal and the program typed into it ("Terminal (claude)").
    [[nodiscard]] static QString runtimeText(const Worker& worker);
    [[nodiscard]] static std::optional<QString> costText(const std::optional<WorkerRuntimeStats>& stats);
    [[nodiscard]] static std::optional<double> contextFraction(const std::optional<WorkerRuntimeStats>& stats);
    [[nodiscard]] static QString spokenLabel(const Worker& worker, const std::optional<Progress>& progress,
                                             const std::optional<WorkerRuntimeStats>& stats);

    [[nodiscard]] const QList<double>& activity() const { return m_activity; }
    [[nodiscard]] QMCreativeInk ink() const { return m_shell->ink(); }
    [[nodiscard]] CreativeCardShell* shell() const { return m_shell; }
    [[nodiscard]] AvatarView* avatar() const { return m_avatar; }
    [[nodiscard]] ContextMeter* meter() const { return m_meter; }
    [[nodiscard]] Sparkline* sparkline() const { return m_sparkline; }
    [[nodiscard]] ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] ElidedLabel* statusLabel() const { return m_status; }

    [[nodiscard]] QString accessibleLabel() const override { return spokenLabel(m_worker, m_progress, m_stats); }
    [[nodiscard]] const Worker& worker() const { return m_worker; }
    // The same worker in another state: the avatar's ring, the status dot and line, the curve's
    // colour and the spoken label follow, as on a card built for it; nothing else is rebuilt.
    void setStatus(WorkerStatus status);
    // Another worker on this card, shown as a card built for it with `progress` would be. Only
    // for a card built without runtime figures, an activity list or artwork of its own.
    void takeWorker(Worker worker, std::optional<Progress> progress);
    // The engine that runs this computer's Docker-family boxes, for the backend chip.
    void setLocalEngine(const QString& engine);
    [[nodiscard]] BackendChip* backendChip() const { return m_chip; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A card too narrow for the whole name and the figures gives the figures' room to the name.
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitFigures();

    QMEnvironment& m_environment;
    CreativeCardShell* m_shell;
    Worker m_worker;
    std::optional<Progress> m_progress;
    std::optional<WorkerRuntimeStats> m_stats;
    QList<double> m_activity;
    std::optional<QImage> m_art;
    std::optional<QString> m_accentHex;
    AvatarView* m_avatar;
    ContextMeter* m_meter;
    Sparkline* m_sparkline;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_status = nullptr;
    ElidedLabel* m_runtime = nullptr;
    QWidget* m_badge = nullptr;
    BackendChip* m_chip = nullptr;
    // The sparkline, the context meter and the cost, on the right.
    QList<QWidget*> m_figures;
};

} // namespace quillmar::ui
