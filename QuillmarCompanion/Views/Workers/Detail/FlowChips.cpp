/*
 * Turns a list of texts into capsule widgets and hands them to the wrapping layout, which decides
 * where each one goes. A chip reports a size measured from its own text and font and paints itself
 * within it; the row reads its chips back out of the layout, so it keeps no separate list of
 * widgets.
 */
#include "QuillmarCompanion/Views/Workers/Detail/FlowChips.h"

#include "QuillmarCompanion/Views/Workers/Detail/FlowLayout.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::workerviews {

// The text is put on one line before it is stored, so measuring, painting and the accessible name
// all use the same string.
FlowChip::FlowChip(QString text, QWidget* parent) : QWidget(parent), m_text(ui::oneLineForLayout(text))
{
    setFont(WorkerFonts::captionMonospaced());
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FlowChip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounding up keeps the end of the text from being cut: a text 41.2 wide gives 42 + 2 * 8 =
    // 58.
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * kHorizontalPadding,
            int(std::ceil(metrics.height())) + 2 * kVerticalPadding};
}

void FlowChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    const double radius = outer.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(outer, radius, radius);
    painter.fillPath(capsule, ui::QMColor::surface.resolve());
    // A one-pixel pen is centred on its path, so the outline moves in by half a pixel to stay
    // inside the widget.
    const QRectF inner = outer.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ui::QMColor::hairline.resolve(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    painter.setPen(ui::QMColor::inkSecondary.resolve());
    painter.setFont(font());
    painter.drawText(outer.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding),
                     Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

FlowChips::FlowChips(QStringList items, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_flow(new FlowLayout(kSpacing, kSpacing, this))
{
    // The loop reads m_items because items has been moved from.
    for (const QString& item : m_items)
        m_flow->addWidget(new FlowChip(item, this));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<FlowChip*> FlowChips::chips() const
{
    QList<FlowChip*> out;
    for (int i = 0; i < m_flow->count(); ++i) {
        if (auto* chip = qobject_cast<FlowChip*>(m_flow->itemAt(i)->widget()))
            out.append(chip);
    }
    return out;
}

} // namespace quillmar::workerviews

#include "moc_FlowChips.cpp"
