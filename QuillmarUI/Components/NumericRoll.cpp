/*
 * Setting a new text keeps the old one and runs an animation from 0 to 1, whose ticks store the
 * progress and ask the owner to repaint. The owner's painting then calls paint, which places both
 * texts by that progress. At 1 the roll is at rest and the current text alone is drawn.
 */
#include "QuillmarUI/Components/NumericRoll.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace quillmar::ui {

NumericRoll::NumericRoll(QWidget* owner, QMEnvironment& environment)
    : QObject(owner), m_owner(owner), m_environment(environment), m_animation(this)
{
    const QMAnimation motion = QMMotion::standard();
    m_animation.setEasingCurve(motion.easing);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        m_owner->update();
    });
    owner->installEventFilter(this);
}

void NumericRoll::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_previous = m_text;
    m_text = text;
    // A change in mid-roll drops the running roll and starts again from the text that was coming
    // in.
    m_animation.stop();
    const int duration = m_environment.milliseconds(QMMotion::standard());
    if (m_previous.isEmpty() || m_environment.reduceMotion() || duration <= 0 || !m_owner->isVisible()) {
        m_progress = 1;
    } else {
        m_progress = 0;
        m_animation.setDuration(duration);
        m_animation.start();
    }
    m_owner->update();
}

void NumericRoll::paint(QPainter& painter, const QRectF& rect, int flags) const
{
    if (m_progress >= 1) {
        painter.drawText(rect, flags, m_text);
        return;
    }
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    // At height 20 and progress 0.25 the old text sits 5 up and the new one 15 down, so they stay
    // one height apart.
    const double shift = rect.height() * m_progress;
    painter.drawText(rect.translated(0, -shift), flags, m_previous);
    painter.drawText(rect.translated(0, rect.height() - shift), flags, m_text);
    painter.restore();
}

bool NumericRoll::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::Hide && m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        // Stopping leaves the progress where it was, so without this the owner would show a
        // half-finished roll when it returns.
        m_progress = 1;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillmar::ui

#include "moc_NumericRoll.cpp"
