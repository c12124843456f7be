/*
 * Paints a button from a Look and sizes it from the same data. The size hint and the painting walk
 * the parts in one order (dot, symbol, title, trailing control) with the same spacing, so a change
 * to one has to be made in the other. The trailing control is a real child widget: the painting
 * only keeps its width free, and it is placed again on resize and when it is set or shown. A
 * change of content or visibility asks the layout for a new size.
 */
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace quillmar::terminalviews {

namespace {

// Focus from a click or from code gives false, so it shows no ring.
bool isKeyboardFocus(const QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

TerminalStripButton::TerminalStripButton(ui::QMEnvironment& environment, Look look, QString accessibleName,
                                         QWidget* parent)
    : QAbstractButton(parent), m_pressable(new ui::QMPressable(this, environment))
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    // Comes after the accessible name is set, since an empty title falls back to that name as the
    // button's text.
    setLook(std::move(look));
    connect(this, &QAbstractButton::pressed, this, [this] { m_pressable->setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { m_pressable->setPressed(false); });
}

void TerminalStripButton::setLook(Look look)
{
    // Flattened before it is stored, so measuring and painting work on the same string.
    look.title = ui::oneLineForLayout(look.title);
    m_look = std::move(look);
    setText(m_look.title.isEmpty() ? accessibleName() : m_look.title);
    setSizePolicy(m_look.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

// The button becomes the control's parent and so owns it. Changing the parent hides a widget,
// hence the explicit show().
void TerminalStripButton::setTrailing(QWidget* control)
{
    m_trailing = control;
    control->setParent(this);
    m_trailingShown = true;
    control->show();
    updateGeometry();
    placeTrailing();
}

void TerminalStripButton::setTrailingShown(bool shown)
{
    if (m_trailing.isNull() || shown == m_trailingShown)
        return;
    m_trailingShown = shown;
    m_trailing->setVisible(shown);
    updateGeometry();
    placeTrailing();
}

int TerminalStripButton::trailingWidth() const
{
    // A control 12 wide takes 2 + 12 = 14; a hidden or deleted one takes nothing, not even the
    // spacing.
    return m_trailingShown && m_trailing ? kSpacing + m_trailing->sizeHint().width() : 0;
}

std::optional<QColor> TerminalStripButton::fillColour() const
{
    if (!m_look.fill)
        return std::nullopt;
    return m_look.fill().resolve();
}

// With a 6 wide dot, a title measuring 40.2 and the default padding, the width is 6 + 2 + (41 + 1)
// + 16 = 66; a trailing control 12 wide makes it 80.
QSize TerminalStripButton::sizeHint() const
{
    int width = 0;
    int height = 0;
    const auto add = [&](int partWidth, int partHeight) {
        // Spacing goes only before a part that follows another one.
        width += (width > 0 ? kSpacing : 0) + partWidth;
        height = std::max(height, partHeight);
    };
    if (m_look.dot)
        add(kDot, kDot);
    if (!m_look.symbol.isEmpty())
        add(std::max(m_look.symbolBox, m_look.symbolSize), m_look.symbolSize);
    if (!m_look.title.isEmpty()) {
        // Rounded up, so the title fits whole at the size it asks for.
        const QFontMetricsF metrics(m_look.titleFont);
        add(int(std::ceil(metrics.horizontalAdvance(m_look.title))) + 1, int(std::ceil(metrics.height())));
    }
    width += trailingWidth();
    if (m_trailingShown && m_trailing)
        height = std::max(height, m_trailing->sizeHint().height());
    const QMargins& p = m_look.padding;
    return {width + p.left() + p.right(), height + p.top() + p.bottom()};
}

QSize TerminalStripButton::minimumSizeHint() const
{
    // A full-width button may shrink to its horizontal padding, with the title elided to fit;
    // others never go below their content.
    if (!m_look.fullWidth)
        return sizeHint();
    return {m_look.padding.left() + m_look.padding.right(), sizeHint().height()};
}

void TerminalStripButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_pressable->apply(painter);
    const QRectF bounds = rect();
    if (const std::optional<QColor> fill = fillColour()) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, m_look.radius, m_look.radius);
        painter.fillPath(shape, *fill);
    }
    const QRect inner = rect().marginsRemoved(m_look.padding);
    int x = inner.left();
    // QRect::right() is the last column inside, so 1 is added to get the edge past it. At 80 wide
    // with padding 8 and 14 for the trailing control this gives 71 + 1 - 14 = 58; a title after a
    // dot starts at 16 and has 42 left, just what sizeHint() asked for.
    const int right = inner.right() + 1 - trailingWidth();
    if (m_look.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.dot().resolve());
        painter.drawEllipse(QRectF(x, inner.top() + (inner.height() - kDot) / 2.0, kDot, kDot));
        x += kDot + kSpacing;
    }
    if (!m_look.symbol.isEmpty()) {
        const int box = std::max(m_look.symbolBox, m_look.symbolSize);
        const QColor colour = m_look.symbolInk ? m_look.symbolInk().resolve() : ui::QMColor::inkTertiary().resolve();
        const QPixmap icon =
            ui::QMSymbols::pixmap(m_look.symbol, colour, m_look.symbolSize, ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF(x + (box - m_look.symbolSize) / 2.0,
                                   inner.top() + (inner.height() - m_look.symbolSize) / 2.0),
                           icon);
        x += box + kSpacing;
    }
    if (!m_look.title.isEmpty()) {
        painter.setFont(m_look.titleFont);
        painter.setPen(m_look.titleInk ? m_look.titleInk().resolve() : ui::QMColor::ink.resolve());
        // A button narrower than its parts would give a negative width, so it is clamped to 0.
        const int available = std::max(right - x, 0);
        const QString shown = QFontMetricsF(m_look.titleFont).elidedText(m_look.title, Qt::ElideRight, available);
        painter.drawText(QRect(x, inner.top(), available, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setBrush(Qt::NoBrush);
        QColor ring = ui::QMColor::accent.resolve();
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 2));
        // Inset by 1, half the pen's width, so that the ring is not cut off at the widget's edge.
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), m_look.radius, m_look.radius);
    }
}

void TerminalStripButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placeTrailing();
}

// The control ends where the right padding starts and is centred in the full height, whatever the
// top and bottom padding are.
void TerminalStripButton::placeTrailing()
{
    if (!m_trailingShown || m_trailing.isNull())
        return;
    const QSize size = m_trailing->sizeHint();
    m_trailing->setGeometry(width() - m_look.padding.right() - size.width(), (height() - size.height()) / 2,
                            size.width(), size.height());
}

void TerminalStripButton::focusInEvent(QFocusEvent* event)
{
    // The flag is kept when focus leaves, which is why paintEvent() also asks hasFocus().
    m_keyboardFocus = isKeyboardFocus(event);
    QAbstractButton::focusInEvent(event);
}

} // namespace quillmar::terminalviews

#include "moc_TerminalStripButton.cpp"
