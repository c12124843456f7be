#pragma once
// Cards: the opaque surfaces on the canvas. A card of level `paper` or `raisedPaper` fills a
// rounded shape (corner 12 unless given; circular corners stand in for continuous ones) with
// its level's colour under a grain of 0.06, strokes a hairline and a lit top edge inside its
// frame (inset 0.5), and takes clicks only inside the shape. A raised card in the dark
// appearance casts a shadow (black 0.35, blur 18, 8 down). A `row` card is its content alone.
// Colours are resolved at paint time; the card adds no padding: its size is its content's.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <optional>

namespace quillmar::ui {

class QMEnvironment;

enum class QMCardLevel { row, paper, raisedPaper };

namespace QMCardLevels {
[[nodiscard]] const QMColorToken& fill(QMCardLevel level);
[[nodiscard]] constexpr bool isRaised(QMCardLevel level) { return level == QMCardLevel::raisedPaper; }
} // namespace QMCardLevels

namespace QMChipStyle {
inline constexpr double fillOpacity = 0.14;
inline constexpr double lineWidth = 1.5;
// The tint with its opacity multiplied by `fillOpacity`.
[[nodiscard]] QColor fill(const QColor& tint);
} // namespace QMChipStyle

namespace QMCardPaint {
inline constexpr double kDefaultCorner = 12;
inline constexpr double kGrainOpacity = 0.06;
// The card shape in `rect`; a negative radius counts as 0, and it is capped at half the side.
[[nodiscard]] QPainterPath shape(const QRectF& rect, double corner);
// The lit edge: the shape inset by 0.5, stroked 1 wide with sheen fading to clear at half height.
void paintEdgeHighlight(QPainter& painter, const QRectF& rect, double corner);
// Fill with grain, hairline and lit edge; nothing for `row` or an empty rect.
void paintSurface(QPainter& painter, const QRectF& rect, QMCardLevel level, double corner,
                  const QMEnvironment& environment);
} // namespace QMCardPaint

// The raised card's shadow: widens the card's bounds and draws a shadow of its shape, blurred
// once per size, under it; in the light appearance it draws the card alone.
class QMRaisedShadow final : public QGraphicsEffect {
    Q_OBJECT
public:
    static constexpr double kBlur = 18;
    static constexpr double kOffsetY = 8;
    static constexpr double kOpacity = 0.35;

    explicit QMRaisedShadow(double corner, QObject* parent = nullptr);
    [[nodiscard]] QRectF boundingRectFor(const QRectF& rect) const override;
    [[nodiscard]] int blurCount() const { return m_blurs; }

protected:
    void draw(QPainter* painter) override;

private:
    double m_corner;
    QImage m_shadow;
    QSize m_shadowFor;
    qreal m_shadowDpr = 0;
    int m_blurs = 0;
};

class QMCard : public QWidget {
    Q_OBJECT
public:
    QMCard(QMEnvironment& environment, QMCardLevel level, std::optional<double> corner = std::nullopt,
           QWidget* parent = nullptr);

    // Puts `content` in the card (the card takes it); its size is the card's.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] QMCardLevel level() const { return m_level; }
    [[nodiscard]] double corner() const { return m_corner; }
    // Whether a click at `point` lands on the card.
    [[nodiscard]] bool hitTest(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    [[nodiscard]] QMEnvironment& environment() const { return m_environment; }

private:
    QMEnvironment& m_environment;
    QMCardLevel m_level;
    double m_corner;
    QWidget* m_content = nullptr;
};

} // namespace quillmar::ui
