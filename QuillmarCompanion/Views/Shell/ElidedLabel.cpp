/*
 * Draws a label's text itself, on one line and cut to the width it has, in place of QLabel's own
 * painting. The stored text stays as it was set; control characters are replaced and the ellipsis
 * added only when measuring or painting. Size hints and painting both go through oneLine(), so the
 * measured text is the drawn one.
 */
#include "QuillmarCompanion/Views/Shell/ElidedLabel.h"

#include "models/Coding/Text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::shell {

QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // Replaced one for one, so the length stays the same. The parameter `text` does not hide
        // the namespace, since a name before :: is looked up only among namespaces and types.
        if (text::isControl(c))
            c = u' ';
    }
    return out;
}

ElidedLabel::ElidedLabel(QString text, QFont font, std::function<ui::QMColorToken()> ink, QWidget* parent)
    : QLabel(parent), m_ink(std::move(ink))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
    setText(std::move(text));
    // Ignored lets a layout give the label any width, so a long text cannot widen its column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedLabel::setBackground(std::function<ui::QMColorToken()> background)
{
    m_background = std::move(background);
    update();
}

QString ElidedLabel::shownText(int width) const
{
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, width);
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up, so the text fits whole where it is given its size.
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    return {int(std::ceil(metrics.horizontalAdvance(oneLine(text())))) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

// Leaves out the text's width, so the label may shrink until only its margins remain.
QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_background)
        painter.fillRect(rect(), m_background().resolve());
    painter.setPen(inkColour());
    painter.setFont(font());
    // Only the horizontal part of the alignment is honoured; the line is always centred
    // vertically.
    const Qt::Alignment flags = (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    painter.drawText(contentsRect(), int(flags.toInt()), shownText(contentsRect().width()));
}

} // namespace quillmar::shell
