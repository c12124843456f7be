/*
 * Plays a one-time entrance for a widget by drawing it through a graphics effect that fades and
 * lifts it. The first show starts a single-shot timer, or the animation directly when there is no
 * delay; each animation step stores the progress and asks for a repaint. Finishing and being
 * hidden lead to the same ending, which sets full progress and queues the effect's removal.
 */
#include "QuillmarUI/Surfaces/AppearStagger.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace quillmar::ui {

AppearStagger* AppearStagger::apply(QWidget* item, int index, double baseDelay, QMEnvironment& environment)
{
    auto* effect = new AppearStagger(item, index, baseDelay, environment);
    item->setGraphicsEffect(effect);
    // An item already on screen gets no Show event to start it, so the entrance begins here.
    if (item->isVisible())
        effect->begin();
    return effect;
}

// Index 3 with a base delay of 0.04 waits 0.12 s; a negative index or delay counts as 0.
// m_reduceMotion must stay declared before m_delaySeconds, whose initialiser reads it.
AppearStagger::AppearStagger(QWidget* item, int index, double baseDelay, QMEnvironment& environment)
    : QGraphicsEffect(item), m_item(item), m_environment(environment), m_reduceMotion(environment.reduceMotion()),
      m_delaySeconds(m_reduceMotion ? 0.0 : std::max(0, index) * std::max(0.0, baseDelay)), m_delay(this),
      m_animation(this)
{
    m_delay.setSingleShot(true);
    m_delay.setObjectName(QStringLiteral("appear delay"));
    connect(&m_delay, &QTimer::timeout, this, [this] { m_animation.start(); });
    const QMAnimation motion = m_reduceMotion ? QMMotion::reduced() : QMMotion::settle();
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(motion.easing);
    m_animation.setDuration(environment.milliseconds(motion));
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, &AppearStagger::end);
    item->installEventFilter(this);
}

double AppearStagger::offset() const
{
    return m_reduceMotion ? 0.0 : (1.0 - m_progress) * kRise;
}

void AppearStagger::draw(QPainter* painter)
{
    if (m_progress <= 0)
        return;
    painter->save();
    // An easing that overshoots may pass 1: the opacity is capped, while the offset turns
    // negative, −0.5 px at progress 1.05.
    painter->setOpacity(painter->opacity() * std::min(1.0, m_progress));
    painter->translate(0, offset());
    drawSource(painter);
    painter->restore();
}

bool AppearStagger::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_item) {
        if (event->type() == QEvent::Show)
            begin();
        else if (event->type() == QEvent::Hide && m_started)
            end();
    }
    return QGraphicsEffect::eventFilter(watched, event);
}

void AppearStagger::begin()
{
    if (m_started)
        return;
    m_started = true;
    const int delay = m_environment.milliseconds(m_delaySeconds);
    if (delay <= 0)
        m_animation.start();
    else
        m_delay.start(delay);
}

void AppearStagger::end()
{
    // Without this, a hide during the wait would still start the animation later.
    m_delay.stop();
    m_animation.stop();
    m_progress = 1;
    m_item->removeEventFilter(this);
    update();
    // Removed (and so deleted) once the animation's signal has returned; the item paints
    // directly from then on.
    QTimer::singleShot(0, m_item, [item = m_item, self = QPointer<AppearStagger>(this)] {
        // Another effect may have replaced this one by now, and clearing it would delete the wrong
        // one.
        if (self && item->graphicsEffect() == self)
            item->setGraphicsEffect(nullptr);
    });
}

} // namespace quillmar::ui

#include "moc_AppearStagger.cpp"
