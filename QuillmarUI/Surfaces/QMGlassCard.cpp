/*
 * Paints a translucent rounded card and hosts at most one current content widget in a margin-free
 * layout. Painting goes through the static `paintGlass`, which takes all its inputs as arguments,
 * so other widgets can draw the same surface without a card.
 */
#include "QuillmarUI/Surfaces/QMGlassCard.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillmar::ui {

QMGlassCard::QMGlassCard(QMEnvironment& environment, std::optional<QColor> tint, std::optional<QString> morphID,
                         QWidget* parent)
    : QWidget(parent), m_environment(environment), m_tint(std::move(tint))
{
    Q_UNUSED(morphID);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The setting is read afresh at each paint, so a repaint is all a change needs.
    connect(&environment, &QMEnvironment::reduceTransparencyChanged, this, qOverload<>(&QWidget::update));
}

void QMGlassCard::setContent(QWidget* content)
{
    // The old widget goes only once control returns to the event loop, so it may be replaced from
    // within its own signal handler.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void QMGlassCard::paintGlass(QPainter& painter, const QRectF& rect, const std::optional<QColor>& tint,
                             bool reduceTransparency)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QPainterPath card = QMCardPaint::shape(rect, kCorner);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (reduceTransparency) {
        painter.fillPath(card, QMColor::paper.resolve());
    } else {
        painter.setOpacity(painter.opacity() * kPaperOpacity);
        painter.fillPath(card, QMColor::paper.resolve());
        // Undoes the paper's factor so the tint is laid at the caller's opacity: at 0.5 the paper
        // gets 0.39, the tint 0.5 again.
        painter.setOpacity(painter.opacity() / kPaperOpacity);
        if (tint)
            painter.fillPath(card, *tint);
    }
    painter.restore();
    QMCardPaint::paintEdgeHighlight(painter, rect, kCorner);
}

void QMGlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintGlass(painter, QRectF(rect()), m_tint, m_environment.reduceTransparency());
}

} // namespace quillmar::ui

#include "moc_QMGlassCard.cpp"
