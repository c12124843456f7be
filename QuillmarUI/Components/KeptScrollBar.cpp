/*
 * Decides for each change whether the bar would look different, and for each paint whether a kept
 * picture can serve. A paint from the kept parts records the look it produced; a later change
 * computes the look again and asks for a repaint only if the two differ. A direct paint clears
 * that record, so the next change repaints until a kept paint has filled it again. Both sides must
 * build their option the same way, or the comparison means nothing.
 */
#include "QuillmarUI/Components/KeptScrollBar.h"

#include "QuillmarUI/Surfaces/QMPaintCache.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

namespace quillmar::ui {

namespace {

QByteArray keptScrollBarRect(const QRect& rect)
{
    // The separators keep neighbouring numbers and rectangles apart in the key: 1 and 23 can't
    // read as 12 and 3.
    return QByteArray::number(rect.x()) + ',' + QByteArray::number(rect.y()) + ',' + QByteArray::number(rect.width())
           + ',' + QByteArray::number(rect.height()) + '|';
}

} // namespace

KeptScrollBar::KeptScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void KeptScrollBar::mousePressEvent(QMouseEvent* event)
{
    // Set before the base runs, so a change of value it makes while handling the press already
    // counts as one to paint directly.
    m_pressed = true;
    QScrollBar::mousePressEvent(event);
}

void KeptScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    // The event lists the buttons still down, so letting go of one of two leaves the bar pressed.
    m_pressed = event->buttons() != Qt::NoButton;
}

bool KeptScrollBar::paintsDirectly() const
{
    return m_pressed || isSliderDown() || underMouse();
}

void KeptScrollBar::restingOption(QStyleOptionSlider& option) const
{
    // As QScrollBar paints itself with nothing hovered or pressed.
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
}

KeptScrollBar::Look KeptScrollBar::lookOf(const QStyleOptionSlider& option, const QRect& handle) const
{
    // The end flags are kept beside the handle because a style may draw an arrow differently at an
    // end, even when the handle hasn't moved by a pixel. A range of 0 to 0 sets all three flags.
    return {
        .style = style(),
        .state = int(option.state),
        .palette = option.palette.cacheKey(),
        .rect = option.rect,
        .handle = handle,
        .atMinimum = option.sliderPosition == option.minimum,
        .atMaximum = option.sliderPosition == option.maximum,
        .empty = option.minimum == option.maximum,
    };
}

bool KeptScrollBar::looksChanged() const
{
    // With no record there is nothing to compare against, so the answer is to repaint.
    if (!m_painted || paintsDirectly())
        return true;
    QStyleOptionSlider option;
    restingOption(option);
    const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return lookOf(option, handle) != *m_painted;
}

void KeptScrollBar::sliderChange(SliderChange change)
{
    // The base asks for a repaint and nothing else: none is asked while the bar would look the
    // same. The groove, the arrows and the pages follow the bar's rectangle and its handle.
    if (change != SliderOrientationChange) {
        if (m_heldChanges > 0) {
            // Only the fact of a change is noted. If a bar at 100 of 100 grows to 120 and is then
            // set to 120, it leaves the end and returns to it, and only the final state is judged.
            m_changedWhileHeld = true;
            return;
        }
        if (!looksChanged())
            return;
    }
    QScrollBar::sliderChange(change);
}

void KeptScrollBar::endChanges()
{
    // An inner scope ending takes the count from 2 to 1 and returns before the exchange, so the
    // note survives for the outermost one.
    if (--m_heldChanges > 0 || !std::exchange(m_changedWhileHeld, false))
        return;
    // The base is called directly, since the held changes have already been judged; the kind
    // passed only serves to request the repaint.
    if (looksChanged())
        QScrollBar::sliderChange(SliderValueChange);
}

void KeptScrollBar::paintEvent(QPaintEvent* event)
{
    if (paintsDirectly()) {
        m_painted.reset();
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    restingOption(option);
    QStyle* const look = style();
    QByteArray key = QByteArrayLiteral("scrollbar|") + QByteArray::number(quintptr(look), 16) + '|'
                     + QByteArray::number(int(option.state)) + '|' + QByteArray::number(int(option.orientation)) + '|'
                     + QByteArray::number(option.palette.cacheKey()) + '|'
                     + QByteArray::number(option.sliderPosition == option.minimum) + ','
                     + QByteArray::number(option.sliderPosition == option.maximum) + ','
                     + QByteArray::number(option.minimum == option.maximum) + '|' + keptScrollBarRect(option.rect);
    // The rectangles come from the style itself, so a moved handle or resized page gives a new key
    // and is drawn afresh.
    for (const QStyle::SubControl part : {QStyle::SC_ScrollBarGroove, QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine,
                                          QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddPage,
                                          QStyle::SC_ScrollBarSubPage, QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast})
        key += keptScrollBarRect(look->subControlRect(QStyle::CC_ScrollBar, &option, part, this));
    QPainter painter(this);
    QMPaintCache::draw(painter, rect(), key, [&](QPainter& offscreen) {
        offscreen.setFont(font());
        look->drawComplexControl(QStyle::CC_ScrollBar, &option, &offscreen, this);
    });
    // Recorded from the same option that was painted, so the next comparison starts from what is
    // on screen.
    m_painted = lookOf(option, look->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this));
}

} // namespace quillmar::ui

#include "moc_KeptScrollBar.cpp"
