// The Markdown theme: the dressed document, the pieces of a document view, what the themed form
// still never loads or opens, and what hostile input costs.

#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/MarkdownTheme.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>
#include <QVBoxLayout>

namespace quillmar::ui::tests {

// Records every URL the desktop is asked to open.
class ThemedUrlRecorder final : public QObject {
    Q_OBJECT
public:
    // A link of any other scheme could reach the real desktop, so a test that clicks one needs its
    // scheme added here and in the destructor.
    ThemedUrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "data"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~ThemedUrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "data"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// The font every size in these tests is measured against; the em values below are its pixel size.
QFont base()
{
    return QMTypography::font(QMType::body);
}

// Like a chat message's text, but built with the shared theme in place of a single colour. It is
// laid out and not shown, which is enough to read the document's formats; tests that need painting
// show or grab it themselves.
std::unique_ptr<MarkdownText> themed(const QString& markdown, int width = 400)
{
    auto text = std::make_unique<MarkdownText>(markdown, base(), QMMarkdownTheme::shared());
    text->resize(width, text->heightForWidth(width));
    return text;
}

// Finds the first block that begins with the prefix. List markers are not part of a block's text,
// so "one" finds the item "- one". With no match the block is invalid, so check it before reading
// its formats.
QTextBlock blockStarting(const QTextDocument& document, const QString& prefix)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(prefix))
            return block;
    }
    return {};
}

// Looks just at the direct children of the root frame, so a table inside another frame is not
// found. The document owns the table: keep the document alive while the pointer is in use.
QTextTable* firstTable(const QTextDocument& document)
{
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame))
            return table;
    }
    return nullptr;
}

TEST(MarkdownTheme, IsOneValueHoldingTokens)
{
    const QMMarkdownTheme& theme = QMMarkdownTheme::shared();
    // Compares addresses, so an equal copy would not pass.
    EXPECT_EQ(&theme, &QMMarkdownTheme::shared());
    // The theme was fetched before the palette turned dark and still gives the dark colours,
    // because it holds tokens that are resolved when asked, not finished colours.
    PaletteGuard palette(QMPalette::standard, true);
    EXPECT_EQ(theme.text.resolve(), QMColor::ink.resolve());
    EXPECT_EQ(theme.codeBackground.resolve(), QMColor::surface.resolve());
    EXPECT_EQ(QMMarkdownTheme::markerInk(), QMColor::inkTertiary().resolve());
}

TEST(MarkdownTheme, ListsTakeTheirMarkersByDepth)
{
    PaletteGuard palette(QMPalette::standard, false);
    const auto text = themed(QStringLiteral("- one\n  - two\n    - three\n      - four\n\n"
                                            "9. nine\n10. ten\n"));
    const QTextDocument& document = *text->document();
    // Disc, circle, then square for the third level and anything deeper, as "four" shows.
    const std::pair<const char*, QTextListFormat::Style> bullets[] = {
        {"one", QTextListFormat::ListDisc},
        {"two", QTextListFormat::ListCircle},
        {"three", QTextListFormat::ListSquare},
        {"four", QTextListFormat::ListSquare},
    };
    for (const auto& [word, style] : bullets) {
        const QTextBlock block = blockStarting(document, QString::fromLatin1(word));
        ASSERT_TRUE(block.isValid() && block.textList()) << word;
        EXPECT_EQ(block.textList()->format().style(), style) << word;
        // This is the block's own character format, which Qt draws the marker with. The words of
        // the item have their format in their fragments, so the marker can be quieter than the
        // text.
        EXPECT_EQ(block.charFormat().foreground().color(), QMColor::inkTertiary().resolve()) << word;
    }
    // QFontInfo gives the pixel size of the font really in use, whichever unit the font was set
    // in.
    const double em = QFontInfo(base()).pixelSize();
    EXPECT_GE(document.indentWidth(), 1.5 * em);
    for (const char* word : {"nine", "ten"}) {
        const QTextBlock block = blockStarting(document, QString::fromLatin1(word));
        ASSERT_TRUE(block.isValid() && block.textList()) << word;
        const QTextListFormat format = block.textList()->format();
        // Figures of equal width keep the numbers of a list lined up as they pass from 9 to 10.
        EXPECT_TRUE(block.charFormat().fontFixedPitch()) << word;
        EXPECT_EQ(block.charFormat().foreground().color(), QMColor::inkSecondary.resolve()) << word;
    }
    // The list starts at the number written, so the items read "9." and "10." and not "1." and
    // "2.". A bullet item has no number and gives an empty string.
    EXPECT_EQ(QMMarkdownTheme::numberText(blockStarting(document, QStringLiteral("nine"))), u"9.");
    EXPECT_EQ(QMMarkdownTheme::numberText(blockStarting(document, QStringLiteral("ten"))), u"10.");
    EXPECT_EQ(QMMarkdownTheme::numberText(blockStarting(document, QStringLiteral("one"))), QString());
}

TEST(MarkdownTheme, HeadingsQuotesCodeAndRules)
{
    PaletteGuard palette(QMPalette::standard, false);
    const auto text = themed(QStringLiteral("# Top\n\n###### small words\n\nplain `mono` and **strong**\n\n"
                                            "> quoted\n\n```\ncode line\n```\n\n---\n\nafter"));
    const QTextDocument& document = *text->document();
    const double em = QFontInfo(base()).pixelSize();

    const QTextBlock top = blockStarting(document, QStringLiteral("Top"));
    ASSERT_TRUE(top.isValid());
    EXPECT_EQ(top.blockFormat().headingLevel(), 1);
    const QTextCharFormat topRun = top.begin().fragment().charFormat();
    // Font sizes are rounded to whole pixels: with a base of 14, 1.9 times gives 26.6 and so 27.
    EXPECT_EQ(topRun.intProperty(QTextFormat::FontPixelSize), int(std::lround(1.9 * em)));
    EXPECT_EQ(topRun.fontWeight(), QFont::Bold);
    // Margins stay fractional, unlike the font size, hence a comparison with a small tolerance.
    EXPECT_NEAR(top.blockFormat().topMargin(), 1.4 * em, 0.01);

    const QTextBlock small = blockStarting(document, QStringLiteral("small"));
    ASSERT_TRUE(small.isValid());
    const QTextCharFormat smallRun = small.begin().fragment().charFormat();
    // The sixth level can't be told by size alone: it has small capitals, the secondary ink and a
    // lighter weight than the first.
    EXPECT_EQ(smallRun.fontCapitalization(), QFont::SmallCaps);
    EXPECT_EQ(smallRun.foreground().color(), QMColor::inkSecondary.resolve());
    EXPECT_EQ(smallRun.fontWeight(), QFont::DemiBold);

    bool mono = false;
    bool strong = false;
    // The paragraph splits into "plain ", "mono", " and " and "strong". Both flags start false, so
    // a run that is missing or split differently fails too.
    for (auto it = blockStarting(document, QStringLiteral("plain")).begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (it.fragment().text() == u"mono") {
            mono = format.fontFixedPitch() && format.background().color() == QMColor::surface.resolve()
                   && format.intProperty(QTextFormat::FontPixelSize) == int(std::lround(0.9 * em));
        }
        // Strong text is DemiBold here, a step below the Bold of a top heading.
        if (it.fragment().text() == u"strong")
            strong = format.fontWeight() == QFont::DemiBold;
    }
    EXPECT_TRUE(mono);
    EXPECT_TRUE(strong);

    const QTextBlock quoted = blockStarting(document, QStringLiteral("quoted"));
    ASSERT_TRUE(quoted.isValid());
    EXPECT_EQ(quoted.begin().fragment().charFormat().foreground().color(), QMColor::inkSecondary.resolve());
    EXPECT_GE(quoted.blockFormat().leftMargin(), 3 + em);

    const QTextBlock code = blockStarting(document, QStringLiteral("code line"));
    ASSERT_TRUE(code.isValid());
    EXPECT_TRUE(code.begin().fragment().charFormat().fontFixedPitch());
    EXPECT_EQ(code.blockFormat().leftMargin(), 16);

    const std::vector<QMMarkdownTheme::Area> areas = QMMarkdownTheme::shared().areas(document);
    // The quote and the rule are in the document too, but of its blocks just the code gives an
    // area.
    ASSERT_EQ(areas.size(), 1U);
    EXPECT_FALSE(areas.front().table);
    // The area is in the layout's coordinates and has to hold the whole line, or the text would
    // stick out of its background.
    EXPECT_TRUE(areas.front().rect.contains(text->document()->documentLayout()->blockBoundingRect(code)));
}

TEST(MarkdownTheme, AHeaderOnlyTableHasNoInnerRule)
{
    PaletteGuard palette(QMPalette::standard, false);
    // The first table has its header row alone; the second has three rows, counting the header.
    for (const bool header : {true, false}) {
        const auto text = themed(header ? QStringLiteral("| a | b |\n|---|---|\n")
                                        : QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n"));
        QTextTable* table = firstTable(*text->document());
        ASSERT_TRUE(table);
        // The table draws no border of its own. All its lines come from the cells.
        EXPECT_EQ(table->format().border(), 0);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCellFormat cell = table->cellAt(row, column).format().toTableCellFormat();
                // Every row but the last has a rule beneath it: three rows give 1, 1, 0, and a
                // lone header gives 0, so no line doubles the table's edge.
                EXPECT_EQ(cell.bottomBorder(), row + 1 < table->rows() ? 1 : 0) << row;
                EXPECT_EQ(cell.leftBorder(), 0);
                // Only the header row has a background; in the other rows the brush must be unset.
                EXPECT_EQ(cell.background().style() != Qt::NoBrush, row == 0) << row;
            }
        }
        const QTextBlock headerCell = table->cellAt(0, 0).firstCursorPosition().block();
        EXPECT_EQ(headerCell.begin().fragment().charFormat().fontWeight(), QFont::DemiBold);
        ASSERT_EQ(QMMarkdownTheme::shared().areas(*text->document()).size(), 1U);
        EXPECT_TRUE(QMMarkdownTheme::shared().areas(*text->document()).front().table);
    }
}

TEST(MarkdownTheme, IsResolvedAgainAfterAnAppearanceSwitch)
{
    PaletteGuard palette(QMPalette::standard, false);
    const auto text = themed(QStringLiteral("###### quiet"));
    text->show();
    // Paints once in light first, so there are finished colours that could go stale.
    text->grab();
    // Sets the flag directly and sends the text no event, so the next grab has to notice the
    // change by itself.
    QMTheme::isDark = true;
    text->grab();
    // Looked up after the second grab, as resolving again may replace the document's blocks and
    // formats.
    const QTextBlock block = blockStarting(*text->document(), QStringLiteral("quiet"));
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QMColor::inkSecondary.resolve());
    EXPECT_EQ(text->palette().color(QPalette::Text), QMColor::ink.resolve());
}

TEST(MarkdownDocumentView, CodeAndTablesScrollSidewaysInTheirOwnPieces)
{
    PaletteGuard palette(QMPalette::standard, false);
    // 60 times 16 characters make a line of 960, far wider than the 300 pixels of the view.
    const QString longLine = QString(QStringLiteral("wide_identifier ")).repeated(60);
    MarkdownDocumentView view(QStringLiteral("Intro words.\n\n```\n") + longLine
                                  + QStringLiteral("\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nOutro."),
                              base());
    view.resize(300, view.heightForWidth(300));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The intro, the code, the table and the outro, in that order. An ASSERT, because the pieces
    // are reached by index below.
    ASSERT_EQ(view.pieces().size(), 4);
    // Prose wraps to the width, so just the code and the table scroll sideways.
    const bool sideways[] = {false, true, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(view.pieces()[i]->scrollsSideways(), sideways[i]) << i;
    MarkdownText* code = view.pieces()[1];
    EXPECT_TRUE(code->toPlainText().contains(longLine.trimmed()));
    EXPECT_EQ(view.width(), 300);
    EXPECT_LE(code->width(), 300);
    // The bar is hidden but still holds the range, which is how much of the line lies beyond the
    // edge. Code that scrolls the piece can go on using it.
    EXPECT_FALSE(code->horizontalScrollBar()->isVisible());
    EXPECT_GT(code->horizontalScrollBar()->maximum(), 1000);
    const QImage before = code->grab().toImage();
    code->horizontalScrollBar()->setValue(400);
    const QImage after = code->grab().toImage();
    // The two pictures differ only if the value set on the hidden bar really moves the text.
    EXPECT_NE(before, after);
    // Scrolling one piece leaves the width of the whole view alone.
    EXPECT_EQ(view.width(), 300);
    EXPECT_TRUE(view.pieces()[0]->toPlainText().startsWith(u"Intro"));
    EXPECT_TRUE(view.pieces()[3]->toPlainText().startsWith(u"Outro"));
}

TEST(MarkdownDocumentView, LoadsNoResourceAndOpensOnlyWebLinks)
{
    const ThemedUrlRecorder recorder;
    // Puts a script link in a paragraph and in a table cell, since the two end up in different
    // pieces, and one web link among them that must still work.
    MarkdownDocumentView view(QStringLiteral("<img src=\"file:///etc/hostname\"> <script>alert(1)</script>\n\n"
                                             "![alt](file:///etc/hostname) [run](javascript:alert(1)) "
                                             "[web](https://example.com/x)\n\n"
                                             "| [cell](javascript:alert(2)) |\n|---|\n\n```\n<script>x</script>\n```\n"),
                              base());
    view.resize(400, view.heightForWidth(400));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.grab();
    for (MarkdownText* piece : view.pieces()) {
        for (QTextBlock block = piece->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                // A refused link may survive as plain text. Whatever is still an anchor must look
                // like a link and gets clicked.
                if (!it.fragment().charFormat().isAnchor())
                    continue;
                EXPECT_EQ(it.fragment().charFormat().foreground().color(), QMColor::accent.resolve());
                QTextCursor cursor(piece->document());
                // One past the start is inside the link's text and not on its edge.
                cursor.setPosition(it.fragment().position() + 1);
                QTest::mouseClick(piece->viewport(), Qt::LeftButton, {}, piece->cursorRect(cursor).center());
            }
        }
        // Checked for each piece, because each has a document and a counter of its own.
        EXPECT_EQ(piece->inertDocument()->resourceRequests(), 0);
        EXPECT_FALSE(piece->document()->toHtml().contains(u"javascript:"));
    }
    // Every anchor in every piece was clicked, so a single entry shows that nothing but the web
    // link opened, and that it opened once.
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
    // Inside a code block the tags are text to be read, so they are kept as written.
    EXPECT_TRUE(view.pieces().back()->toPlainText().contains(u"<script>x</script>"));
}

TEST(MarkdownDocumentView, HostileInputStaysBounded)
{
    QString nestedLists;
    QString nestedQuotes;
    for (int i = 0; i < 500; ++i) {
        // Two more spaces for each level, so the last item is indented by 998 and the indents
        // alone come to 249500 characters.
        nestedLists += QString(i * 2, u' ') + QStringLiteral("- level\n");
        nestedQuotes += QStringLiteral(">");
    }
    QString wideTable = QStringLiteral("|");
    QString rule = QStringLiteral("|");
    for (int i = 0; i < 1000; ++i) {
        wideTable += QStringLiteral(" c |");
        // The rule needs as many columns as the header row, or the lines would be read as a
        // paragraph and the table never built.
        rule += QStringLiteral("---|");
    }
    // Each source strains another part: depth, one line of 1048576 characters with no place to
    // break, a very wide table, fences and decoding. In the unbalanced one neither ~~~ nor
    // ```python can close the first fence, so the code runs to the end. In the last, fromUtf8 has
    // already put replacement characters for the bad bytes.
    const std::pair<const char*, QString> cases[] = {
        {"500 nested lists", nestedLists},
        {"500 nested quotes", nestedQuotes + QStringLiteral(" deep")},
        {"1 MiB code line", QStringLiteral("```\n") + QString(1 << 20, u'x') + QStringLiteral("\n```")},
        {"1000 columns", wideTable + u'\n' + rule + u'\n' + wideTable},
        {"unbalanced fences", QStringLiteral("```\nopen\n~~~\n```python\nstill open")},
        {"not UTF-8", QString::fromUtf8("caf\xE9 \xFF\xFE **bold**")},
    };
    for (const auto& [name, source] : cases) {
        QElapsedTimer clock;
        // Started before the view is built, so parsing, layout, showing and painting all count
        // towards the limit of 20 seconds.
        clock.start();
        MarkdownDocumentView view(source, base());
        view.resize(400, view.heightForWidth(400));
        view.show();
        const QImage shown = view.grab().toImage();
        EXPECT_FALSE(shown.isNull()) << name;
        // Neither the long line nor the 1000 columns may push the view wider than it was made.
        EXPECT_EQ(view.width(), 400) << name;
        EXPECT_LT(clock.elapsed(), 20'000) << name;
        EXPECT_FALSE(view.pieces().isEmpty()) << name;
    }
}

TEST(MarkdownDocumentView, Goldens)
{
    // One page with every kind of block and run the theme dresses in these tests, so a change to
    // any of them shows in the picture.
    const QString page = QStringLiteral(
        "# Field notes\n\nA paragraph with *emphasis*, **strong** words, `inline code`, ~~struck~~ and "
        "[a link](https://example.com).\n\n## Second level\n\n### Third\n\n#### Fourth\n\n##### Fifth\n\n"
        "###### Sixth level words\n\n> A quoted line\n> that wraps on.\n\n- first\n  - second\n    - third\n\n"
        "9. nine\n10. ten\n\n```\nlet answer = 42; // a code block\n```\n\n| Name | Value |\n|---|---|\n"
        "| one | 1 |\n| two | 2 |\n\n---\n\nThe end.");
    for (const bool dark : {false, true}) {
        // Set before the column is built and, being declared first, released after the column is
        // gone, so the page lives under one palette throughout.
        PaletteGuard palette(QMPalette::standard, dark);
        QWidget column;
        fillWithCanvas(column);
        auto* layout = new QVBoxLayout(&column);
        // Adding it to the layout gives the view to the column, which deletes it.
        layout->addWidget(new MarkdownDocumentView(page, base()));
        // A widget with no height for a given width answers -1, and then the size hint is used.
        column.resize(420, column.heightForWidth(420) > 0 ? column.heightForWidth(420) : column.sizeHint().height());
        column.show();
        // A fixed ratio of 1 keeps the picture's size independent of the screen the test runs on.
        // Each appearance has its own golden, ending in light or dark.
        expectMatchesGolden(renderAt(&column, 1.0),
                            QStringLiteral("markdown-document-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

} // namespace
} // namespace quillmar::ui::tests

#include "MarkdownThemeTests.moc"
