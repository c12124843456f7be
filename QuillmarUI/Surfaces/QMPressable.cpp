/*
 * Turns a pressed flag into an animated scale that the owner applies when it paints. `setPressed`
 * picks a target and either jumps or animates to it; each step stores the scale and repaints the
 * owner.
 */
#include "QuillmarUI/Surfaces/QMPressable.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace quillmar::ui {

QMPressable::QMPressable(QWidget* owner, QMEnvironment& environment)
    : QObject(owner), m_owner(owner), m_environment(environment), m_animation(this)
{
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        m_owner->update();
    });
    owner->installEventFilter(this);
}

void QMPressable::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    m_animation.stop();
    const double target = pressed && !m_environment.reduceMotion() ? kPressedScale : 1.0;
    // Reached with the animation already stopped, as on a release under Reduce Motion when the
    // scale is still 1.
    if (target == m_scale)
        return;
    const QMAnimation motion = pressed ? QMMotion::press() : QMMotion::settle();
    const int duration = m_environment.milliseconds(motion);
    if (duration <= 0 || !m_owner->isVisible()) {
        m_scale = target;
        m_owner->update();
        return;
    }
    m_animation.setEasingCurve(motion.easing);
    m_animation.setDuration(duration);
    // Starting from the current scale keeps a reversal smooth: a release at 0.98 rises from there,
    // not from 0.97.
    m_animation.setStartValue(m_scale);
    m_animation.setEndValue(target);
    m_animation.start();
}

void QMPressable::apply(QPainter& painter) const
{
    if (m_scale == 1.0)
        return;
    const QPointF centre = QRectF(m_owner->rect()).center();
    // Keeps the centre fixed: at 0.97 a 100 × 40 owner's top left moves to (1.5, 0.6). The painter
    // stays scaled afterwards; saving and restoring it is up to the caller.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
}

bool QMPressable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::Hide)
        finish();
    return QObject::eventFilter(watched, event);
}

void QMPressable::finish()
{
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        // Stopping leaves the scale at its last step, so the end value is set by hand.
        m_scale = m_animation.endValue().toDouble();
    }
}

} // namespace quillmar::ui

#include "moc_QMPressable.cpp"
