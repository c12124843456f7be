#include "QuillmarUI/Components/KeptScrollBar.h"

#include "QuillmarUI/Surfaces/QMPaintCache.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace quillmar::ui {

namespace {

QByteArray keptScrollBarRect(const QRect& rect)
{
    return QByteArray::number(rect.x()) + ',' + QByteArray::number(rect.y()) + ',' + QByteArray::number(rect.width())
           + ',' + QByteArray::number(rect.height()) + '|';
}

} // namespace

KeptScrollBar::KeptScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void KeptScrollBar::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    QScrollBar::mousePressEvent(event);
}

void KeptScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    m_pressed = event->buttons() != Qt::NoButton;
}

void KeptScrollBar::paintEvent(QPaintEvent* event)
{
    if (m_pressed || isSliderDown() || underMouse()) {
        QScrollBar::paintEvent(event);
        return;
    }
    // As QScrollBar paints itself with nothing hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    QStyle* const look = style();
    QByteArray key = QByteArrayLiteral("scrollbar|") + QByteArray::number(quintptr(look), 16) + '|'
                     + QByteArray::number(int(option.state)) + '|' + QByteArray::number(int(option.orientation)) + '|'
                     + QByteArray::number(option.palette.cacheKey()) + '|'
                     + QByteArray::number(option.sliderPosition == option.minimum) + ','
                     + QByteArray::number(option.sliderPosition == option.maximum) + ','
                     + QByteArray::number(option.minimum == option.maximum) + '|' + keptScrollBarRect(option.rect);
    for (const QStyle::SubControl part : {QStyle::SC_ScrollBarGroove, QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine,
                                          QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddPage,
                                          QStyle::SC_ScrollBarSubPage, QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast})
        key += keptScrollBarRect(look->subControlRect(QStyle::CC_ScrollBar, &option, part, this));
    QPainter painter(this);
    QMPaintCache::draw(painter, rect(), key, [&](QPainter& offscreen) {
        offscreen.setFont(font());
        look->drawComplexControl(QStyle::CC_ScrollBar, &option, &offscreen, this);
    });
}

} // namespace quillmar::ui
