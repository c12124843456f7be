/*
 * Paints the rail's buttons and the small pieces around them: hairline, symbol, badge and focus
 * ring. A button is described by one `Look`; the size methods measure it and `paintEvent` draws it
 * from the same fields, so a change to the layout in one has to be made in the other too. Colours
 * are held as functions and resolved on each paint, so new colours need a repaint, not a new
 * button.
 */
#include "QuillmarCompanion/Views/Shell/RailButton.h"

#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quillmar::shell {

namespace {

constexpr int kBadgeHorizontal = 4;
constexpr int kBadgeVertical = 1;
constexpr int kTrailingMinimumGap = 4;

QString badgeText() { return ui::QMTypography::displayText(ui::QMType::statusWord, QStringLiteral("BETA")); }

QFont badgeFont() { return ui::QMTypography::font(ui::QMType::statusWord); }

QSize badgeSize()
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(badgeText()) + 2 * kBadgeHorizontal, metrics.height() + 2 * kBadgeVertical};
}

// Scales the colour's own alpha instead of replacing it: alpha 0.5 at opacity 0.8 gives 0.4.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace

Hairline::Hairline(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ui::QMColor::hairline.resolve()); }

SymbolView::SymbolView(QString symbol, int size, int box, RailButton::Ink ink, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_ink(std::move(ink))
{
    setFixedSize(std::max(box, size), size);
    // Mouse events go to the parent, so a symbol placed inside a clickable widget does not swallow
    // its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, colour(), m_size, ui::QMSymbols::pixelRatio(painter));
    painter.drawPixmap(QPointF((width() - m_size) / 2.0, (height() - m_size) / 2.0), icon);
}

namespace inks {
// These wrap token objects in functions, so that `&inks::accent` can serve as an `Ink`.
ui::QMColorToken accent() { return ui::QMColor::accent; }
ui::QMColorToken ink() { return ui::QMColor::ink; }
ui::QMColorToken inkSecondary() { return ui::QMColor::inkSecondary; }
ui::QMColorToken surface() { return ui::QMColor::surface; }
ui::QMColorToken canvas() { return ui::QMColor::canvas; }
} // namespace inks

// A click, or the window becoming active again, does not count as keyboard focus.
bool isKeyboardFocus(const QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void paintFocusRing(QPainter& painter, const QRectF& rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(ui::QMColor::accent.resolve(), 0.8), 2));
    // A 2 px pen reaches 1 px to each side of its path, so the path is inset by 1 to keep the ring
    // inside `rect`.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

RailButton::RailButton(ui::QMEnvironment& environment, Look look, QString accessibleName,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look))
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setText(m_look.title.isEmpty() ? accessibleName : m_look.title);
    setSizePolicy(m_look.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_look.pressable) {
        m_pressable = new ui::QMPressable(this, environment);
        connect(this, &QAbstractButton::pressed, this, [this] { m_pressable->setPressed(true); });
        // `released` also comes when the pointer is dragged off a held button, so the pressed look
        // ends even without a click.
        connect(this, &QAbstractButton::released, this, [this] { m_pressable->setPressed(false); });
    }
    // The action may be empty, in which case a click does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

// `foreground` must not be empty: calling an empty `std::function` throws, and each paint calls
// this one. Only the colour changes, so a repaint is enough and the layout is left alone.
void RailButton::setForeground(Ink foreground)
{
    m_look.foreground = std::move(foreground);
    update();
}

void RailButton::setFill(std::optional<Fill> fill)
{
    m_look.fill = std::move(fill);
    update();
}

QColor RailButton::foregroundColour() const { return m_look.foreground().resolve(); }

std::optional<QColor> RailButton::fillColour() const
{
    if (!m_look.fill)
        return std::nullopt;
    return withOpacity(m_look.fill->colour().resolve(), m_look.fill->opacity);
}

QSize RailButton::contentSize() const
{
    int width = 0;
    int height = 0;
    // The gap goes only between parts: a box of 16 and a title 60 wide make 16 + 8 + 60 = 84, a
    // title alone 60.
    auto add = [&](QSize part) {
        width += (width > 0 ? kSpacing : 0) + part.width();
        height = std::max(height, part.height());
    };
    if (!m_look.symbol.isEmpty())
        add({std::max(m_look.symbolBox, m_look.symbolSize), m_look.symbolSize});
    if (!m_look.title.isEmpty()) {
        const QFontMetrics metrics(m_look.titleFont);
        add({metrics.horizontalAdvance(m_look.title), metrics.height()});
    }
    if (!m_look.trailing.isEmpty()) {
        const QFontMetrics metrics(m_look.trailingFont);
        width += kTrailingMinimumGap + metrics.horizontalAdvance(m_look.trailing);
        height = std::max(height, metrics.height());
    }
    if (m_look.betaBadge) {
        width += kTrailingMinimumGap + badgeSize().width();
        height = std::max(height, badgeSize().height());
    }
    return {width, height};
}

QSize RailButton::sizeHint() const
{
    const QSize content = contentSize();
    const QMargins& p = m_look.padding;
    return {content.width() + p.left() + p.right(), content.height() + p.top() + p.bottom()};
}

// A stretching button may shrink to its symbol, as its title can be elided: with the default
// padding and a 12 px symbol that is 8 + 8 + 12 = 28. One that does not stretch asks for its whole
// content as the minimum.
QSize RailButton::minimumSizeHint() const
{
    if (!m_look.fullWidth)
        return sizeHint();
    return {m_look.padding.left() + m_look.padding.right() + m_look.symbolSize, sizeHint().height()};
}

void RailButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Comes before the first drawing call, so that what it does to the painter holds for fill,
    // content and ring alike.
    if (m_pressable)
        m_pressable->apply(painter);
    const QRectF bounds = rect();
    if (const auto fill = fillColour()) {
        QPainterPath shape;
        // The half-pixel inset puts the 1 px outline on whole pixels inside the widget; on the
        // edge itself half of it would be clipped.
        shape.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        painter.fillPath(shape, *fill);
        if (m_look.fill->hairline) {
            painter.setPen(QPen(ui::QMColor::hairline.resolve(), 1));
            painter.drawPath(shape);
        }
    }
    const QRect inner = rect().marginsRemoved(m_look.padding);
    const QColor foreground = foregroundColour();
    int x = inner.left();
    // `QRect::right()` is the last pixel inside, so 1 is added to get the edge: left 8 and width
    // 184 give 191, hence 192.
    const int right = inner.right() + 1;
    if (!m_look.symbol.isEmpty()) {
        const int box = std::max(m_look.symbolBox, m_look.symbolSize);
        const QPixmap icon = ui::QMSymbols::pixmap(m_look.symbol, foreground, m_look.symbolSize,
                                                   ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF(x + (box - m_look.symbolSize) / 2.0,
                                   inner.top() + (inner.height() - m_look.symbolSize) / 2.0),
                           icon);
        // Moves on by the box, not by the symbol, so titles line up in rows that share a box width
        // but differ in symbol size.
        x += box + kSpacing;
    }
    // What the flexible space leaves on the right.
    int trailingWidth = 0;
    if (!m_look.trailing.isEmpty())
        trailingWidth = QFontMetrics(m_look.trailingFont).horizontalAdvance(m_look.trailing);
    else if (m_look.betaBadge)
        trailingWidth = badgeSize().width();
    if (!m_look.title.isEmpty()) {
        painter.setFont(m_look.titleFont);
        painter.setPen(foreground);
        // In that 184 px wide row a 16 px box puts the title at 8 + 16 + 8 = 32; with a trailing
        // text of 40 it has 192 - 32 - 44 = 116 px before it is elided. A narrow button can make
        // this negative, hence the clamp to 0 in the rectangle.
        const int available = right - x - (trailingWidth > 0 ? trailingWidth + kTrailingMinimumGap : 0);
        const QString shown = QFontMetrics(m_look.titleFont).elidedText(m_look.title, Qt::ElideRight, available);
        painter.drawText(QRect(x, inner.top(), std::max(available, 0), inner.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    if (!m_look.trailing.isEmpty()) {
        painter.setFont(m_look.trailingFont);
        painter.setPen(m_look.trailingInk().resolve());
        painter.drawText(QRect(right - trailingWidth, inner.top(), trailingWidth, inner.height()),
                         Qt::AlignRight | Qt::AlignVCenter, m_look.trailing);
    } else if (m_look.betaBadge) {
        // The capsule is centred vertically and ends at the right edge; a radius of half its
        // height makes the ends semicircles.
        const QSize size = badgeSize();
        const QRectF capsule(right - size.width(), inner.top() + (inner.height() - size.height()) / 2.0, size.width(),
                             size.height());
        QPainterPath shape;
        shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(shape, withOpacity(ui::QMColor::accent.resolve(), 0.15));
        painter.setFont(badgeFont());
        painter.setPen(ui::QMColor::accent.resolve());
        painter.drawText(capsule, Qt::AlignCenter, badgeText());
    }
    if (showsFocusRing())
        paintFocusRing(painter, bounds, kRadius);
}

void RailButton::focusInEvent(QFocusEvent* event)
{
    // The reason is known only here, so it is kept for later paints. No focus-out handler is
    // needed, as `showsFocusRing` also asks `hasFocus`.
    m_keyboardFocus = isKeyboardFocus(event);
    QAbstractButton::focusInEvent(event);
}

} // namespace quillmar::shell

#include "moc_RailButton.cpp"
