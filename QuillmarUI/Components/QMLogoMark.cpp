/*
 * Draws the emblem from a State of trims, scales and opacities, and animates it by changing that
 * State over time. The first show calls start, which picks one of three paths: complete at once, a
 * fade under Reduce Motion, or the full timeline followed by a ripple. Each animation comes from
 * animate, which writes one field of m_state and asks for a repaint; paintEvent then draws
 * whatever the State holds. Hiding the widget calls finishAll, which brings everything to its end,
 * and didRun keeps start from running twice.
 */
#include "QuillmarUI/Components/QMLogoMark.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMTexture.h"

#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace quillmar::ui {

namespace {

QEasingCurve easeOut()
{
    return QMMotion::standard().easing;
}

// The dot's pop: a spring of response 0.4 and damping 0.7, run to 0.1 % of its target.
qreal dotSpring(qreal progress)
{
    // The easing curve gets progress from 0 to 1, which is scaled here to seconds of spring time.
    // Response and damping must match those in the step table of start, or the curve and its
    // duration drift apart.
    static const double duration = QMMotion::springSettlingTime(0.4, 0.7);
    // Ends exactly on the target, without the small remainder the spring still has at its settling
    // time.
    if (progress >= 1)
        return 1;
    return QMMotion::springResponse(0.4, 0.7, progress * duration);
}

QPen strokePen(const QColor& tint, double width, Qt::PenCapStyle cap)
{
    QPen pen(tint, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// A ring with its gap centred on the top, drawn clockwise from the gap's right end up to
// `trim` of its arc.
void strokeRing(QPainter& painter, QPointF centre, double radius, double halfGap, double trim)
{
    if (trim <= 0 || radius <= 0)
        return;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt counts angles counter-clockwise with y up; the screen angle h − 90 is 90 − h here.
    const double start = 90 - halfGap;
    // A negative sweep runs clockwise. For a half gap of 15 the arc starts at 75 and sweeps 330
    // degrees, ending at 105 on the other side of the top; a trim of 0.5 stops it after 165.
    const double sweep = std::min(trim, 1.0) * (360 - 2 * halfGap);
    QPainterPath path;
    path.arcMoveTo(circle, start);
    path.arcTo(circle, start, -sweep);
    painter.drawPath(path);
}

} // namespace

QMLogoMark::QMLogoMark(QMEnvironment& environment, bool animated, QColor tint, bool grain, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_animated(animated), m_tint(std::move(tint)), m_grain(grain)
{
    // An animated mark starts undrawn, so nothing flashes up before start runs; a static one keeps
    // the complete default State.
    if (animated) {
        m_state.stemTrim = 0;
        m_state.innerTrim = 0;
        m_state.outerTrim = 0;
        m_state.dotScale = 0.6;
        m_state.dotOpacity = 0;
        m_state.crossfade = 0;
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // paintEvent picks its opacity by this setting, so a change needs a repaint.
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, qOverload<>(&QWidget::update));
}

// All measures are shares of the smaller side, and a negative size counts as 0. An area of 200 ×
// 100 gives a square of 100 at x = 50, a line of 5.5, radii of 42 and 27.5, a dot of 7.2 and a
// stem from 10.75 down to 33.44, which ends short of the dot.
QMLogoMark::Geometry QMLogoMark::geometry(QSizeF size)
{
    Geometry g;
    const double s = std::max(0.0, std::min(size.width(), size.height()));
    g.side = s;
    g.square = QRectF((size.width() - s) / 2, (size.height() - s) / 2, s, s);
    g.lineWidth = 0.055 * s;
    g.dotRadius = 0.072 * s;
    g.outerRadius = 0.42 * s;
    g.innerRadius = 0.275 * s;
    g.stemTop = s / 2 - g.outerRadius + g.lineWidth / 2;
    g.stemBottom = s / 2 - 2.3 * g.dotRadius;
    return g;
}

// Falls from 0.5 to 0 as the pulse goes from 0 to 1, so a finished ripple is invisible although
// pulseActive stays true.
double QMLogoMark::rippleOpacity(const State& state)
{
    return state.pulseActive ? (1 - state.pulse) * 0.5 : 0.0;
}

void QMLogoMark::paintMark(QPainter& painter, QSizeF size, const State& state, const QColor& tint)
{
    const Geometry g = geometry(size);
    if (g.side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(g.square.topLeft());
    const QPointF centre(g.side / 2, g.side / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(strokePen(tint, g.lineWidth, Qt::RoundCap));
    strokeRing(painter, centre, g.outerRadius, g.outerHalfGapDegrees, state.outerTrim);
    strokeRing(painter, centre, g.innerRadius, g.innerHalfGapDegrees, state.innerTrim);
    if (state.stemTrim > 0) {
        const double end = g.stemTop + std::min(state.stemTrim, 1.0) * (g.stemBottom - g.stemTop);
        painter.drawLine(QPointF(centre.x(), g.stemTop), QPointF(centre.x(), end));
    }
    if (state.dotOpacity > 0 && state.dotScale > 0) {
        painter.save();
        // Multiplied into the painter's opacity rather than replacing it, so a fade set by the
        // caller still applies.
        painter.setOpacity(painter.opacity() * std::min(state.dotOpacity, 1.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        const double radius = g.dotRadius * state.dotScale;
        painter.drawEllipse(centre, radius, radius);
        painter.restore();
    }
    const double ripple = rippleOpacity(state);
    if (ripple > 0) {
        // Grows the ripple from the dot's radius to 1.08 times the outer ring's. For a side of 100
        // the scale runs from 1 to 6.3, so the radius goes from 7.2 to 45.36; the pen widens by
        // the same factor.
        const double scale = 1 + (1.08 * g.outerRadius / g.dotRadius - 1) * state.pulse;
        painter.save();
        painter.setOpacity(painter.opacity() * ripple);
        painter.setPen(strokePen(tint, g.lineWidth / 2 * scale, Qt::FlatCap));
        painter.drawEllipse(centre, g.dotRadius * scale, g.dotRadius * scale);
        painter.restore();
    }
    painter.restore();
}

void QMLogoMark::paintEvent(QPaintEvent*)
{
    const Geometry g = geometry(QSizeF(size()));
    if (g.side <= 0)
        return;
    QPainter painter(this);
    // The crossfade counts only under Reduce Motion; otherwise the State's own trims and opacities
    // do the revealing.
    const double opacity = m_environment.reduceMotion() ? m_state.crossfade : 1.0;
    if (opacity <= 0)
        return;
    painter.setOpacity(opacity);
    if (!m_grain || QMTexture::isSuppressed(m_environment)) {
        paintMark(painter, QSizeF(size()), m_state, m_tint);
        return;
    }
    // The grain lies on the mark's own pixels only.
    const qreal dpr = devicePixelRatioF();
    // Allocated in device pixels and then given the ratio, so drawing stays in widget coordinates
    // but is sharp on a scaled screen.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        paintMark(layerPainter, QSizeF(size()), m_state, m_tint);
        // Keeps the layer's alpha: grain shows where the mark has painted and vanishes where the
        // layer is transparent. Drawn straight onto the widget, it would also cover the background
        // behind the mark.
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QPainterPath area;
        area.addRect(g.square);
        QMTexture::drawGrain(layerPainter, area, kGrainOpacity);
    }
    painter.drawImage(QPointF(0, 0), layer);
}

void QMLogoMark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    start();
}

void QMLogoMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    finishAll();
}

// Creates an animation of one State field from `from` to 1 but does not start it. The field is
// held by pointer, so it must live as long as the widget, as the members of m_state do.
QVariantAnimation* QMLogoMark::animate(double* field, double from, double seconds, const QEasingCurve& curve)
{
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(1.0);
    animation->setDuration(m_environment.milliseconds(seconds));
    animation->setEasingCurve(curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, field](const QVariant& value) {
        *field = value.toDouble();
        update();
    });
    return animation;
}

void QMLogoMark::start()
{
    if (m_state.didRun)
        return;
    m_state.didRun = true;
    const bool reduceMotion = m_environment.reduceMotion();
    if (reduceMotion || !m_animated) {
        const bool fade = reduceMotion && m_animated;
        // Filled by position, so the values must follow the order of State's members. The pulse is
        // over and inactive, and didRun stays true.
        m_state = State{1, 1, 1, 1, 1, 1, false, fade ? 0.0 : 1.0, true};
        if (fade) {
            const QMAnimation& motion = QMMotion::reduced();
            m_crossfade = animate(&m_state.crossfade, 0.0, motion.seconds, motion.easing);
            m_crossfade->start();
        }
        update();
        return;
    }
    // The timeline does not fade, but if Reduce Motion is switched on later, paintEvent reads this
    // value and a 0 would blank the mark.
    m_state.crossfade = 1;
    m_timeline = new QParallelAnimationGroup(this);
    struct Step {
        double* field;
        double from;
        double seconds;
        double delay;
        QEasingCurve curve;
    };
    QEasingCurve spring;
    spring.setCustomType(&dotSpring);
    // Field, start value, seconds, delay and curve. The stem runs to 0.15 s, the inner ring from
    // 0.15 to 0.6, the outer from 0.25 to 0.7, and the dot appears from 0.7 on.
    const Step steps[] = {
        {&m_state.stemTrim, 0, 0.15, 0, easeOut()},
        {&m_state.innerTrim, 0, 0.45, 0.15, easeOut()},
        {&m_state.outerTrim, 0, 0.45, 0.25, easeOut()},
        {&m_state.dotOpacity, 0, 0.12, 0.7, easeOut()},
        {&m_state.dotScale, 0.6, QMMotion::springSettlingTime(0.4, 0.7), 0.7, spring},
    };
    for (const Step& step : steps) {
        // All sequences start together in the parallel group, so a leading pause is what gives
        // each step its delay.
        auto* sequence = new QSequentialAnimationGroup(m_timeline);
        if (step.delay > 0)
            sequence->addPause(m_environment.milliseconds(step.delay));
        sequence->addAnimation(animate(step.field, step.from, step.seconds, step.curve));
    }
    m_rippleTimer = new QTimer(this);
    m_rippleTimer->setObjectName(QStringLiteral("logo ripple wait"));
    m_rippleTimer->setSingleShot(true);
    connect(m_rippleTimer, &QTimer::timeout, this, &QMLogoMark::startRipple);
    m_timeline->start();
    // The ripple begins 0.9 s after the start, while the dot may still be settling. Its animation
    // is made only when the timer fires, so stopping the timer is enough to drop it.
    m_rippleTimer->start(m_environment.milliseconds(0.9));
}

void QMLogoMark::startRipple()
{
    m_state.pulseActive = true;
    // The pulse rests at 1, so it is put back to 0 for the ripple to begin at the dot's edge.
    m_state.pulse = 0;
    m_ripple = animate(&m_state.pulse, 0.0, 0.9, easeOut());
    m_ripple->start();
    update();
}

void QMLogoMark::finishAll()
{
    // The end state of every step; a ripple that has not begun is dropped.
    for (QAbstractAnimation* animation : {static_cast<QAbstractAnimation*>(m_timeline),
                                          static_cast<QAbstractAnimation*>(m_ripple),
                                          static_cast<QAbstractAnimation*>(m_crossfade)}) {
        // Going to the end sends the last values and finishes the animation; pointers for paths
        // not taken are null and skipped.
        if (animation && animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    }
    if (m_rippleTimer)
        m_rippleTimer->stop();
    // Written after the jumps, so these values are the last word for steps that had not begun as
    // well. Without a previous start the undrawn State is kept for the first show.
    if (m_state.didRun) {
        m_state.stemTrim = m_state.innerTrim = m_state.outerTrim = 1;
        m_state.dotScale = m_state.dotOpacity = 1;
        m_state.pulse = 1;
        m_state.crossfade = 1;
    }
}

} // namespace quillmar::ui

#include "moc_QMLogoMark.cpp"
