#pragma once
// The application's emblem in one tint: two open rings with their gaps at the top, a stem
// coming down through both gaps, and a dot at the centre, in a centred square of the smaller
// side S. Static, it is complete from its first paint and owns no animation at all (the tray,
// the rail and the menu-bar window show it so at 16–18 px). Animated, its first show draws the
// stem and rings, pops the dot in and sends one faint ripple out from the dot; under Reduce
// Motion it fades in complete instead. The timeline is an animation group, the ripple's wait a
// single-shot timer, both the widget's children; a hide finishes them at their end state and
// a later show does not replay.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QParallelAnimationGroup;
class QTimer;
class QVariantAnimation;

namespace quillmar::ui {

class QMEnvironment;

class QMLogoMark final : public QWidget {
    Q_OBJECT
public:
    struct Geometry {
        QRectF square;
        double side = 0;
        double lineWidth = 0;
        double dotRadius = 0;
        double outerRadius = 0;
        double outerHalfGapDegrees = 15;
        double innerRadius = 0;
        double innerHalfGapDegrees = 22;
        // Absolute in the square, before the round caps.
        double stemTop = 0;
        double stemBottom = 0;
    };

    struct State {
        double stemTrim = 1;
        double innerTrim = 1;
        double outerTrim = 1;
        double dotScale = 1;
        double dotOpacity = 1;
        double pulse = 1;
        bool pulseActive = false;
        double crossfade = 1;
        bool didRun = false;
    };

    static constexpr double kGrainOpacity = 0.06;

    QMLogoMark(QMEnvironment& environment, bool animated, QColor tint, bool grain, QWidget* parent = nullptr);

    // The mark's geometry in an area of `size`: a square of the smaller side, centred.
    [[nodiscard]] static Geometry geometry(QSizeF size);
    // The ripple's opacity in `state`.
    [[nodiscard]] static double rippleOpacity(const State& state);

    [[nodiscard]] const State& state() const { return m_state; }
    [[nodiscard]] bool isAnimated() const { return m_animated; }
    [[nodiscard]] QParallelAnimationGroup* timeline() const { return m_timeline; }
    [[nodiscard]] QTimer* rippleTimer() const { return m_rippleTimer; }
    [[nodiscard]] QVariantAnimation* rippleAnimation() const { return m_ripple; }
    [[nodiscard]] QVariantAnimation* crossfadeAnimation() const { return m_crossfade; }

    [[nodiscard]] QSize sizeHint() const override { return {64, 64}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return width; }

    // Draws the mark of `state` in `size` (no grain, no composition opacity).
    static void paintMark(QPainter& painter, QSizeF size, const State& state, const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void start();
    void startRipple();
    void finishAll();
    QVariantAnimation* animate(double* field, double from, double seconds, const QEasingCurve& curve);

    QMEnvironment& m_environment;
    bool m_animated;
    QColor m_tint;
    bool m_grain;
    State m_state;
    QParallelAnimationGroup* m_timeline = nullptr;
    QTimer* m_rippleTimer = nullptr;
    QVariantAnimation* m_ripple = nullptr;
    QVariantAnimation* m_crossfade = nullptr;
};

} // namespace quillmar::ui
