#pragma once
// A small progress bar: an optional one-line label, a 6 px capsule track (at least 40 wide)
// filling from the leading edge in the tint, and the percentage. Without a progress the track
// shows the tint at half strength and no percentage. Progress is clamped to 0…1 (infinities
// clamp, NaN counts as 0). A width change runs 0.3 s linear, at once under Reduce Motion.
// Accessible as one progress bar named after the label (or "Progress").

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QPainter;

namespace quillmar::ui {

class QMEnvironment;

class ProgressCapsule final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 6;
    static constexpr int kMinimumBarWidth = 40;
    static constexpr int kSpacing = 8;

    ProgressCapsule(QMEnvironment& environment, std::optional<double> progress, std::optional<QString> label,
                    QColor tint, QWidget* parent = nullptr);

    [[nodiscard]] static double clamped(double progress);
    [[nodiscard]] static std::optional<QString> percentText(std::optional<double> progress);
    [[nodiscard]] static QString accessibilityValueText(std::optional<double> progress);
    // A capsule (corners of half the shorter side) filled with `colour`; nothing for an empty rect.
    static void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour);
    // The fill's width in a bar of `width` × `height`.
    [[nodiscard]] static double fillWidth(double progress, double width, double height);

    void setProgress(std::optional<double> progress);
    [[nodiscard]] std::optional<double> progress() const { return m_progress; }
    [[nodiscard]] const std::optional<QString>& label() const { return m_label; }
    [[nodiscard]] QColor tint() const { return m_tint; }
    [[nodiscard]] QString accessibleLabel() const;
    // The bar's rectangle and the fill's current width, as painted.
    [[nodiscard]] QRectF barRect() const;
    [[nodiscard]] double currentFillWidth() const;
    [[nodiscard]] QVariantAnimation* widthAnimation() { return &m_animation; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Layout {
        QRectF label;
        QRectF bar;
        QRectF percent;
    };
    [[nodiscard]] Layout layoutFor(QSizeF size) const;

    QMEnvironment& m_environment;
    std::optional<double> m_progress;
    std::optional<QString> m_label;
    QColor m_tint;
    // The fill's share of the bar as drawn (moves during the animation).
    double m_shown = 0;
    QVariantAnimation m_animation;
};

} // namespace quillmar::ui
