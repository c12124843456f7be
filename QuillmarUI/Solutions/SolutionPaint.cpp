/*
 * Draws the paper card and the tinted symbol plate, both on outlines from `QMCardPaint::shape`.
 * The card function keeps no state and restores the painter it borrows, while the plate is a
 * fixed-size widget that paints from its stored values.
 */
#include "QuillmarUI/Solutions/SolutionPaint.h"

#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace quillmar::ui {

namespace {
constexpr double kPlateOpacity = 0.14;
}

void paintSolutionCard(QPainter& painter, const QRectF& rect, double corner, const QColor& border, double width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QMColor::paper.resolve());
    painter.drawPath(QMCardPaint::shape(rect, corner));
    // A pen is centred on its path, so the path moves in by half the width. With width 2 and
    // corner 12 the inset is 1 and the corner 11, which keeps the stroke within `rect` and its
    // curve concentric with the paper's.
    const double inset = width / 2;
    painter.setPen(QPen(border, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(QMCardPaint::shape(rect.adjusted(inset, inset, -inset, -inset), corner - inset));
    painter.restore();
}

SymbolPlate::SymbolPlate(QString symbol, QColor tint, int side, double corner, double symbolSize, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_tint(std::move(tint)), m_side(side), m_corner(corner),
      m_symbolSize(symbolSize)
{
    setFixedSize(side, side);
}

void SymbolPlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor plate = m_tint;
    plate.setAlphaF(plate.alphaF() * kPlateOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    const QRectF area(rect());
    painter.drawPath(QMCardPaint::shape(area, m_corner));
    const qreal dpr = QMSymbols::pixelRatio(painter);
    // Centres the symbol: on a plate of 40 with a symbol of 18, its top left lies at 20 - 9 = 11
    // on both axes.
    painter.drawPixmap(area.center() - QPointF(m_symbolSize / 2, m_symbolSize / 2),
                       QMSymbols::pixmap(m_symbol, m_tint, m_symbolSize, dpr));
}

} // namespace quillmar::ui

#include "moc_SolutionPaint.cpp"
