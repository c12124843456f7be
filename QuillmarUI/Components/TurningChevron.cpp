/*
 * Draws a symbol rotated by an angle fetched from a callback at paint time. The widget is not told
 * when the angle changes, so its owner must call update() on it to show a new one, and the
 * callback must stay callable as long as the widget paints.
 */
#include "QuillmarUI/Components/TurningChevron.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QPainter>

namespace quillmar::ui {

TurningChevron::TurningChevron(int side, std::function<double()> angle, QWidget* parent)
    : QWidget(parent), m_angle(std::move(angle))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TurningChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Taken in floating point: a side of 9 gives 4.5, where QRect::center() would give 4 and turn
    // the chevron off its middle.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(m_angle());
    painter.translate(-centre);
    painter.drawPixmap(QPointF(0, 0), QMSymbols::pixmap(QStringLiteral("chevron.right"), QMColor::inkTertiary().resolve(),
                                                        width(), QMSymbols::pixelRatio(painter)));
}

} // namespace quillmar::ui

#include "moc_TurningChevron.cpp"
