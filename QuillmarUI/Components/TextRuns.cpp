/*
 * Lays out several styled pieces of text as one paragraph. layOut serves both measuring and
 * painting: heightForWidth and lineCount call it without a painter, paintEvent with one, so the
 * height reported and the lines drawn come from the same steps. Nothing is cached, and the runs
 * stay as given at construction.
 */
#include "QuillmarUI/Components/TextRuns.h"

#include "QuillmarUI/Components/ElidedLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quillmar::ui {

TextRuns::TextRuns(QList<TextRun> runs, int maxLines, QWidget* parent)
    : QWidget(parent), m_runs(std::move(runs)), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Without this flag a layout would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text());
}

QString TextRuns::text() const
{
    QString joined;
    for (const TextRun& run : m_runs)
        joined += run.text;
    return joined;
}

double TextRuns::layOut(double width, QPainter* painter, int* lines) const
{
    if (m_runs.isEmpty())
        return 0;
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const TextRun& run : m_runs) {
        const QString piece = oneLineForLayout(run.text);
        QTextLayout::FormatRange range;
        // Offsets count in the joined string, so they come from the prepared piece, not run.text:
        // pieces of 5 and 8 characters start at 0 and 5.
        range.start = int(all.size());
        range.length = int(piece.size());
        range.format.setFont(run.font);
        range.format.setForeground(run.ink ? run.ink().resolve() : palette().color(QPalette::WindowText));
        formats.append(range);
        all += piece;
    }
    QTextLayout layout(all, m_runs.front().font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // Text beyond the last permitted line gets no QTextLine, so it is neither measured nor drawn,
    // and no ellipsis marks the cut.
    for (int n = 0; n < m_maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (lines)
            ++*lines;
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, QPointF(0, 0));
    return y;
}

int TextRuns::lineCount(int width) const
{
    int lines = 0;
    layOut(width, nullptr, &lines);
    return lines;
}

// Rounded up so that the last line keeps its bottom edge: 31.2 becomes 32.
int TextRuns::heightForWidth(int width) const { return int(std::ceil(layOut(width, nullptr))); }

QSize TextRuns::sizeHint() const
{
    const int width = 240;
    return {width, heightForWidth(width)};
}

// One line high: the height for the width the layout gives comes from `heightForWidth`. (A
// minimum taken from the current width goes stale as soon as the width changes, since nothing
// asks the layout again.)
QSize TextRuns::minimumSizeHint() const
{
    if (m_runs.isEmpty())
        return {0, 0};
    return {0, int(std::ceil(QFontMetricsF(m_runs.front().font).lineSpacing()))};
}

void TextRuns::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Keeps the lines inside the widget when it is given less height than it asked for.
    painter.setClipRect(rect());
    layOut(width(), &painter);
}

} // namespace quillmar::ui

#include "moc_TextRuns.cpp"
