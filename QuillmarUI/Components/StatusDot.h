#pragma once
// The dot that stands for a worker's state, or for any state given as a colour. A worker
// state takes its colour token and a form: a filled disc, a ring stroked inside the square
// (width max(d ÷ 6, 1)), or for `paused` the "circle.lefthalf.filled" symbol at size d. A
// plain colour is always a disc. It pulses (0.72 scale and 0.6 opacity, ease-in-out 1.1 s
// each way) only when asked, with Reduce Motion off, for a plain dot or a waiting or failed
// worker — and only while shown: a hide stops the pulse, a show starts it again.

#include "models/Workers/WorkerStatus.h"

#include <QColor>
#include <QSequentialAnimationGroup>
#include <QWidget>

#include <variant>

namespace quillmar::ui {

class QMEnvironment;

class StatusDot final : public QWidget {
    Q_OBJECT
public:
    using Kind = std::variant<WorkerStatus, QColor>;
    enum class Form { disc, ring, halfFilledSymbol };

    static constexpr double kPulseScale = 0.72;
    static constexpr double kPulseOpacity = 0.6;
    static constexpr double kPulseHalfSeconds = 1.1;

    StatusDot(QMEnvironment& environment, Kind kind, double diameter, bool pulses, QWidget* parent = nullptr);

    [[nodiscard]] static Form form(const Kind& kind);
    [[nodiscard]] static bool mayPulse(const Kind& kind);
    [[nodiscard]] static double ringWidth(double diameter);
    [[nodiscard]] static QColor colour(const Kind& kind);

    [[nodiscard]] const Kind& kind() const { return m_kind; }
    void setKind(Kind kind);
    [[nodiscard]] double diameter() const { return m_diameter; }
    // Whether the dot pulses now (asked, allowed, motion on).
    [[nodiscard]] bool shouldPulse() const;
    [[nodiscard]] bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }
    [[nodiscard]] QSequentialAnimationGroup* pulseAnimation() { return &m_pulse; }
    // The pulse's phase, 0 (full) to 1 (small and faint).
    [[nodiscard]] double phase() const { return m_phase; }

    // Draws the still dot of `kind` in the square `rect`.
    static void paintDot(QPainter& painter, const QRectF& rect, const Kind& kind);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();

    QMEnvironment& m_environment;
    Kind m_kind;
    double m_diameter;
    bool m_pulses;
    double m_phase = 0;
    QSequentialAnimationGroup m_pulse;
};

} // namespace quillmar::ui
