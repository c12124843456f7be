/*
 * Turns outside bytes and text into something a view can show, and draws two small text widgets.
 * The free functions keep no state of their own, though decodeBounded sets Qt's process-wide image
 * limit. Both widgets resolve their colour through a stored function at each paint, whereas
 * plainLabel fixes its colour when called. CapsuleChip measures and paints with the same style
 * numbers; MiddleCutText measures the full text but paints the cut one.
 */
#include "QuillmarUI/Artifacts/ArtifactParts.h"

#include "QuillmarUI/Components/MiddleCut.h"

#include "QuillmarUI/Tokens/QMSymbols.h"
#include "models/Coding/Text.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace ArtifactParts {

QImage decodeBounded(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // QBuffer takes a pointer to a non-const array. The copy shares its data with the argument, so
    // no bytes are duplicated for reading.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // The limit is the reader's, for every decode of the process; it is set before each read
    // so no other setting of it lets a page through unbounded.
    QImageReader::setAllocationLimit(kDecodeLimitMiB);
    QImageReader reader(&buffer);
    // A buffer has no file name to suggest a format, so the content decides.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // Refuses a large picture from its declared size, at 4 bytes a pixel, before any pixel is
    // decoded. 8192 × 8192 comes to exactly 256 MiB and passes; one more column is refused. The
    // product is taken in double because it could overflow an int. A format that gives no size up
    // front goes on to read(), under the reader's own limit.
    if (size.isValid() && double(size.width()) * size.height() * 4 > double(kDecodeLimitMiB) * 1024 * 1024)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QString shown(const QString& text)
{
    return text::withVisibleMarks(text);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QMColorToken& ink, QWidget* parent, bool wrap)
{
    auto* label = new QLabel(parent);
    // QLabel's default guesses the format and would render markup found in the text; as plain text
    // the tags stay visible characters.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    label->setText(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink.resolve());
    label->setPalette(palette);
    return label;
}

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplied, not replaced: a colour already at 0.5 taken at 0.14 ends at 0.07.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

long long roundHalfAway(double value)
{
    // 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<long long>(std::round(value));
}

} // namespace ArtifactParts

CapsuleChip::CapsuleChip(QString symbol, QString text, std::function<QMColorToken()> tint, Style style,
                         QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_text(std::move(text)), m_tint(std::move(tint)),
      m_style(std::move(style))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(m_style.font);
}

QSize CapsuleChip::sizeHint() const
{
    const QFontMetricsF metrics(m_style.font);
    double width = metrics.horizontalAdvance(m_text);
    // Without a symbol its spacing goes too. Text 30 wide, an ascent of 10.4 and the default style
    // give 30 + 10 + 2 + 16 = 58.
    if (!m_symbol.isEmpty())
        width += std::round(metrics.ascent()) + m_style.spacing;
    return {int(std::ceil(width + 2 * m_style.horizontalPadding)),
            int(std::ceil(metrics.height() + 2 * m_style.verticalPadding))};
}

void CapsuleChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = m_tint().resolve();
    const QRectF bounds(rect());
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, ArtifactParts::withOpacity(tint, 0.14));
    const double inset = m_style.lineWidth / 2;
    const QRectF inner = bounds.adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(ArtifactParts::withOpacity(tint, m_style.lineOpacity), m_style.lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    const QFontMetricsF metrics(m_style.font);
    double x = m_style.horizontalPadding;
    if (!m_symbol.isEmpty()) {
        const double side = std::round(metrics.ascent());
        painter.drawPixmap(QPointF(x, (bounds.height() - side) / 2),
                           QMSymbols::pixmap(m_symbol, tint, side, QMSymbols::pixelRatio(painter)));
        // The text moves on by the same rounded side and spacing that sizeHint added.
        x += side + m_style.spacing;
    }
    painter.setFont(m_style.font);
    painter.setPen(tint);
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// A limit of zero or less becomes one line.
MiddleCutText::MiddleCutText(QString text, QFont font, std::function<QMColorToken()> ink, int maxLines,
                             QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_ink(std::move(ink)),
      m_maxLines(std::max(1, maxLines))
{
    setFont(m_font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Assistive technology gets the full text, even when the drawn one has lost its middle.
    setAccessibleName(m_text);
}

int MiddleCutText::layOut(const QString& text, double width, QPainter* painter) const
{
    QTextLayout layout(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    double y = 0;
    // The <= allows one line past the limit, so a long text can be told from one that just fits:
    // with a limit of 2, a text of five lines returns 3. The extra line is counted but never
    // drawn.
    while (lines <= m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (painter && lines < m_maxLines)
            line.draw(painter, QPointF(0, 0));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString MiddleCutText::shownText(double width) const
{
    return middleCut(m_text, m_font, width, m_maxLines);
}

int MiddleCutText::heightForWidth(int width) const
{
    // The extra line is taken off again, and the height never falls below one line.
    const int lines = std::min(layOut(m_text, width, nullptr), m_maxLines);
    return int(std::ceil(std::max(1, lines) * QFontMetricsF(m_font).lineSpacing()));
}

QSize MiddleCutText::sizeHint() const
{
    const int width = 240;
    return {width, heightForWidth(width)};
}

QSize MiddleCutText::minimumSizeHint() const
{
    // No minimum width, so a layout may squeeze the text; the cut adapts to whatever width is
    // left.
    return {0, int(std::ceil(QFontMetricsF(m_font).lineSpacing()))};
}

void MiddleCutText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    painter.setPen(m_ink().resolve());
    // Cut and layout must use the same width and font, or the shortened text could wrap past the
    // limit and lose its end.
    layOut(shownText(width()), width(), &painter);
}

} // namespace quillmar::ui

#include "moc_ArtifactParts.cpp"
