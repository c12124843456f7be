/*
 * Paints labels, rules and symbol buttons from colour tokens resolved at paint time, so setters
 * just store a value and ask for a repaint. A label copies its resolved colour into its palette,
 * then either lets QLabel paint or draws its text through a shared paint cache. A symbol button
 * asks for its pixmap in the current colour at each paint and passes presses to an optional press
 * helper.
 */
#include "QuillmarUI/Panels/TokenWidgets.h"

#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QPainter>
#include <QStyle>

#include <cmath>

namespace quillmar::ui {

TokenLabel::TokenLabel(const QString& text, const QFont& font, const QMColorToken& colour, QWidget* parent,
                       double opacity)
    : QLabel(text, parent), m_colour(colour), m_opacity(opacity)
{
    setFont(font);
    // Keeps markup in the text literal, and is one of the conditions for the cached path in
    // `drawsAsItemText`.
    setTextFormat(Qt::PlainText);
}

// Leaving out the opacity resets it to the header's default of 1, even if the label was built
// fainter.
void TokenLabel::setColour(const QMColorToken& colour, double opacity)
{
    m_colour = colour;
    m_opacity = opacity;
    update();
}

QColor TokenLabel::resolvedColour() const
{
    QColor colour = m_colour.resolve();
    // Multiplies rather than replaces the token's own alpha: 0.5 at an opacity of 0.8 gives 0.4.
    colour.setAlphaF(float(colour.alphaF() * m_opacity));
    return colour;
}

// Decides whether `paintEvent` may bypass QLabel. If a label gains a feature that QLabel draws
// differently, it has to be excluded here or the cached drawing will not match.
bool TokenLabel::drawsAsItemText() const
{
    // QLabel draws such a label as one item text in its contents rectangle: no pixmap or movie,
    // no document (plain text, nothing selectable), no frame and so no indent, no mnemonic.
    return pixmap().isNull() && !movie() && textFormat() == Qt::PlainText && frameWidth() == 0 && indent() < 0
                 && !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable))
                 && (!buddy() || !text().contains(u'&'));
}

void TokenLabel::paintEvent(QPaintEvent* event)
{
    const QColor colour = resolvedColour();
    // Written only on a difference, because `setPalette` schedules another paint; an unconditional
    // write would keep the label repainting.
    if (palette().color(QPalette::WindowText) != colour) {
        QPalette own = palette();
        own.setColor(QPalette::WindowText, colour);
        own.setColor(QPalette::Text, colour);
        setPalette(own);
    }
    // The palette is already up to date here, so QLabel's own painting uses the resolved colour
    // too.
    if (text().isEmpty() || !drawsAsItemText()) {
        QLabel::paintEvent(event);
        return;
    }
    // Shaping the text is most of a paint: the label is painted once per text, font, colour,
    // alignment and box, and copied after, exactly as QLabel draws it.
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Taken from the text, not the widget, so right-to-left text in a left-to-right window still
    // aligns and shapes from its own side.
    const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    // QLabel keeps its word wrap among its alignment flags; `alignment()` leaves it out.
    const int flags = QStyle::visualAlignment(direction, alignment()).toInt() | (wordWrap() ? Qt::TextWordWrap : 0)
                      | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    // Whatever changes the pixels has to be part of the key, or a label would be shown with a
    // stale picture. The colour is read back from the palette, so it must follow the palette
    // update above.
    const QByteArray key = QByteArrayLiteral("tokenlabel|") + text().toUtf8() + '|' + QMPaintCache::fontKey(font())
                           + '|' + QMPaintCache::colourKey(palette().color(foregroundRole())) + '|'
                           + QByteArray::number(isEnabled()) + '|' + QByteArray::number(flags) + '|'
                           + QByteArray::number(box.x()) + ',' + QByteArray::number(box.y()) + ','
                           + QByteArray::number(box.width()) + ',' + QByteArray::number(box.height()) + '|'
                           + QByteArray::number(quintptr(style()), 16);
    QPainter painter(this);
    QMPaintCache::draw(painter, rect(), key, [&](QPainter& offscreen) {
        // The offscreen painter does not take the widget's font by itself, as one opened on the
        // widget would.
        offscreen.setFont(font());
        offscreen.setLayoutDirection(layoutDirection());
        style()->drawItemText(&offscreen, box, flags, palette(), isEnabled(), text(), foregroundRole());
    });
}

HairlineRule::HairlineRule(Qt::Orientation orientation, QWidget* parent) : QWidget(parent)
{
    if (orientation == Qt::Horizontal) {
        // Pins the thickness; the policy lets the other direction grow with the layout.
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void HairlineRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QMColor::hairline.resolve());
}

SymbolButton::SymbolButton(QString symbol, double symbolSize, const QMColorToken& colour, int padding,
                           QWidget* parent, QMEnvironment* pressEnvironment)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_symbolSize(symbolSize), m_colour(colour),
      m_padding(padding)
{
    // Tab reaches it; a click does not move the focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without an environment `m_pressable` stays null and no press signals are connected, so the
    // lambdas can use it unchecked; `paintEvent` has to check.
    if (pressEnvironment) {
        m_pressable = new QMPressable(this, *pressEnvironment);
        connect(this, &QAbstractButton::pressed, this, [this] { m_pressable->setPressed(true); });
        connect(this, &QAbstractButton::released, this, [this] { m_pressable->setPressed(false); });
    }
}

void SymbolButton::setSymbolColour(const QMColorToken& colour)
{
    m_colour = colour;
    update();
}

void SymbolButton::setSymbol(const QString& symbol)
{
    // No new layout is requested, since the size hint depends on the symbol's size and padding,
    // not on which symbol it is.
    m_symbol = symbol;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // Rounded up so a fractional symbol keeps its full padding: 11.5 with a padding of 4 gives 12
    // + 8 = 20.
    const int side = int(std::ceil(m_symbolSize)) + 2 * m_padding;
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_pressable)
        m_pressable->apply(painter);
    const QPixmap icon =
        QMSymbols::pixmap(m_symbol, m_colour.resolve(), m_symbolSize, QMSymbols::pixelRatio(painter));
    const QRectF area(rect());
    // Centres the symbol even if the button is given another size: 12 in a square of 20 starts at
    // 4.
    painter.drawPixmap(QPointF(area.center().x() - m_symbolSize / 2, area.center().y() - m_symbolSize / 2), icon);
    if (hasFocus()) {
        painter.setPen(QPen(QMColor::accent.resolve(), 1.5));
        // Inset by 1 so the 1.5 wide stroke stays inside the widget and is not clipped.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 4, 4);
    }
}

} // namespace quillmar::ui

#include "moc_TokenWidgets.cpp"
