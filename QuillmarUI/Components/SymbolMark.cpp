/*
 * Paints one tinted symbol and keeps the last rendered pixmap for reuse. The ink is a callable,
 * asked again at each paint, so a changed colour is noticed there and the pixmap rebuilt; where a
 * plain token is given, inkOf wraps it in such a callable. An ink must not be empty.
 */
#include "QuillmarUI/Components/SymbolMark.h"

#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

// Captures a copy, as the referenced token may be gone by the time a paint asks.
SymbolMark::Ink inkOf(const QMColorToken& colour)
{
    return [colour] { return colour; };
}

} // namespace

SymbolMark::SymbolMark(QString symbol, double side, Ink ink, double frameWidth, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_side(side), m_ink(std::move(ink)), m_frameWidth(frameWidth)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolMark::SymbolMark(QString symbol, double side, const QMColorToken& colour, double frameWidth, QWidget* parent)
    : SymbolMark(std::move(symbol), side, inkOf(colour), frameWidth, parent)
{
}

// The empty Column tag tells this overload from the fixed-box one. Only the width is fixed, so a
// layout may stretch the height.
SymbolMark::SymbolMark(Column, QString symbol, double side, Ink ink, int boxWidth, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_side(side), m_ink(std::move(ink)), m_frameWidth(boxWidth)
{
    setFixedWidth(boxWidth);
    setMinimumHeight(int(std::ceil(side)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolMark* SymbolMark::inColumn(QString symbol, double side, const QMColorToken& colour, int boxWidth, QWidget* parent)
{
    return new SymbolMark(Column{}, std::move(symbol), side, inkOf(colour), boxWidth, parent);
}

void SymbolMark::setSymbol(QString symbol, Ink ink)
{
    m_symbol = std::move(symbol);
    m_ink = std::move(ink);
    // The cache check compares colour and pixel ratio but not the symbol, so the old pixmap must
    // be dropped here.
    m_icon = QPixmap();
    update();
}

QSize SymbolMark::sizeHint() const
{
    // Rounded up to whole pixels: side 12.5 with no frame width gives 13 by 13, with frame width
    // 20 it gives 20 by 13.
    const int side = int(std::ceil(m_side));
    return {std::max(side, int(std::ceil(m_frameWidth))), side};
}

void SymbolMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor colour = m_ink().resolve();
    const qreal ratio = QMSymbols::pixelRatio(painter);
    if (m_icon.isNull() || m_iconColour != colour.rgba() || m_iconRatio != ratio) {
        m_icon = QMSymbols::pixmap(m_symbol, colour, m_side, ratio);
        m_iconColour = colour.rgba();
        m_iconRatio = ratio;
    }
    // Never above the box's top: a box cut to a whole pixel below the side draws from its top.
    painter.drawPixmap(QPointF((width() - m_side) / 2, std::max(0.0, (height() - m_side) / 2)), m_icon);
}

} // namespace quillmar::ui

#include "moc_SymbolMark.cpp"
