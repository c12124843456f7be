#pragma once
// The one look of rendered Markdown documents (knowledge pages, artifacts in cards): colour
// tokens, relative sizes and weights of headings, and the spacing and dress of paragraphs,
// quotes, code, lists, tables and rules. Sizes come in em (of the element's own font), rem (of
// the document's base font) and points. It holds tokens, not colours, so every use resolves
// them under the palette in force. Built once on first use, read-only afterwards.
//
// `apply` dresses a document that MarkdownText has already parsed (safely); `paintDecorations`
// draws what a text document cannot hold itself: rounded code and table areas, quote bars and
// the dividers under the first two heading levels, and the markers of numbered lists (Qt
// numbers every list from 1), right-aligned in a box of at least 1.5 em in the fixed-width
// font. Where Qt's text layout has no exact form the nearest one stands: bullets are Qt's
// disc, circle and square; em line spacing is added leading in pixels of the element's font.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QWidget>
#include <QRectF>

#include <array>
#include <vector>

class QPainter;
class QVBoxLayout;
class QTextBlock;
class QTextDocument;

namespace quillmar::ui {

struct QMMarkdownHeadingStyle {
    QFont::Weight weight;
    double sizeEm;
    double lineSpacingEm;
    double topMarginRem;
    double bottomMarginRem;
    // Levels 1 and 2: 0.3 em of padding, then a hairline divider.
    bool divider;
    // Level 6: lowercase as small capitals in the secondary ink.
    bool smallCapsSecondary;
};

class QMMarkdownTheme {
public:
    [[nodiscard]] static const QMMarkdownTheme& shared();

    // Inline styles.
    QMColorToken text;
    QMColorToken link;
    QMColorToken secondaryText;
    QMColorToken codeBackground;
    QMColorToken rule;
    QMColorToken tableBackground;
    QMColorToken quoteBar;
    double inlineCodeEm = 0.9;
    QFont::Weight strongWeight = QFont::DemiBold;

    std::array<QMMarkdownHeadingStyle, 6> headings{};
    double headingPaddingEm = 0.3;

    double paragraphLineSpacingEm = 0.3;
    double paragraphBottomEm = 0.9;

    double quoteBarWidth = 3;
    double quoteBarCorner = 1.5;
    double quotePaddingEm = 1;
    double quoteBottom = 16;

    double codeEm = 0.88;
    double codeLineSpacingEm = 0.22;
    double codePadding = 16;
    double areaCorner = 10;
    double areaBorder = 1;
    double blockBottom = 16;

    double listItemTopEm = 0.4;
    double markerBoxEm = 1.5;

    double cellPaddingVertical = 8;
    double cellPaddingHorizontal = 16;
    double cellLineSpacingEm = 0.2;

    double breakMarginEm = 1.5;

    // Gives every block, list, table and run of `document` its style, for a document whose
    // base font is `base`. Colours are those of the palette in force now. With `ownArea` the
    // document is one code block or table whose view is its area: no outer margin.
    // `orderedStarts` holds the first number of each numbered list, in the order they begin.
    void apply(QTextDocument& document, const QFont& base, bool ownArea = false,
               const std::vector<int>& orderedStarts = {}) const;
    // The marker the theme draws for an item of a numbered list ("10."); empty for others.
    [[nodiscard]] static QString numberText(const QTextBlock& block);
    // Under the text of a dressed `document` laid out at the painter's origin: the code and
    // table areas, the quote bars and the heading dividers.
    void paintDecorations(QPainter& painter, const QTextDocument& document, const QRectF& clip) const;
    // Over the text: the hairline borders of the code and table areas.
    void paintBorders(QPainter& painter, const QTextDocument& document, const QRectF& clip) const;

    struct Area {
        QRectF rect;
        bool table;
    };
    // The rounded areas of a dressed, laid-out `document`, in its coordinates.
    [[nodiscard]] std::vector<Area> areas(const QTextDocument& document) const;

    // The tertiary ink of bullet markers, resolved at each call.
    [[nodiscard]] static QColor markerInk();

private:
    QMMarkdownTheme();
};

class MarkdownText;

// A Markdown document in the theme, as wide as it is given and as tall as its blocks: runs of
// blocks as themed MarkdownText, each code block and table as one that scrolls sideways in its
// rounded area, so a long line never widens the page. Main thread only.
class MarkdownDocumentView final : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownDocumentView(const QString& markdown, const QFont& base, QWidget* parent = nullptr);

    void setMarkdown(const QString& markdown);
    [[nodiscard]] const QList<MarkdownText*>& pieces() const { return m_pieces; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

private:
    QFont m_base;
    QVBoxLayout* m_column;
    QList<MarkdownText*> m_pieces;
};

} // namespace quillmar::ui
