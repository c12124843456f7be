/*
 * Holds one slot per cell and fills a slot with a card when its row nears the visible area.
 * Resizes, moves and shows of the grid, and those of its ancestors through an event filter, lead
 * to makeWithinSight(), which turns the rectangle from sight() into a range of rows and makes the
 * cards missing there. Slots keep their index, so placing and tab order follow from the position
 * in m_cells.
 */
#include "QuillmarCompanion/Views/Deliverables/LazyCardGrid.h"

#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace quillmar::deliverablesviews {

LazyCardGrid::LazyCardGrid(qsizetype count, Make make, int minimumColumn, int spacing, QWidget* parent)
    : QWidget(parent), m_make(std::move(make)), m_columns{minimumColumn, spacing},
      m_cells(count, nullptr)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<DeliverableCard*> LazyCardGrid::madeCards() const
{
    QList<DeliverableCard*> made;
    for (DeliverableCard* card : m_cells)
        if (card)
            made.append(card);
    return made;
}

int LazyCardGrid::columnCount(int width) const
{
    return m_columns.count(width);
}

int LazyCardGrid::rowHeight(int width) const
{
    return DeliverableCard::heightAt(width);
}

int LazyCardGrid::heightForWidth(int width) const
{
    // At 500 wide with a minimum of 150 and a spacing of 16, three columns fit and a cell is (500
    // - 32) / 3 = 156 wide. The height counts unmade cells too, so a scroll range does not jump as
    // cards appear.
    const int columns = columnCount(width);
    const int cell = (width - (columns - 1) * m_columns.spacing) / columns;
    return m_columns.height(m_cells.size(), width, rowHeight(cell));
}

QSize LazyCardGrid::sizeHint() const
{
    const int width = 2 * m_columns.minimumColumn + m_columns.spacing;
    return {width, heightForWidth(width)};
}

QRect LazyCardGrid::cellRect(qsizetype index) const
{
    return m_columns.cellRect(index, width(), rowHeight(int(m_columns.cellWidth(width()))));
}

QRect LazyCardGrid::sight() const
{
    if (!isVisible())
        return {};
    // Clipped by each widget up to the window, in the coordinates of each in turn.
    QRect seen = rect();
    // Sums the steps up to the window so that the clipped rectangle can be brought back to grid
    // coordinates. A grid 1000 high at y -300 in a viewport 400 high is clipped to 0..399 there,
    // which is 300..699 of the grid.
    QPoint offset;
    for (const QWidget* child = this; !child->isWindow() && child->parentWidget(); child = child->parentWidget()) {
        offset += child->pos();
        seen = seen.translated(child->pos()) & child->parentWidget()->rect();
        if (seen.isEmpty())
            return {};
    }
    return seen.translated(-offset);
}

void LazyCardGrid::place(qsizetype index)
{
    if (DeliverableCard* card = m_cells[index])
        card->setGeometry(cellRect(index));
}

void LazyCardGrid::makeWithinSight()
{
    // Making and showing cards can raise events that lead back here; the flag keeps a nested call
    // from filling the same slots twice.
    if (m_making || m_cells.isEmpty())
        return;
    const QRect seen = sight();
    if (seen.isEmpty())
        return;
    const int columns = columnCount(width());
    const int step = rowHeight(int(m_columns.cellWidth(width()))) + m_columns.spacing;
    if (step <= 0)
        return;
    const qsizetype rows = (m_cells.size() + columns - 1) / columns;
    // With a step of 200 and 500..899 in sight, rows 2 to 4 are seen and rows 1 to 5 are made. The
    // clamps hold the range at the first and last row.
    const qsizetype first = std::max<qsizetype>(0, (seen.top() - step) / step);
    const qsizetype last = std::min<qsizetype>(rows - 1, (seen.bottom() + step) / step);
    m_making = true;
    bool made = false;
    for (qsizetype index = first * columns; index < std::min(m_cells.size(), (last + 1) * columns); ++index) {
        if (m_cells[index])
            continue;
        DeliverableCard* card = m_make(index);
        card->setParent(this);
        // The slot is set before place(), which reads the card from it. The explicit show() is
        // needed because a child added to a visible parent stays hidden.
        m_cells[index] = card;
        place(index);
        card->show();
        made = true;
    }
    // The whole chain is rebuilt, since a new card may belong before or between older ones.
    if (made)
        chainFocus();
    m_making = false;
}

// Tab goes through the cards in the grid's order, whichever came into sight first.
void LazyCardGrid::chainFocus()
{
    QWidget* previous = nullptr;
    for (DeliverableCard* card : std::as_const(m_cells)) {
        if (!card)
            continue;
        for (QWidget* widget : card->findChildren<QWidget*>()) {
            if (!(widget->focusPolicy() & Qt::TabFocus))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
}

void LazyCardGrid::watchAncestors()
{
    // Old filters go first, as the grid may have left those ancestors; the guarded pointers skip
    // any already destroyed.
    for (const QPointer<QWidget>& watched : std::as_const(m_watched))
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched.append(ancestor);
        if (ancestor->isWindow())
            break;
    }
}

bool LazyCardGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchAncestors();
    return QWidget::event(event);
}

// A scroll moves the page the grid lies on; a resize of the viewport or the window shows more.
bool LazyCardGrid::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        makeWithinSight();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void LazyCardGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (qsizetype index = 0; index < m_cells.size(); ++index)
        place(index);
    makeWithinSight();
}

void LazyCardGrid::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    makeWithinSight();
}

void LazyCardGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeated here because a ParentChange reaches only the widget that was moved, not the grid
    // below it.
    watchAncestors();
    makeWithinSight();
}

} // namespace quillmar::deliverablesviews

#include "moc_LazyCardGrid.cpp"
