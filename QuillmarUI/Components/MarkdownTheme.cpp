/*
 * Dresses the document Qt's HTML reader has built in a theme and paints what text formats cannot
 * hold. QMMarkdownTheme::apply() rewrites the formats of blocks, runs, lists and tables and leaves
 * its own properties on them; the painting methods later read those properties back together with
 * the laid-out geometry, so apply() has to come first. MarkdownText calls paintDecorations()
 * before the text is drawn and paintBorders() after it. Format colours are resolved inside
 * apply(), so a palette change needs the text dressed again, while painted colours are resolved at
 * each paint. MarkdownDocumentView stacks one MarkdownText for each piece of a longer source.
 */
#include "QuillmarUI/Components/MarkdownTheme.h"

#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmar::ui {

namespace {

// What a dressed block is, for the painting pass.
constexpr int kBlockKind = QTextFormat::UserProperty + 1;
// Marks a table that apply() has dressed; areas() passes over a table without it.
constexpr int kTableArea = QTextFormat::UserProperty + 2;
// The first number of a numbered list, whose markers the theme draws itself.
constexpr int kListStart = QTextFormat::UserProperty + 3;
// Stored as an int under kBlockKind. A missing property also reads as 0, so a block that was not
// dressed counts as plainBlock.
enum BlockKind { plainBlock = 0, codeBlock = 1, quoteBlock = 2, dividedHeading = 3 };

// QFontInfo gives the size of the font really matched, so a base font set in points works too. The
// floor of 1 keeps the lengths derived from it above zero.
int pixelSize(const QFont& font)
{
    return std::max(1, QFontInfo(font).pixelSize());
}

// Qt's HTML reader marks <code> and <pre> runs by their font family.
bool isCodeRun(const QTextCharFormat& format)
{
    // Either sign is enough: the fixed-pitch flag, or a family such as "Courier New" or
    // "monospace".
    if (format.fontFixedPitch())
        return true;
    const QStringList families = format.fontFamilies().toStringList();
    return std::any_of(families.cbegin(), families.cend(), [](const QString& family) {
        return family.contains(u"courier", Qt::CaseInsensitive) || family.compare(u"monospace", Qt::CaseInsensitive) == 0;
    });
}

int quoteLevel(const QTextBlockFormat& format)
{
    return format.hasProperty(QTextFormat::BlockQuoteLevel) ? format.intProperty(QTextFormat::BlockQuoteLevel) : 0;
}

// Depth first, a table before those nested in its cells; the tables are added to what `out`
// already holds.
void collectTables(QTextFrame* frame, std::vector<QTextTable*>& out)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
            out.push_back(table);
        collectTables(child, out);
    }
}

// The whole block's runs take `format`, in place of the reader's relative and point sizes.
void mergeBlock(const QTextBlock& block, const QTextCharFormat& format)
{
    // The runs are copied before any is changed, since setting a format can split or join the
    // fragments being walked. The ranges stay right because formatting changes no text.
    std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        runs.push_back({{it.fragment().position(), it.fragment().length()}, it.fragment().charFormat()});
    for (auto& [range, charFormat] : runs) {
        // A merge leaves properties it does not name, so an old relative or point size would
        // otherwise remain beside the new pixel size.
        charFormat.clearProperty(QTextFormat::FontSizeAdjustment);
        charFormat.clearProperty(QTextFormat::FontPointSize);
        charFormat.merge(format);
        QTextCursor cursor(block);
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        cursor.setCharFormat(charFormat);
    }
    // The block's own character format is separate from its runs. List markers take their font and
    // ink from it, so it gets the same treatment.
    QTextCursor cursor(block);
    QTextCharFormat blockChar = cursor.blockCharFormat();
    blockChar.clearProperty(QTextFormat::FontSizeAdjustment);
    blockChar.clearProperty(QTextFormat::FontPointSize);
    blockChar.merge(format);
    cursor.setBlockCharFormat(blockChar);
}

// Merges rather than sets, so the run keeps what mergeBlock() gave it, such as its pixel size.
// `position` counts from the start of the document.
void mergeRun(QTextDocument& document, int position, int length, const QTextCharFormat& format)
{
    QTextCursor run(&document);
    run.setPosition(position);
    run.setPosition(position + length, QTextCursor::KeepAnchor);
    run.mergeCharFormat(format);
}

QPainterPath roundedArea(const QRectF& rect, double corner)
{
    QPainterPath path;
    path.addRoundedRect(rect, corner, corner);
    return path;
}

} // namespace

const QMMarkdownTheme& QMMarkdownTheme::shared()
{
    // A function-local static: built exactly once, whichever thread asks first.
    static const QMMarkdownTheme theme;
    return theme;
}

// Keeps colour tokens, not resolved colours, so the one shared theme serves whichever palette is
// current when it is used.
QMMarkdownTheme::QMMarkdownTheme()
    : text(QMColor::ink), link(QMColor::accent), secondaryText(QMColor::inkSecondary), codeBackground(QMColor::surface),
      rule(QMColor::hairline), tableBackground(QMColor::paper), quoteBar(QMColor::accent)
{
    // One row for each heading level, found by level - 1 in apply().
    headings = {{
        {QFont::Bold, 1.9, 0.05, 1.4, 0.6, true, false},
        {QFont::Bold, 1.45, 0.05, 1.4, 0.5, true, false},
        {QFont::DemiBold, 1.2, 0.08, 1.3, 0.4, false, false},
        {QFont::DemiBold, 1.05, 0.08, 1.2, 0.4, false, false},
        {QFont::DemiBold, 0.95, 0.08, 1.1, 0.35, false, false},
        {QFont::DemiBold, 0.82, 0.08, 1.1, 0.35, false, true},
    }};
}

// Empty for a block outside a list and for a list without a stored start, which paintDecorations()
// takes as no number to draw.
QString QMMarkdownTheme::numberText(const QTextBlock& block)
{
    const QTextList* list = block.textList();
    if (!list || !list->format().hasProperty(kListStart))
        return {};
    // itemNumber() counts from 0: a list starting at 7 gives its third item 7 + 2 = 9, shown as
    // "9.". The sum is made in 64 bits so that a very large start cannot overflow.
    const qlonglong number = qlonglong(list->format().intProperty(kListStart)) + list->itemNumber(block);
    //: A numbered list's marker: the item's number and a full stop.
    return QCoreApplication::translate("QMMarkdownTheme", "%1.").arg(number);
}

QColor QMMarkdownTheme::markerInk()
{
    return QMColor::inkTertiary().resolve();
}

// `ownArea` is for a view that is one code block or table: the view then supplies the area, and
// the gap below it is left to the column. `orderedStarts` is used up in the order numbered lists
// are first met; a list beyond its end starts at 1.
void QMMarkdownTheme::apply(QTextDocument& document, const QFont& base, bool ownArea,
                            const std::vector<int>& orderedStarts) const
{
    size_t nextOrdered = 0;
    // The base size in pixels, from which the em and rem lengths below are worked out.
    const double rem = pixelSize(base);
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QColor ink = text.resolve();
    const QColor secondary = secondaryText.resolve();
    const QColor codeFill = codeBackground.resolve();
    // A marker box of at least 1.5 em, and the gap before the item's text.
    QFont fixed(fixedFamily);
    fixed.setPixelSize(int(rem));
    const double twoDigits = QFontMetricsF(fixed).horizontalAdvance(QStringLiteral("00."));
    // If the em box is 24 px and "00." measures 28.8 px at a base of 16, the indent is 28.8 + 8 =
    // 36.8, rounded up to 37.
    document.setIndentWidth(std::ceil(std::max(rem * markerBoxEm, twoDigits) + 0.5 * rem));

    std::vector<QTextTable*> tables;
    collectTables(document.rootFrame(), tables);
    // One change for the layout to follow, not one per run and cell.
    QTextCursor editing(&document);
    editing.beginEditBlock();

    // A code block's closing line break reads as one more, empty line: it goes.
    std::vector<int> emptyCodeEnds;
    // An empty code line goes when code comes before it and none after. Blank lines inside the
    // code stay, and so does a code block that is a single empty line.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = block.next();
        if (block.blockFormat().nonBreakableLines() && block.text().isEmpty() && block.previous().isValid()
            && block.previous().blockFormat().nonBreakableLines()
            && (!next.isValid() || !next.blockFormat().nonBreakableLines()))
            emptyCodeEnds.push_back(block.position());
    }
    // Last to first, so that a removal does not shift the positions still to be handled.
    for (auto it = emptyCodeEnds.rbegin(); it != emptyCodeEnds.rend(); ++it) {
        QTextCursor cursor(&document);
        // The character before an empty block is the separator that ends the previous one;
        // removing it joins the two. With "a" at 0 and its separator at 1, the empty block starts
        // at 2 and the selection is 1 to 2.
        cursor.setPosition(*it - 1);
        cursor.setPosition(*it, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // A view that is one code block pads its text by the document's margin: Qt keeps no top
    // margin on a document's first block.
    bool onlyCode = ownArea;

    // From here on formats change but text does not, so positions noted for a block stay valid
    // until its runs are merged.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        // Unbreakable lines are how a code block is recognised throughout this method.
        const bool code = blockFormat.nonBreakableLines();
        const int quote = quoteLevel(blockFormat);
        QTextTable* table = cursor.currentTable();
        QTextList* list = block.textList();

        // Runs first: inline code and strong text keep their place, links their colour.
        std::vector<std::pair<int, int>> inlineCode;
        std::vector<std::pair<int, int>> strong;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Inside a code block the whole block is styled as code, so its runs must not also get
            // the inline fill and size.
            if (!code && isCodeRun(format))
                inlineCode.emplace_back(fragment.position(), fragment.length());
            // Headings are left out: their weight comes from the heading style for the whole
            // block, bold words included.
            if (level == 0 && format.fontWeight() >= QFont::Bold)
                strong.emplace_back(fragment.position(), fragment.length());
        }

        // The block's own font size. Inline code is scaled from it, so code in a heading grows
        // with the heading.
        double elementPx = rem;
        QTextCharFormat whole;
        whole.setForeground(quote > 0 ? secondary : ink);
        whole.setBackground(Qt::NoBrush);
        blockFormat.setProperty(kBlockKind, plainBlock);
        // The first matching branch wins, so a heading or code block inside a list item is spaced
        // as a heading or as code, not as an item.
        if (level >= 1 && level <= 6) {
            const QMMarkdownHeadingStyle& style = headings[size_t(level - 1)];
            // Kept as a fraction for the margins and line spacing: 16 px at 1.9 em is 30.4, which
            // becomes a 30 px font when rounded below.
            elementPx = rem * style.sizeEm;
            whole.setFontWeight(style.weight);
            if (style.smallCapsSecondary) {
                whole.setFontCapitalization(QFont::SmallCaps);
                whole.setForeground(secondary);
            }
            blockFormat.setTopMargin(style.topMarginRem * rem);
            double bottom = style.bottomMarginRem * rem;
            if (style.divider) {
                // Makes room for the gap and the 1 px rule that paintDecorations() draws under the
                // block. Both places use the same gap, so they must change together.
                bottom += headingPaddingEm * elementPx + 1;
                blockFormat.setProperty(kBlockKind, dividedHeading);
            }
            blockFormat.setBottomMargin(bottom);
            // LineDistanceHeight adds these pixels to the natural line height instead of replacing
            // it.
            blockFormat.setLineHeight(style.lineSpacingEm * elementPx, QTextBlockFormat::LineDistanceHeight);
        } else if (code) {
            elementPx = rem * codeEm;
            whole.setFontFixedPitch(true);
            whole.setFontFamilies({fixedFamily});
            // Each code line is a block of its own, so the vertical padding goes on the first and
            // last of a run and the lines between stay tight.
            const bool first = !block.previous().isValid() || !block.previous().blockFormat().nonBreakableLines();
            const bool last = !block.next().isValid() || !block.next().blockFormat().nonBreakableLines();
            const double padding = ownArea ? 0 : codePadding;
            blockFormat.setLeftMargin(padding);
            blockFormat.setRightMargin(padding);
            blockFormat.setTopMargin(first ? padding : 0);
            // blockBottom is the space outside the area. areas() adds back the padding but not
            // this, so the fill ends above the gap.
            blockFormat.setBottomMargin(last ? padding + (ownArea ? 0 : blockBottom) : 0);
            blockFormat.setLineHeight(codeLineSpacingEm * elementPx, QTextBlockFormat::LineDistanceHeight);
            blockFormat.setProperty(kBlockKind, codeBlock);
        } else if (table) {
            // A table keeps the document margin at 0 when it has the view to itself.
            onlyCode = false;
            blockFormat.setLineHeight(cellLineSpacingEm * rem, QTextBlockFormat::LineDistanceHeight);
            blockFormat.setTopMargin(0);
            blockFormat.setBottomMargin(0);
            if (table->cellAt(cursor).row() == 0) {
                whole.setFontWeight(strongWeight);
                // The header row takes the full ink even inside a quote, where other text is
                // secondary.
                whole.setForeground(ink);
            }
        } else if (list) {
            blockFormat.setTopMargin(listItemTopEm * rem);
            blockFormat.setBottomMargin(0);
        } else if (blockFormat.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            // A thematic break is known by its ruler width property.
            blockFormat.setTopMargin(breakMarginEm * rem);
            blockFormat.setBottomMargin(breakMarginEm * rem);
        } else if (quote > 0) {
            blockFormat.setTopMargin(0);
            blockFormat.setBottomMargin(quoteBottom);
            blockFormat.setLineHeight(paragraphLineSpacingEm * rem, QTextBlockFormat::LineDistanceHeight);
        } else {
            blockFormat.setTopMargin(0);
            blockFormat.setBottomMargin(paragraphBottomEm * rem);
            blockFormat.setLineHeight(paragraphLineSpacingEm * rem, QTextBlockFormat::LineDistanceHeight);
        }
        if (quote > 0) {
            // A bar and 1 em of padding on the leading side for each level, 1 em on the trailing.
            const double step = quoteBarWidth + quotePaddingEm * rem;
            // Replaces the margins set by the branches above. With a step of 19 px, a block two
            // quotes deep starts at 38 px, and code there adds its padding so that its fill still
            // begins right of the bars.
            blockFormat.setLeftMargin(quote * step + (code ? codePadding : 0));
            blockFormat.setRightMargin(quotePaddingEm * rem + (code ? codePadding : 0));
            // Code and divided headings keep their kind, which their painting depends on. The bars
            // are drawn from the quote level, so they still appear beside them.
            if (blockFormat.intProperty(kBlockKind) == plainBlock)
                blockFormat.setProperty(kBlockKind, quoteBlock);
        }
        whole.setProperty(QTextFormat::FontPixelSize, int(std::lround(elementPx)));
        // The format began as a copy of the block's own, so properties not touched here, such as
        // the quote level and indent, carry over.
        cursor.setBlockFormat(blockFormat);
        // The whole block first, then strong text, inline code and links, each merged over the
        // last. A link in inline code thus keeps the code fill and font but takes the link colour.
        mergeBlock(block, whole);

        QTextCharFormat strongFormat;
        strongFormat.setFontWeight(strongWeight);
        for (const auto& [position, length] : strong)
            mergeRun(document, position, length, strongFormat);
        QTextCharFormat codeFormat;
        codeFormat.setFontFixedPitch(true);
        codeFormat.setFontFamilies({fixedFamily});
        codeFormat.setProperty(QTextFormat::FontPixelSize, int(std::lround(elementPx * inlineCodeEm)));
        codeFormat.setForeground(ink);
        codeFormat.setBackground(codeFill);
        for (const auto& [position, length] : inlineCode)
            mergeRun(document, position, length, codeFormat);
        QTextCharFormat linkFormat;
        linkFormat.setForeground(link.resolve());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                mergeRun(document, it.fragment().position(), it.fragment().length(), linkFormat);
        }

        if (list) {
            QTextListFormat listFormat = list->format();
            const bool numbered = listFormat.style() == QTextListFormat::ListDecimal
                                  || listFormat.style() == QTextListFormat::ListLowerAlpha
                                  || listFormat.style() == QTextListFormat::ListUpperAlpha
                                  || listFormat.style() == QTextListFormat::ListLowerRoman
                                  || listFormat.style() == QTextListFormat::ListUpperRoman;
            // Once its first item is handled, a numbered list no longer has a numbered style. The
            // stored start is what keeps later items out of the bullet branch.
            if (numbered || listFormat.hasProperty(kListStart)) {
                // Qt numbers every list from 1: the theme draws the markers, from the list's start.
                if (!listFormat.hasProperty(kListStart)) {
                    // Taken once for a list, not for each item, because the start is then stored
                    // on the list itself.
                    const int start = nextOrdered < orderedStarts.size() ? orderedStarts[nextOrdered] : 1;
                    ++nextOrdered;
                    listFormat.setProperty(kListStart, start);
                }
                listFormat.setStyle(QTextListFormat::ListStyleUndefined);
                listFormat.setNumberSuffix(QStringLiteral("."));
            } else {
                // The nesting level counts bulleted and numbered lists alike.
                const int nesting = std::max(1, listFormat.indent() - quote);
                // The quote depth is taken off the indent: indent 2 outside a quote gives a
                // circle, while indent 2 in a single quote gives 2 - 1 = 1, a disc. The third
                // level and deeper get squares.
                listFormat.setStyle(nesting == 1   ? QTextListFormat::ListDisc
                                    : nesting == 2 ? QTextListFormat::ListCircle
                                                   : QTextListFormat::ListSquare);
            }
            // Later items usually find the format already in place, which spares changing the
            // whole list again.
            if (list->format() != listFormat)
                list->setFormat(listFormat);
            // The marker takes the block's own character format: its ink, and fixed digits.
            const bool drawnNumber = listFormat.hasProperty(kListStart);
            // Has to follow mergeBlock(), which would overwrite the marker's ink and font.
            // paintDecorations() reads both back from the block.
            QTextCharFormat marker = cursor.blockCharFormat();
            marker.setForeground(drawnNumber ? secondary : markerInk());
            if (drawnNumber) {
                marker.setFontFixedPitch(true);
                marker.setFontFamilies({fixedFamily});
            }
            cursor.setBlockCharFormat(marker);
        }
    }

    for (QTextTable* table : tables) {
        QTextTableFormat format = table->format();
        format.setBorder(0);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        format.setCellSpacing(0);
        format.setCellPadding(0);
        format.setBorderCollapse(true);
        // Leaves room around the cells for the outline that paintBorders() draws. setMargin() sets
        // all four sides, so the bottom margin must be set after it.
        format.setMargin(areaBorder);
        format.setBottomMargin(areaBorder + (ownArea ? 0 : blockBottom));
        format.setBackground(Qt::NoBrush);
        format.setProperty(kTableArea, true);
        table->setFormat(format);
        const QColor hairline = rule.resolve();
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                cellFormat.setTopPadding(cellPaddingVertical);
                cellFormat.setBottomPadding(cellPaddingVertical);
                cellFormat.setLeftPadding(cellPaddingHorizontal);
                cellFormat.setRightPadding(cellPaddingHorizontal);
                cellFormat.setTopBorder(0);
                cellFormat.setLeftBorder(0);
                cellFormat.setRightBorder(0);
                // A rule between rows only: none under the last.
                const bool ruled = row + cell.rowSpan() < table->rows();
                // In a table of three rows, row 0 gives 0 + 1 < 3 and is ruled; row 2 gives 3 < 3
                // and is not. A cell spanning down to the last row gets no rule either.
                cellFormat.setBottomBorder(ruled ? 1 : 0);
                cellFormat.setBottomBorderStyle(ruled ? QTextFrameFormat::BorderStyle_Solid
                                                      : QTextFrameFormat::BorderStyle_None);
                cellFormat.setBottomBorderBrush(hairline);
                if (row == 0)
                    cellFormat.setBackground(codeFill);
                else
                    cellFormat.clearBackground();
                cell.setFormat(cellFormat);
            }
        }
    }
    // The document margin pads code on all four sides, in place of the block margins left at 0
    // above.
    if (ownArea)
        document.setDocumentMargin(onlyCode ? codePadding : 0);
    // The layout and contentsChanged listeners follow the grouped edits here. A return added
    // before this line would leave the group open.
    editing.endEditBlock();
}

// Rectangles in document coordinates, tables first and then runs of code. They come from the
// current layout, so they hold only for the width it has now.
std::vector<QMMarkdownTheme::Area> QMMarkdownTheme::areas(const QTextDocument& document) const
{
    std::vector<Area> out;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // The text width is -1 when none is set, and unwrapped lines can run past it, so the larger of
    // the two is used.
    const double width = std::max(document.textWidth(), document.size().width());
    std::vector<QTextTable*> tables;
    collectTables(document.rootFrame(), tables);
    for (QTextTable* table : tables) {
        if (!table->format().boolProperty(kTableArea))
            continue;
        QRectF area = layout->frameBoundingRect(table);
        // The frame's rectangle includes its margins. With a 1 px border and a 16 px gap, a bottom
        // of 200 becomes 200 - 17 + 1 = 184, which drops the gap but keeps the border.
        area.setBottom(area.bottom() - table->format().bottomMargin() + areaBorder);
        area.setRight(std::max(area.right(), width));
        out.push_back({area, true});
    }
    QTextBlock codeStart;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.intProperty(kBlockKind) != codeBlock)
            continue;
        // Holds the first block of a run of code until the last is reached, so the whole run makes
        // one area.
        if (!codeStart.isValid())
            codeStart = block;
        const QTextBlock next = block.next();
        if (next.isValid() && next.blockFormat().intProperty(kBlockKind) == codeBlock)
            continue;
        const double top = layout->blockBoundingRect(codeStart).top() - codePadding;
        const double bottom = layout->blockBoundingRect(block).bottom() + codePadding;
        // What remains of the margin without the padding is the quote's share. With 12 px of
        // padding, a margin of 12 gives 0 and one of 31 gives 19. The floor covers code whose own
        // margin is 0.
        const double left = std::max(0.0, format.leftMargin() - codePadding);
        const double right = width - std::max(0.0, format.rightMargin() - codePadding);
        out.push_back({QRectF(left, top, std::max(0.0, right - left), bottom - top), false});
        codeStart = {};
    }
    return out;
}

// The painter and `clip` must both be in document coordinates. Areas are filled first, so that
// bars, numbers and rules lie on top of them.
void QMMarkdownTheme::paintDecorations(QPainter& painter, const QTextDocument& document, const QRectF& clip) const
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const double width = std::max(document.textWidth(), document.size().width());
    const double rem = pixelSize(document.defaultFont());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Area& area : areas(document)) {
        if (area.rect.intersects(clip))
            painter.fillPath(roundedArea(area.rect, areaCorner), (area.table ? tableBackground : codeBackground).resolve());
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QRectF rect = layout->blockBoundingRect(block);
        if (const int quote = quoteLevel(format); quote > 0 && rect.intersects(clip)) {
            // Each level's bar runs down the block and over the gap to a next block of that depth.
            const double step = quoteBarWidth + quotePaddingEm * rem;
            const QTextBlock next = block.next();
            const int nextQuote = next.isValid() ? quoteLevel(next.blockFormat()) : 0;
            const QColor bar = quoteBar.resolve();
            for (int level = 1; level <= quote; ++level) {
                // From a block at level 2 to one at level 1, the outer bar reaches down to the
                // next block and joins its bar, while the inner one stops at this block's end.
                const double bottom = level <= nextQuote ? layout->blockBoundingRect(next).top() : rect.bottom();
                const QRectF shape((level - 1) * step, rect.top(), quoteBarWidth, bottom - rect.top());
                painter.fillPath(roundedArea(shape, quoteBarCorner), bar);
            }
        }
        if (const QString number = numberText(block); !number.isEmpty() && rect.intersects(clip)) {
            // Right-aligned in the marker box before the item's text, on its first baseline.
            const QTextLayout* lines = block.layout();
            // There is no first line to align with until the block has been laid out.
            if (lines && lines->lineCount() > 0) {
                const QTextLine first = lines->lineAt(0);
                const QFont font = block.charFormat().font();
                const QFontMetricsF metrics(font);
                const double textStart = lines->position().x() + first.x();
                // A number wider than the box widens it to the left, so its right edge stays half
                // a rem from the text. With text at 40 and rem 16, a 20 px number runs from 12 to
                // 32.
                const double box = std::max(markerBoxEm * rem, metrics.horizontalAdvance(number));
                const QRectF markerBox(textStart - 0.5 * rem - box, lines->position().y() + first.y(), box,
                                       first.height());
                painter.setFont(font);
                painter.setPen(block.charFormat().foreground().color());
                // Drawing at a point places the baseline there, hence the line's ascent rather
                // than its top.
                painter.drawText(QPointF(markerBox.right() - metrics.horizontalAdvance(number),
                                         markerBox.top() + first.ascent()),
                                 number);
            }
        }
        // The rule lies below the block's own rectangle, so the test reaches four rem further;
        // otherwise a repaint of just that strip would leave the rule out.
        if (format.intProperty(kBlockKind) == dividedHeading && rect.intersects(clip.adjusted(0, -rem * 4, 0, rem * 4))) {
            // The clamp keeps the index at 0 or 1 whatever level the block carries.
            const double elementPx = rem * headings[size_t(std::clamp(format.headingLevel(), 1, 2) - 1)].sizeEm;
            const double y = rect.bottom() + headingPaddingEm * elementPx;
            painter.fillRect(QRectF(0, y, width, 1), rule.resolve());
        }
    }
    painter.restore();
}

// Runs after the text because cell backgrounds are drawn with it and would cover the outline.
void QMMarkdownTheme::paintBorders(QPainter& painter, const QTextDocument& document, const QRectF& clip) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(rule.resolve(), areaBorder);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path: moving the path in by half the border keeps the line inside
    // the area, and taking the same off the corner keeps the curves parallel.
    const double inset = areaBorder / 2;
    for (const Area& area : areas(document)) {
        if (area.rect.intersects(clip))
            painter.drawPath(roundedArea(area.rect.adjusted(inset, inset, -inset, -inset), areaCorner - inset));
    }
    painter.restore();
}

MarkdownDocumentView::MarkdownDocumentView(const QString& markdown, const QFont& base, QWidget* parent)
    : QWidget(parent), m_base(base), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Comes last, as it uses the column and the base font set up above.
    setMarkdown(markdown);
}

void MarkdownDocumentView::setMarkdown(const QString& markdown)
{
    // The widgets are deleted first because deleting a layout item does not delete its widget. The
    // loop below then clears what is left, such as the spacers, which takeAt() hands over to the
    // caller.
    qDeleteAll(m_pieces);
    m_pieces.clear();
    while (QLayoutItem* item = m_column->takeAt(0))
        delete item;
    // The pieces keep a pointer to the theme, so it must outlive them; the shared one lasts as
    // long as the program.
    const QMMarkdownTheme& theme = QMMarkdownTheme::shared();
    for (const MarkdownText::Piece& piece : MarkdownText::pieces(markdown)) {
        auto* text = new MarkdownText(piece.markdown, m_base, theme, piece.sideways, this);
        m_column->addWidget(text);
        m_pieces.append(text);
        // A scrolling area's outer margin is the column's, as its view is the area.
        if (piece.sideways)
            m_column->addSpacing(int(std::lround(theme.blockBottom)));
    }
    updateGeometry();
}

int MarkdownDocumentView::heightForWidth(int width) const
{
    // The column adds up its pieces' heights at this width and the spacing after code and tables.
    return m_column->heightForWidth(width);
}

} // namespace quillmar::ui

#include "moc_MarkdownTheme.cpp"
