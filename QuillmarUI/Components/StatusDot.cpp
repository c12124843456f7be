/*
 * Paints a small state marker and runs its optional pulse. A looping animation writes m_phase and
 * requests repaints; paintEvent turns the phase into scale and opacity around paintDot, which
 * draws the still shape and can also serve other painters. Within the class, starts and stops go
 * through updatePulse, called when the kind, the visibility or the reduced-motion setting changes.
 * The environment is held by reference and must outlive the widget.
 */
#include "QuillmarUI/Components/StatusDot.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace quillmar::ui {

StatusDot::StatusDot(QMEnvironment& environment, Kind kind, double diameter, bool pulses, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_kind(std::move(kind)),
      m_diameter(std::isfinite(diameter) ? std::max(0.0, diameter) : 0.0), m_pulses(pulses), m_pulse(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QEasingCurve curve = QMMotion::reduced().easing;
    // One half runs the phase from 0 to 1, the other back, and the group loops them without end.
    // The group owns both halves and stays stopped until updatePulse starts it.
    for (const auto& [from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        auto* half = new QVariantAnimation(&m_pulse);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setEasingCurve(curve);
        half->setDuration(environment.milliseconds(kPulseHalfSeconds));
        connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_phase = value.toDouble();
            update();
        });
        m_pulse.addAnimation(half);
    }
    m_pulse.setLoopCount(-1);
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, &StatusDot::updatePulse);
}

StatusDot::Form StatusDot::form(const Kind& kind)
{
    const auto* status = std::get_if<WorkerStatus>(&kind);
    if (!status)
        return Form::disc;
    switch (*status) {
    case WorkerStatus::idle:
    case WorkerStatus::offline:
        return Form::ring;
    case WorkerStatus::paused:
        return Form::halfFilledSymbol;
    default:
        return Form::disc;
    }
}

bool StatusDot::mayPulse(const Kind& kind)
{
    const auto* status = std::get_if<WorkerStatus>(&kind);
    return !status || *status == WorkerStatus::waitingApproval || *status == WorkerStatus::waitingClarification
           || *status == WorkerStatus::error;
}

// A sixth of the diameter but at least 1: 12 gives 2, 4 gives 1.
double StatusDot::ringWidth(double diameter)
{
    return std::max(diameter / 6, 1.0);
}

QColor StatusDot::colour(const Kind& kind)
{
    if (const auto* status = std::get_if<WorkerStatus>(&kind))
        return QMColor::status(*status).resolve();
    return std::get<QColor>(kind);
}

// A pulse that still applies runs on without restarting. The explicit update() is needed because
// updatePulse itself repaints only when it stops the pulse.
void StatusDot::setKind(Kind kind)
{
    m_kind = std::move(kind);
    updatePulse();
    update();
}

bool StatusDot::shouldPulse() const
{
    return m_pulses && !m_environment.reduceMotion() && mayPulse(m_kind) && m_diameter > 0;
}

void StatusDot::paintDot(QPainter& painter, const QRectF& rect, const Kind& kind)
{
    const double d = std::min(rect.width(), rect.height());
    // Written as a negation so that a NaN d returns too.
    if (!(d > 0))
        return;
    const QColor fill = colour(kind);
    const QRectF square(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (form(kind)) {
    case Form::disc:
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(square);
        break;
    case Form::ring: {
        // The cap keeps a tiny ring's stroke within its radius: d = 1.5 asks for 1 and gets 0.75.
        // A stroke straddles its path, so the inset of half the width below puts the outer edge on
        // the square.
        const double width = std::min(ringWidth(d), d / 2);
        QPen pen(fill, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(square.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        break;
    }
    case Form::halfFilledSymbol: {
        const qreal dpr = QMSymbols::pixelRatio(painter);
        painter.drawPixmap(square.topLeft(), QMSymbols::pixmap(QStringLiteral("circle.lefthalf.filled"), fill, d, dpr));
        break;
    }
    }
    painter.restore();
}

QSize StatusDot::sizeHint() const
{
    const int side = int(std::ceil(m_diameter));
    return {side, side};
}

void StatusDot::paintEvent(QPaintEvent*)
{
    if (m_diameter <= 0)
        return;
    QPainter painter(this);
    const QRectF square(QRectF(rect()).center() - QPointF(m_diameter / 2, m_diameter / 2),
                        QSizeF(m_diameter, m_diameter));
    if (isPulsing()) {
        // Halfway, at phase 0.5, the scale is 0.86 and the opacity 0.8.
        const double scale = 1 - (1 - kPulseScale) * m_phase;
        painter.setOpacity(1 - (1 - kPulseOpacity) * m_phase);
        // Moves the origin to the centre and back, so the dot shrinks in place rather than toward
        // the corner.
        painter.translate(square.center());
        painter.scale(scale, scale);
        painter.translate(-square.center());
    }
    paintDot(painter, square, m_kind);
}

void StatusDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updatePulse();
}

void StatusDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updatePulse();
}

// Brings the animation in line with the present conditions. The isPulsing() checks make repeated
// calls harmless to a running pulse, which keeps its phase. Stopping leaves the last phase in
// place, so it is reset to 0 for phase() to report.
void StatusDot::updatePulse()
{
    const bool run = shouldPulse() && isVisible();
    if (run && !isPulsing()) {
        m_pulse.start();
    } else if (!run && isPulsing()) {
        m_pulse.stop();
        m_phase = 0;
        update();
    }
}

} // namespace quillmar::ui

#include "moc_StatusDot.cpp"
