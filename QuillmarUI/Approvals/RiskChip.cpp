/*
 * Sizes and paints the chip from two shared sources: word() for the text and the helpers for the
 * font and symbol side. sizeHint and paintEvent must add up the same paddings, side and spacing,
 * or the word is clipped or sits off centre. The only thing that changes after construction is
 * m_risk, through setRisk.
 */
#include "QuillmarUI/Approvals/RiskChip.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

QFont wordFont()
{
    // The status-word look: footnote, medium, small capitals (the first letter stays a capital).
    return QMTypography::font(QMType::statusWord);
}

double symbolSide(const QWidget& widget)
{
    return std::round(QFontMetricsF(widget.font()).ascent());
}

} // namespace

RiskChip::RiskChip(RiskLevel risk, QWidget* parent) : PaintedElement(parent), m_risk(risk)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks fall through to the widget underneath, so a chip inside a button does not swallow the
    // button's taps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString RiskChip::word(RiskLevel risk)
{
    switch (risk) {
    case RiskLevel::safe:
        return QStringLiteral("Safe");
    case RiskLevel::caution:
        return QStringLiteral("Caution");
    // critical leaves the switch for the last return, so a value outside the enum also reads as
    // the gravest level.
    case RiskLevel::critical:
        break;
    }
    return QStringLiteral("Critical");
}

void RiskChip::setRisk(RiskLevel risk)
{
    m_risk = risk;
    // The words differ in length, so the layout must ask for the size again; update() alone would
    // repaint in the old width.
    updateGeometry();
    update();
}

QSize RiskChip::sizeHint() const
{
    const QFontMetricsF metrics(wordFont());
    const double side = symbolSide(*this);
    // With a 10 point symbol and a word 40 wide: 16 + 10 + 4 + 40 = 70.
    const double width = 2 * kHorizontalPadding + side + kSpacing + metrics.horizontalAdvance(word(m_risk));
    const double height = 2 * kVerticalPadding + std::max(side, metrics.height());
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void RiskChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, QMColor::risk(m_risk).resolve());
    // A stroke is centred on its path, so a 1.5 line needs an inset of 0.75 on each side.
    if (hasBorder(m_risk)) {
        // Inside the edge: inset by half the line, so the chip keeps its size.
        const QRectF inner = bounds.adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
        QPen pen(QColor::fromRgbF(1, 1, 1, float(kBorderOpacity)), kBorderWidth, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    const double side = symbolSide(*this);
    painter.drawPixmap(QPointF(kHorizontalPadding, (height() - side) / 2),
                       QMSymbols::pixmap(QMSymbols::risk(m_risk), Qt::white, side, QMSymbols::pixelRatio(painter)));
    painter.setFont(wordFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(kHorizontalPadding + side + kSpacing, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, word(m_risk));
}

} // namespace quillmar::ui

#include "moc_RiskChip.cpp"
