/*
 * Paints the base card first and then fills the same rounded shape with the tint, so the paper
 * shows through only as far as the tint's alpha lets it.
 */
#include "QuillmarUI/Panels/PanelCard.h"

#include <QPainter>

namespace quillmar::ui {

PanelCard::PanelCard(QMEnvironment& environment, std::optional<QColor> tint, QWidget* parent)
    : QMCard(environment, QMCardLevel::paper, std::nullopt, parent), m_tint(std::move(tint))
{
}

void PanelCard::setTint(std::optional<QColor> tint)
{
    // An equal tint costs no repaint.
    if (tint == m_tint)
        return;
    m_tint = std::move(tint);
    update();
}

void PanelCard::paintEvent(QPaintEvent* event)
{
    QMCard::paintEvent(event);
    if (!m_tint || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(QMCardPaint::shape(QRectF(rect()), corner()), *m_tint);
}

} // namespace quillmar::ui

#include "moc_PanelCard.cpp"
