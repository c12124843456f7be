/*
 * Filters events so that an unfocused combo box or spin box hands its wheel turns to the scroll
 * area around it. A control's focus policy is adjusted when it is polished, before it is first
 * shown; the wheel branch then relies on focus to decide who gets the turn.
 */
#include "QuillmarUI/Components/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace quillmar::ui {

namespace {

QAbstractScrollArea* enclosingScrollArea(QWidget* widget)
{
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent))
            return area;
    }
    return nullptr;
}

} // namespace

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish)
        return QObject::eventFilter(watched, event);
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || !(qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control)))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::Polish) {
        // A wheel would give the focus first, and then the value would change after all.
        if (control->focusPolicy() == Qt::WheelFocus)
            control->setFocusPolicy(Qt::StrongFocus);
        return QObject::eventFilter(watched, event);
    }
    if (control->hasFocus())
        return QObject::eventFilter(watched, event);
    QAbstractScrollArea* area = enclosingScrollArea(control);
    // With no page to scroll, the control handles the wheel itself.
    if (!area)
        return QObject::eventFilter(watched, event);
    // The page scrolls; the control keeps its value.
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = area->verticalScrollBar();
    // sendEvent delivers at once and takes no ownership of the event. The scroll bar is neither
    // kind of control, so this filter lets the forwarded event through.
    if (bar && wheel->angleDelta().y() != 0)
        QCoreApplication::sendEvent(bar, event);
    // A purely sideways turn is swallowed as well, though nothing scrolls, so the value stays put.
    return true;
}

} // namespace quillmar::ui

#include "moc_WheelGuard.cpp"
