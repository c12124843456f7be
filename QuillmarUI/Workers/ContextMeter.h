#pragma once
// How full a worker's context window is: a 4 px capsule bar (at least 28 wide) whose fill grows
// with the share and turns caution from 0.75 and negative from 0.9, optionally followed by the
// percentage ("—" without a share). The share is clamped to 0…1; a NaN one counts as absent.
// A change of the fill runs 0.3 s linear, at once under Reduce Motion or while hidden.
// Spoken as "Context window" with the value "Context 75 percent" or "Context usage unknown".

#include "QuillmarUI/Components/PaintedElement.h"

#include <QVariantAnimation>

#include <optional>

namespace quillmar::ui {

class NumericRoll;
class QMColorToken;
class QMEnvironment;

class ContextMeter final : public PaintedElement {
    Q_OBJECT
public:
    static constexpr double kBarHeight = 4;
    static constexpr double kMinimumBarWidth = 28;
    static constexpr double kSpacing = 4;

    ContextMeter(QMEnvironment& environment, std::optional<double> fraction, bool showsLabel,
                 QWidget* parent = nullptr);

    // The share as drawn: clamped to 0…1; none when absent or NaN.
    [[nodiscard]] static std::optional<double> clamped(std::optional<double> fraction);
    [[nodiscard]] static const QMColorToken& fillColour(double clampedFraction);
    [[nodiscard]] static QString labelText(std::optional<double> fraction);
    [[nodiscard]] static QString valueText(std::optional<double> fraction);

    void setFraction(std::optional<double> fraction);
    [[nodiscard]] std::optional<double> fraction() const { return m_fraction; }
    [[nodiscard]] QRectF barRect() const;
    [[nodiscard]] double currentFillWidth() const;
    [[nodiscard]] QVariantAnimation* fillAnimation() { return &m_animation; }
    [[nodiscard]] NumericRoll* labelRoll() const { return m_roll; }

    [[nodiscard]] QString accessibleLabel() const override { return QStringLiteral("Context window"); }
    [[nodiscard]] QString accessibleValue() const override { return valueText(m_fraction); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] double labelWidth() const;
    QMEnvironment& m_environment;
    std::optional<double> m_fraction;
    bool m_showsLabel;
    double m_shown = 0;
    QVariantAnimation m_animation;
    NumericRoll* m_roll;
};

} // namespace quillmar::ui
