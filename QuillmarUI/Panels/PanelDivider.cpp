/*
 * Turns pointer and key input into three callbacks, each of which may be empty, and resizes
 * nothing itself. A left press records the start point, moves report the distance from it, and
 * endDrag, shared by release and double click, clears that state and reports an end if a drag had
 * begun. Hover and focus affect only the look.
 */
#include "QuillmarUI/Panels/PanelDivider.h"

#include "QuillmarUI/Tokens/QMColor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

PanelDivider::PanelDivider(Actions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions))
{
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_Hover);
    // Tab reaches it; a click or a drag does not move the focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Resize columns"));
    setAccessibleDescription(QStringLiteral("Drag to resize. Double-tap to reset."));
}

QColor PanelDivider::lineColour() const
{
    if (!m_hovering && !hasFocus())
        return QMColor::hairline.resolve();
    QColor accent = QMColor::accent.resolve();
    // Scales the accent's own alpha instead of replacing it: an accent at 0.8 is drawn at 0.44.
    accent.setAlphaF(float(accent.alphaF() * kHoverOpacity));
    return accent;
}

void PanelDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Integer division puts the line at x = 4, with four clear pixels on each side.
    painter.fillRect(QRect(kWidth / 2, 0, 1, height()), lineColour());
}

void PanelDivider::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    if (hovering)
        setCursor(Qt::SplitHCursor);
    else
        unsetCursor();
    update();
}

void PanelDivider::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void PanelDivider::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void PanelDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressAt = event->scenePosition();
    m_dragging = false;
    event->accept();
}

void PanelDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF translation = event->scenePosition() - *m_pressAt;
    // The threshold counts only until the drag starts. After that a pointer back at its start
    // still reports 0, which lets the columns return to their first width.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < kMinimumDrag)
        return;
    m_dragging = true;
    if (m_actions.changed)
        m_actions.changed(translation.x());
    event->accept();
}

void PanelDivider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    endDrag();
    event->accept();
}

void PanelDivider::endDrag()
{
    const bool wasDragging = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    if (wasDragging && m_actions.ended)
        m_actions.ended();
}

void PanelDivider::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Clearing the press point first means that moves made while the second click is still held
    // report nothing and cannot undo the reset.
    endDrag();
    if (m_actions.reset)
        m_actions.reset();
    event->accept();
}

void PanelDivider::keyPressEvent(QKeyEvent* event)
{
    double step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        step = -kKeyStep;
        break;
    case Qt::Key_Right:
        step = kKeyStep;
        break;
    case Qt::Key_Home:
        if (m_actions.reset)
            m_actions.reset();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_actions.changed)
        m_actions.changed(step);
    // Each key press is a whole drag. Without the end, the owner would keep its first base width,
    // and three presses of Right from 300 would all ask for 316.
    if (m_actions.ended)
        m_actions.ended();
    event->accept();
}

void PanelDivider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void PanelDivider::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace quillmar::ui

#include "moc_PanelDivider.cpp"
