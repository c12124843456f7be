/*
 * Draws a share as a capsule bar with an optional percentage beside it. m_fraction holds the
 * clamped target, which sets colour, label and spoken value at once, while m_shown trails behind
 * it during the animation and sets only the fill's width. setFraction() moves both; the size
 * hints, barRect() and paintEvent() measure the same label text, so they agree on the room it
 * needs.
 */
#include "QuillmarUI/Workers/ContextMeter.h"

#include "QuillmarUI/Components/NumericRoll.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

QString percentOf(double clampedFraction)
{
    return QString::number(QMNumbers::rounded(clampedFraction * 100));
}

} // namespace

ContextMeter::ContextMeter(QMEnvironment& environment, std::optional<double> fraction, bool showsLabel,
                           QWidget* parent)
    : PaintedElement(parent), m_environment(environment), m_fraction(clamped(fraction)), m_showsLabel(showsLabel),
      m_animation(this), m_roll(new NumericRoll(this, environment))
{
    setAccessibleRole(QAccessible::Indicator);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The first share is drawn in place, without an animation.
    m_shown = m_fraction.value_or(0);
    m_roll->setText(labelText(m_fraction));
    m_animation.setEasingCurve(QMMotion::linear().easing);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

std::optional<double> ContextMeter::clamped(std::optional<double> fraction)
{
    // NaN has to be caught first, since std::clamp would let it through. Of the rest, -0.1 becomes
    // 0 and 1.3 becomes 1.
    if (!fraction || std::isnan(*fraction))
        return std::nullopt;
    return std::clamp(*fraction, 0.0, 1.0);
}

// Takes the unrounded share, with both limits inclusive: 0.75 is already caution, 0.7499 still
// positive.
const QMColorToken& ContextMeter::fillColour(double clampedFraction)
{
    if (clampedFraction >= 0.9)
        return QMColor::negative;
    if (clampedFraction >= 0.75)
        return QMColor::caution;
    return QMColor::positive;
}

QString ContextMeter::labelText(std::optional<double> fraction)
{
    const auto f = clamped(fraction);
    return f ? QString(percentOf(*f) + u'%') : QStringLiteral("—");
}

QString ContextMeter::valueText(std::optional<double> fraction)
{
    const auto f = clamped(fraction);
    return f ? QString(QStringLiteral("Context ") + percentOf(*f) + QStringLiteral(" percent"))
             : QStringLiteral("Context usage unknown");
}

void ContextMeter::setFraction(std::optional<double> fraction)
{
    const auto next = clamped(fraction);
    const bool hadFraction = m_fraction.has_value();
    m_fraction = next;
    // Stopping leaves m_shown where the last step put it, so a new run continues from there: a
    // fill going from 0.2 to 0.8, interrupted at 0.5 by a share of 0.6, runs from 0.5 to 0.6.
    m_animation.stop();
    const int duration = m_environment.milliseconds(QMMotion::linear());
    const double target = next.value_or(0);
    // Going to or from an unknown share jumps, as there is no earlier or later value to run
    // between.
    if (!next || !hadFraction || m_environment.reduceMotion() || duration <= 0 || !isVisible()) {
        m_shown = target;
    } else if (target != m_shown) {
        m_animation.setDuration(duration);
        m_animation.setStartValue(m_shown);
        m_animation.setEndValue(target);
        m_animation.start();
    }
    m_roll->setText(labelText(m_fraction));
    // The label's width can change with its text, for example from "9%" to "10%", and both size
    // hints include it.
    updateGeometry();
    update();
}

double ContextMeter::labelWidth() const
{
    if (!m_showsLabel)
        return 0;
    return std::ceil(QFontMetricsF(QMTypography::font(QMType::progressValue)).horizontalAdvance(labelText(m_fraction)));
}

QRectF ContextMeter::barRect() const
{
    const double label = labelWidth();
    // With a width of 100 and a label of 25 the bar gets 100 - 29 = 71. In a view too narrow for
    // both, the bar keeps its minimum and the label runs past the right edge.
    const double room = width() - (m_showsLabel ? label + kSpacing : 0);
    return {0, (height() - kBarHeight) / 2, std::max(kMinimumBarWidth, room), kBarHeight};
}

double ContextMeter::currentFillWidth() const
{
    if (!m_fraction)
        return 0;
    const QRectF bar = barRect();
    // The fill is never narrower than the bar is high, so a known share of 0 still shows a 4 px
    // dot, while an unknown one shows no fill. On a bar of 71, a share of 0.5 gives 35.5.
    return std::max(m_shown * bar.width(), bar.height());
}

QSize ContextMeter::sizeHint() const
{
    const double text = QFontMetricsF(QMTypography::font(QMType::progressValue)).height();
    const double label = m_showsLabel ? labelWidth() + kSpacing : 0;
    return {int(std::ceil(80 + label)), int(std::ceil(std::max(kBarHeight, m_showsLabel ? text : kBarHeight)))};
}

QSize ContextMeter::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return {int(std::ceil(kMinimumBarWidth + (m_showsLabel ? labelWidth() + kSpacing : 0))), hint.height()};
}

void ContextMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    ProgressCapsule::fillCapsule(painter, bar, QMColor::surface.resolve());
    if (m_fraction) {
        QRectF fill = bar;
        fill.setWidth(currentFillWidth());
        // The colour follows the target, so it changes at once while the width is still moving.
        ProgressCapsule::fillCapsule(painter, fill, fillColour(*m_fraction).resolve());
    }
    if (m_showsLabel) {
        painter.setFont(QMTypography::font(QMType::progressValue));
        painter.setPen(m_fraction ? QMColor::inkSecondary.resolve() : QMColor::inkTertiary().resolve());
        const QRectF label(bar.right() + kSpacing, 0, labelWidth(), height());
        m_roll->paint(painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
}

void ContextMeter::hideEvent(QHideEvent* event)
{
    PaintedElement::hideEvent(event);
    // Settles on the target, so the meter does not reappear with a half-run fill.
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        m_shown = m_fraction.value_or(0);
    }
}

} // namespace quillmar::ui

#include "moc_ContextMeter.cpp"
