/*
 * Paints a whole card as one button: glass tile, symbol, a one-line title and a wrapping caption.
 * Entering or leaving starts an animation whose values land in `m_lift`, which shifts the next
 * paint upwards; presses go to the press helper, and a click runs the action. Size calculation and
 * painting add up the same paddings, gaps and font heights separately, so a change to the stacking
 * has to be made in both.
 */
#include "QuillmarUI/Panels/VerbCard.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

constexpr int kTitleGap = 2;
constexpr int kStackGap = 16;
constexpr int kVerbCardWidth = 240;

} // namespace

VerbCard::VerbCard(QMEnvironment& environment, QString symbol, QString title, QString caption,
                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_environment(environment), m_symbol(std::move(symbol)), m_title(std::move(title)),
      m_caption(std::move(caption)), m_pressable(new QMPressable(this, environment)), m_liftAnimation(this)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(m_title + QStringLiteral(", ") + m_caption);
    // Painting draws `m_title` itself; this text is for the base class.
    setText(m_title);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask for `heightForWidth` only when the policy says so; without it a narrow card
    // would not grow for its wrapped caption.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { m_pressable->setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { m_pressable->setPressed(false); });
    connect(&m_liftAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_lift = value.toDouble();
        update();
    });
    // The glass reads this setting while painting, so a change has to trigger a repaint.
    connect(&environment, &QMEnvironment::reduceTransparencyChanged, this, qOverload<>(&QWidget::update));
}

void VerbCard::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // With reduced motion the target is 0 in both directions, so the card stays down.
    const double target = hovering && !m_environment.reduceMotion() ? kLift : 0.0;
    // Stopped before the comparison below, or an animation still running the other way could carry
    // the lift past a target it happens to be at.
    m_liftAnimation.stop();
    const QMAnimation motion = QMMotion::quick(m_environment.reduceMotion());
    const int duration = m_environment.milliseconds(motion);
    if (target == m_lift)
        return;
    // Nothing to animate, or nobody to see it: the lift jumps to its target.
    if (duration <= 0 || !isVisible()) {
        m_lift = target;
        update();
        return;
    }
    m_liftAnimation.setEasingCurve(motion.easing);
    m_liftAnimation.setDuration(duration);
    // Starts from the current lift, so leaving halfway up sinks from there instead of jumping to
    // the top first.
    m_liftAnimation.setStartValue(m_lift);
    m_liftAnimation.setEndValue(target);
    m_liftAnimation.start();
}

int VerbCard::captionHeight(int textWidth) const
{
    const QFontMetricsF metrics(QMTypography::font(QMType::metadata));
    // The width is kept at 1 or more, as a card narrower than its padding would give a negative
    // one. The large height leaves room for as many lines as the caption needs.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1, textWidth), 100000),
                                               Qt::TextWordWrap | Qt::AlignLeft, m_caption);
    return int(std::ceil(bounds.height()));
}

int VerbCard::heightForWidth(int width) const
{
    const int textWidth = width - 2 * kPadding;
    const QFontMetricsF title(QMTypography::font(QMType::sectionHeader));
    // The title counts as a single line because painting elides it; the caption alone makes the
    // height depend on the width.
    const int stack = kSymbolFrame + kStackGap + int(std::ceil(title.height())) + kTitleGap + captionHeight(textWidth);
    return std::max(kMinimumStackHeight, stack) + 2 * kPadding;
}

QSize VerbCard::sizeHint() const
{
    return {kVerbCardWidth, heightForWidth(kVerbCardWidth)};
}

QSize VerbCard::minimumSizeHint() const
{
    // Leaves the caption out, so a layout may squeeze the card; the height for the actual width
    // comes from `heightForWidth`.
    return {2 * kPadding + 40, kMinimumStackHeight + 2 * kPadding};
}

void VerbCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Comes before any drawing so that tile, content and focus ring rise together. The widget's
    // geometry does not move.
    painter.translate(0, -m_lift);
    m_pressable->apply(painter);
    const QRectF tile = QRectF(rect());
    QMGlassCard::paintGlass(painter, tile, std::nullopt, m_environment.reduceTransparency());

    const QRectF inner = tile.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const qreal dpr = QMSymbols::pixelRatio(painter);
    const QPixmap symbol = QMSymbols::pixmap(m_symbol, QMColor::inkSecondary.resolve(), kSymbolSize, dpr);
    painter.drawPixmap(QPointF(inner.left(), inner.top() + (kSymbolFrame - kSymbolSize) / 2.0), symbol);

    const QFont titleFont = QMTypography::font(QMType::sectionHeader);
    const QFontMetricsF titleMetrics(titleFont);
    // Follows the same steps as the stack in `heightForWidth`, including the rounding up of the
    // title's height.
    double y = inner.top() + kSymbolFrame + kStackGap;
    painter.setFont(titleFont);
    painter.setPen(QMColor::ink.resolve());
    painter.drawText(QRectF(inner.left(), y, inner.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignTop,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, inner.width()));
    y += std::ceil(titleMetrics.height()) + kTitleGap;
    painter.setFont(QMTypography::font(QMType::metadata));
    painter.setPen(QMColor::inkSecondary.resolve());
    // Reaches down to the tile's edge rather than the padded one, which gives the caption some
    // slack at the bottom.
    painter.drawText(QRectF(inner.left(), y, inner.width(), tile.bottom() - y), Qt::TextWordWrap | Qt::AlignLeft,
                     m_caption);

    if (showsFocusRing()) {
        QPen ring(QMColor::accent.resolve(), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // With an inset of 1 the 2 wide stroke covers the outermost 2 pixels, and the corner
        // shrinks by the same 1 to stay parallel to the tile's.
        painter.drawPath(QMCardPaint::shape(tile.adjusted(1, 1, -1, -1), QMGlassCard::kCorner - 1));
    }
}

void VerbCard::keyPressEvent(QKeyEvent* event)
{
    // The base class handles Space but not these keys. Auto-repeat is left out so that holding the
    // key runs the action once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void VerbCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void VerbCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void VerbCard::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    if (m_liftAnimation.state() == QAbstractAnimation::Running) {
        m_liftAnimation.stop();
        // Ends at the target, so a card hidden in mid-lift does not reappear stuck between
        // positions. `stop` alone would leave the last animated value.
        m_lift = m_liftAnimation.endValue().toDouble();
    }
}

void VerbCard::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    // Focus from a mouse click clears the flag. It is set before the base class handles the event,
    // which asks for the repaint.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                      || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

bool VerbCard::hitButton(const QPoint& position) const
{
    // Clicks in the cut-off corners miss. The unlifted rectangle is used, so the target stays put
    // while the card moves.
    return QMCardPaint::shape(QRectF(rect()), QMGlassCard::kCorner).contains(QPointF(position));
}

} // namespace quillmar::ui

#include "moc_VerbCard.cpp"
