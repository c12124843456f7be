/*
 * Turns a left click or the Space key into the `activated` signal. A press arms the button through
 * m_pressed; the release fires it if the pointer is still inside and the button still actionable.
 * Space needs no arming and fires on the key press. m_actionable gates both paths and is kept in
 * step with the role, focus policy and cursor by setActionable.
 */
#include "QuillmarUI/Components/PaintedButton.h"

#include "QuillmarUI/Tokens/QMColor.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace quillmar::ui {

PaintedButton::PaintedButton(QWidget* parent) : PaintedElement(parent)
{
    setAccessibleRole(QAccessible::Button);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::setActionable(bool actionable)
{
    if (m_actionable == actionable)
        return;
    m_actionable = actionable;
    // Disarms a press in progress, so that its release does not fire after the change.
    m_pressed = false;
    setAccessibleRole(actionable ? QAccessible::Button : QAccessible::StaticText);
    setFocusPolicy(actionable ? Qt::StrongFocus : Qt::NoFocus);
    if (actionable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // Changing the focus policy does not take focus from a widget that already holds it.
    if (!actionable && hasFocus())
        clearFocus();
    update();
}

void PaintedButton::takeClicksFrom(QWidget* child)
{
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    child->setFocusPolicy(Qt::NoFocus);
}

void PaintedButton::paintFocusRing(QPainter& painter, double radius) const
{
    if (!hasFocus() || !m_actionable)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.setPen(QPen(QMColor::accent.resolve(), 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 2 px pen, so the stroke covers the outermost 2 px unclipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void PaintedButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = m_actionable;
        // Accepted even when not actionable, so the click does not pass on to the parent.
        event->accept();
        return;
    }
    PaintedElement::mousePressEvent(event);
}

void PaintedButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool inside = rect().contains(event->position().toPoint());
        const bool fire = m_pressed && m_actionable && inside;
        // Cleared before the signal goes out, so a slot finds the button already released.
        m_pressed = false;
        event->accept();
        if (fire)
            Q_EMIT activated();
        return;
    }
    PaintedElement::mouseReleaseEvent(event);
}

void PaintedButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && m_actionable) {
        event->accept();
        Q_EMIT activated();
        return;
    }
    PaintedElement::keyPressEvent(event);
}

void PaintedButton::childEvent(QChildEvent* event)
{
    PaintedElement::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        takeClicksFrom(static_cast<QWidget*>(event->child()));
}

} // namespace quillmar::ui

#include "moc_PaintedButton.cpp"
