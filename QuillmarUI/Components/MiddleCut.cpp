/*
 * Fits text to a line limit by a binary search over how many characters to keep, laying out each
 * candidate to count its lines.
 */
#include "QuillmarUI/Components/MiddleCut.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace quillmar::ui {

int wrappedLineCount(const QString& text, const QFont& font, double width, int maxLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid() && lines <= maxLines; line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString middleCut(const QString& text, const QFont& font, double width, int maxLines)
{
    if (wrappedLineCount(text, font, width, maxLines) <= maxLines)
        return text;
    qsizetype low = 0;
    qsizetype high = text.size();
    // An odd count gives its extra character to the start: 5 kept is 3 and 2.
    const auto cut = [&text](qsizetype kept) -> QString {
        const qsizetype head = (kept + 1) / 2;
        return text.left(head) + QStringLiteral("\u2026") + text.right(kept - head);
    };
    while (low < high) {
        // Rounds up so the range always shrinks: with low 4 and high 5, rounding down could try 4
        // forever.
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedLineCount(cut(middle), font, width, maxLines) <= maxLines)
            low = middle;
        else
            high = middle - 1;
    }
    // Still 0 when no cut fits, which leaves the ellipsis alone.
    return cut(low);
}

} // namespace quillmar::ui
