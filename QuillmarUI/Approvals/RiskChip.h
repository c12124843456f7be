#pragma once
// The risk level of a pending action in words: a white shield and "Safe", "Caution" or
// "Critical" (small capitals after the first letter) on a capsule of the level's colour; only a
// critical chip has a white border, drawn inside its edge so the size is the same. One
// accessible element: "Caution risk". No state, no timer, no animation.

#include "QuillmarUI/Components/PaintedElement.h"
#include "models/Workers/RiskLevel.h"

namespace quillmar::ui {

class RiskChip final : public PaintedElement {
    Q_OBJECT
public:
    static constexpr double kHorizontalPadding = 8;
    static constexpr double kVerticalPadding = 4;
    static constexpr double kSpacing = 4;
    static constexpr double kBorderWidth = 1.5;
    static constexpr double kBorderOpacity = 0.9;

    explicit RiskChip(RiskLevel risk, QWidget* parent = nullptr);

    [[nodiscard]] static QString word(RiskLevel risk);
    [[nodiscard]] static bool hasBorder(RiskLevel risk) { return risk == RiskLevel::critical; }

    void setRisk(RiskLevel risk);
    [[nodiscard]] RiskLevel risk() const { return m_risk; }

    [[nodiscard]] QString accessibleLabel() const override { return word(m_risk) + QStringLiteral(" risk"); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RiskLevel m_risk;
};

} // namespace quillmar::ui
