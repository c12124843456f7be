/*
 * Paints and measures a clickable folder row by hand, and wraps tree rows with an indent and
 * connector lines. The header has no child widgets: sizeHint and paintEvent each walk the same run
 * of paddings, boxes and gaps, so a change in one has to be matched in the other. A click or Space
 * only emits activated; the open state changes when the owner calls setExpanded, which renews the
 * hint and repaints. The connector forwards size questions to its content and adds the indent to
 * the width.
 */
#include "QuillmarUI/Workers/QMFolderHeader.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSpacing.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

QFont titleFont()
{
    QFont font = QMTypography::font(QMType::eventRow);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont folderCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

constexpr double kCountPaddingX = 4;
constexpr double kCountPaddingY = 1;

} // namespace

QMFolderHeader::QMFolderHeader(QString title, std::optional<QString> subtitle, std::optional<qint64> count,
                               QColor tint, QString systemImage, bool isExpanded, QWidget* parent)
    : PaintedElement(parent), m_title(std::move(title)), m_subtitle(std::move(subtitle)), m_count(count),
      m_tint(std::move(tint)), m_systemImage(std::move(systemImage)), m_expanded(isExpanded)
{
    setAccessibleRole(QAccessible::Button);
    setAccessibleDescription(hint(m_expanded));
    // Taking focus by Tab as well as by click is what lets Space reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The count is spoken before the subtitle, and the singular is kept for exactly 1, so 0 reads "0
// items".
QString QMFolderHeader::spokenLabel(const QString& title, const std::optional<QString>& subtitle,
                                    std::optional<qint64> count)
{
    QStringList parts = {oneLineForLayout(title)};
    if (count)
        parts.append(QString::number(*count) + (*count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
    if (subtitle)
        parts.append(oneLineForLayout(*subtitle));
    return parts.join(QStringLiteral(", "));
}

QString QMFolderHeader::hint(bool isExpanded)
{
    return isExpanded ? QStringLiteral("Collapses the folder") : QStringLiteral("Expands the folder");
}

void QMFolderHeader::setExpanded(bool isExpanded)
{
    m_expanded = isExpanded;
    setAccessibleDescription(hint(m_expanded));
    update();
}

// A count of zero still gives "0" and so a badge; only an absent count leaves the badge out.
std::optional<QString> QMFolderHeader::countText() const
{
    if (!m_count)
        return std::nullopt;
    return QString::number(*m_count);
}

QSize QMFolderHeader::sizeHint() const
{
    const QFontMetricsF title(titleFont());
    const QFontMetricsF caption(folderCaptionFont());
    double text = title.horizontalAdvance(oneLineForLayout(m_title));
    if (m_subtitle)
        text = std::max(text, caption.horizontalAdvance(oneLineForLayout(*m_subtitle)));
    // The fixed parts add up to 88. paintEvent uses 80 of them beside the text and badge, so 8 are
    // left to absorb the badge width being rounded up there.
    double width = 2 * kPadding + kChevronBox + kSpacing + kTile + kSpacing + text + kSpacing + kSpacing;
    if (const auto count = countText())
        width += caption.horizontalAdvance(*count) + 2 * kCountPaddingX;
    return {int(std::ceil(width)), int(QMSpacing::hitTarget)};
}

QSize QMFolderHeader::minimumSizeHint() const
{
    return {int(2 * kPadding + kChevronBox + kSpacing + kTile), int(QMSpacing::hitTarget)};
}

void QMFolderHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = QMSymbols::pixelRatio(painter);
    const double midY = height() / 2.0;
    double x = kPadding;

    // Chevron, turned a quarter down when open.
    const QFont chevronFont = [] {
        QFont font = folderCaptionFont();
        font.setWeight(QFont::DemiBold);
        return font;
    }();
    const double chevron = std::round(QFontMetricsF(chevronFont).ascent());
    painter.save();
    // With the origin in the middle of the chevron box, the quarter turn spins the symbol in
    // place. The save and restore around it keep the transform off everything drawn later.
    painter.translate(x + kChevronBox / 2, midY);
    if (m_expanded)
        painter.rotate(90);
    painter.drawPixmap(QPointF(-chevron / 2, -chevron / 2),
                       QMSymbols::pixmap(QStringLiteral("chevron.right"), QMColor::inkTertiary().resolve(), chevron, dpr));
    painter.restore();
    x += kChevronBox + kSpacing;

    // Icon tile.
    const QRectF tile(x, midY - kTile / 2, kTile, kTile);
    QColor tileFill = m_tint;
    // Scales the tint's own alpha instead of replacing it: an opaque tint gives 0.14, a
    // half-transparent one 0.07.
    tileFill.setAlphaF(float(m_tint.alphaF() * 0.14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileFill);
    painter.drawRoundedRect(tile, 8, 8);
    const double icon = 15;
    painter.drawPixmap(QPointF(tile.center().x() - icon / 2, tile.center().y() - icon / 2),
                       QMSymbols::pixmap(m_systemImage, m_tint, icon, dpr));
    x = tile.right() + kSpacing;

    // Count badge at the trailing edge.
    const QFontMetricsF caption(folderCaptionFont());
    // The badge is placed before the text because `right` becomes the text's trailing limit: one
    // gap left of the badge, or one gap inside the padding without it.
    double right = width() - kPadding;
    if (const auto count = countText()) {
        const double w = std::ceil(caption.horizontalAdvance(*count)) + 2 * kCountPaddingX;
        const double h = std::ceil(caption.height()) + 2 * kCountPaddingY;
        const QRectF badge(right - w, midY - h / 2, w, h);
        painter.setBrush(QMColor::surface.resolve());
        painter.drawRoundedRect(badge, h / 2, h / 2);
        painter.setFont(folderCaptionFont());
        painter.setPen(QMColor::inkSecondary.resolve());
        painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, *count);
        right = badge.left() - kSpacing;
    } else {
        right -= kSpacing;
    }

    // Title and subtitle, one line each, cut at the end.
    const QFontMetricsF title(titleFont());
    // In a very narrow row `right` falls left of `x`; the clamp then leaves an empty text
    // rectangle instead of a negative one.
    const double textWidth = std::max(0.0, right - x);
    // The lines are centred as one block with 1 between them: a title of 16 and a caption of 13
    // make 30, starting 15 above the middle.
    const double block = title.height() + (m_subtitle ? 1 + caption.height() : 0);
    double y = midY - block / 2;
    painter.setFont(titleFont());
    painter.setPen(QMColor::ink.resolve());
    painter.drawText(QRectF(x, y, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     title.elidedText(oneLineForLayout(m_title), Qt::ElideRight, textWidth));
    if (m_subtitle) {
        y += title.height() + 1;
        painter.setFont(folderCaptionFont());
        painter.setPen(QMColor::inkTertiary().resolve());
        painter.drawText(QRectF(x, y, textWidth, caption.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         caption.elidedText(oneLineForLayout(*m_subtitle), Qt::ElideRight, textWidth));
    }
    if (hasFocus()) {
        painter.setPen(QPen(QMColor::accent.resolve(), 2));
        // The brush may still hold the badge's fill, which would cover the row. The inset of 1
        // keeps the 2 wide stroke inside the widget.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void QMFolderHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    PaintedElement::mousePressEvent(event);
}

void QMFolderHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        // Cleared wherever the release lands, so dragging off the row before letting go cancels
        // the click.
        m_pressed = false;
        if (rect().contains(event->position().toPoint()))
            Q_EMIT activated();
        event->accept();
        return;
    }
    PaintedElement::mouseReleaseEvent(event);
}

void QMFolderHeader::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat goes to the base class, so holding Space activates the folder once.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        Q_EMIT activated();
        event->accept();
        return;
    }
    PaintedElement::keyPressEvent(event);
}

// `content` must not be null; it becomes a child and is deleted with the connector. A NaN,
// infinite or negative indent turns into 0, which the later conversions to int rely on. The size
// policy is copied once, so later changes to the content's policy are not followed.
TreeConnector::TreeConnector(QWidget* content, bool isLast, bool elbow, double indent, QWidget* parent)
    : QWidget(parent), m_content(content), m_isLast(isLast), m_elbow(elbow),
      m_indent(std::isfinite(indent) ? std::max(0.0, indent) : 0.0)
{
    content->setParent(this);
    setSizePolicy(content->sizePolicy());
}

// `spineX` counts from the left edge of `area`. In an area 20 wide and 40 high with `spineX` 9.2,
// the spine runs down to y 40, or 20 for a last child, and the elbow goes from (9.2, 20) to (18,
// 20).
QPainterPath TreeConnector::shape(const QRectF& area, bool isLast, bool elbow, double spineX)
{
    QPainterPath path;
    const double x = area.left() + spineX;
    path.moveTo(x, area.top());
    path.lineTo(x, isLast ? area.center().y() : area.bottom());
    if (elbow) {
        path.moveTo(x, area.center().y());
        path.lineTo(area.right() - kElbowGap, area.center().y());
    }
    return path;
}

QSize TreeConnector::sizeHint() const
{
    return m_content->sizeHint() + QSize(int(std::ceil(m_indent)), 0);
}

QSize TreeConnector::minimumSizeHint() const
{
    return m_content->minimumSizeHint() + QSize(int(std::ceil(m_indent)), 0);
}

bool TreeConnector::hasHeightForWidth() const
{
    return m_content->hasHeightForWidth();
}

// Rounds the indent up exactly as resizeEvent does, so the content is asked about the width it
// will get: an indent of 18.5 in a width of 200 leaves 181.
int TreeConnector::heightForWidth(int width) const
{
    return m_content->heightForWidth(std::max(0, width - int(std::ceil(m_indent))));
}

void TreeConnector::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int left = int(std::ceil(m_indent));
    m_content->setGeometry(left, 0, std::max(0, width() - left), height());
}

void TreeConnector::paintEvent(QPaintEvent*)
{
    // Without an indent there is no gutter to draw in, and the elbow would run backwards to -2.
    if (m_indent <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QMColor::hairline.resolve(), kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape(QRectF(0, 0, m_indent, height()), m_isLast, m_elbow, m_indent * kSpineShare));
}

} // namespace quillmar::ui

#include "moc_QMFolderHeader.cpp"
