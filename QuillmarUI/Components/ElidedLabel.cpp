/*
 * Turns text of unknown length and content into something cheap to lay out, then measures or
 * paints it on one line or a few. Both the label and the free wrapping function go through the
 * same step first, which caps the length and blanks control characters, so measuring, cutting and
 * drawing see the same string. The label keeps two results: its last measured advance, and a
 * painted picture filed under a key made of what the drawing depends on.
 */
#include "QuillmarUI/Components/ElidedLabel.h"

#include "QuillmarUI/Surfaces/QMPaintCache.h"

#include "models/Coding/Text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include <cmath>

namespace quillmar::ui {

QString oneLine(const QString& text)
{
    // One character replaces one, so the length and the positions in the text stay as they were.
    QString out = text;
    for (QChar& c : out) {
        if (text::isControl(c))
            c = u' ';
    }
    return out;
}

QString oneLineForLayout(const QString& text)
{
    qsizetype length = std::min(text.size(), kLaidOutCharacters);
    // With 5000 characters and a high surrogate at index 4095, the cut moves from 4096 to 4095 and
    // the pair is dropped whole.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return oneLine(text.left(length));
}

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines)
{
    const QString line = oneLineForLayout(text);
    QStringList lines;
    if (maxLines <= 0 || line.isEmpty())
        return lines;
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        // A zero or negative width counts as one pixel, so lines still advance through the text.
        textLine.setLineWidth(std::max(1.0, width));
        // With a limit of 3 this is reached once two lines are stored. The third then takes
        // everything from its start, whatever length the layout gave it, so the ellipsis appears
        // only if the remainder is too wide.
        if (lines.size() == maxLines - 1) {
            // The last line allowed: the rest of the text, cut with an ellipsis if it does not fit.
            const QString rest = line.mid(textLine.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, std::max(1.0, width)));
            break;
        }
        // Trimming removes the space left at the wrap point, which would otherwise shift a centred
        // or right-aligned line.
        lines.append(line.mid(textLine.textStart(), textLine.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

ElidedLabel::ElidedLabel(QString text, QFont font, std::function<QMColorToken()> ink, QWidget* parent)
    : QLabel(parent), m_ink(std::move(ink))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
    setText(std::move(text));
    // Ignored lets a layout give the label less or more than its hint, so a long text can't push
    // its column wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Clicks and hover pass to the widget underneath, so a label laid over a button or row doesn't
    // block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedLabel::setBackground(std::function<QMColorToken()> background)
{
    m_background = std::move(background);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    update();
}

QString ElidedLabel::shownText(int width) const
{
    return fontMetrics().elidedText(oneLineForLayout(text()), m_elide, width);
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up, so the text fits whole where it is given its size. Shaping the line is the
    // cost: its advance is kept for the text and font it was measured in.
    if (m_measuredAdvance < 0 || text() != m_measuredText || font() != m_measuredFont) {
        // The margins stay out of the kept value and are added on each call, so changing them
        // needs no new measurement. An advance of 41.2 is kept as 42.
        m_measuredText = text();
        m_measuredFont = font();
        m_measuredAdvance = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(oneLineForLayout(text()))));
    }
    const QMargins margins = contentsMargins();
    return {m_measuredAdvance + margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // No text width is counted, so the label may shrink until only its margins are left.
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor background = m_background ? m_background().resolve() : QColor(Qt::transparent);
    const QColor ink = inkColour();
    // Only the horizontal part of the label's alignment is honoured; the line is centred
    // vertically whatever was set.
    const Qt::Alignment flags = (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    const QRect box = contentsRect();
    // Cutting and shaping the text is most of a paint: the line is painted once per text, font,
    // colours and box, and copied after.
    const QByteArray key = QByteArrayLiteral("elided|") + text().toUtf8() + '|' + QMPaintCache::fontKey(font()) + '|'
                           + QMPaintCache::colourKey(ink) + '|' + QMPaintCache::colourKey(background) + '|'
                           + QByteArray::number(int(flags.toInt())) + '|' + QByteArray::number(int(m_elide)) + '|'
                           + QByteArray::number(box.x()) + ',' + QByteArray::number(box.y()) + ','
                           + QByteArray::number(box.width()) + ',' + QByteArray::number(box.height());
    // The drawing runs only when no picture is kept under the key, so a new input used in here has
    // to join the key too, or an outdated picture would be copied.
    QMPaintCache::draw(painter, rect(), key, [&](QPainter& offscreen) {
        if (m_background)
            offscreen.fillRect(rect(), background);
        offscreen.setPen(ink);
        offscreen.setFont(font());
        offscreen.drawText(box, int(flags.toInt()), shownText(box.width()));
    });
}

} // namespace quillmar::ui

#include "moc_ElidedLabel.cpp"
