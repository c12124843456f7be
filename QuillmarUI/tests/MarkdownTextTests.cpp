// The Markdown text of chat messages: what renders, what is never loaded or opened.

#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTest>
#include <QTextBlock>
#include <QTextList>

namespace quillmar::ui::tests {

// Records every URL the desktop is asked to open, for the schemes a message could name.
class MarkdownUrlRecorder final : public QObject {
    Q_OBJECT
public:
    // Qt calls the slot by its name, so the class needs Q_OBJECT, the slot must stay called open,
    // and the moc file is included at the end. The handlers hold for the whole process, so a link
    // opened anywhere meanwhile lands here.
    MarkdownUrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "data", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Must name the same schemes as the constructor, or a handler would go on pointing at a
    // destroyed object.
    ~MarkdownUrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "data", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // In the order opened and with repeats kept, so a link opened twice shows as two entries.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// One run of text in a single format, copied out of the document. The position counts characters
// from the start of the document, not of the block.
struct Fragment {
    QString text;
    QTextCharFormat format;
    int position;
};

// Goes through the blocks in order and the runs within each. An empty block adds nothing.
QList<Fragment> fragments(const QTextDocument& document)
{
    QList<Fragment> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out.append({it.fragment().text(), it.fragment().charFormat(), it.fragment().position()});
    }
    return out;
}

// Returns the text laid out, exposed and painted once, so the tests see what a user would have
// caused by just looking at it.
std::unique_ptr<MarkdownText> shown(const QString& markdown, int width = 400)
{
    auto text = std::make_unique<MarkdownText>(markdown, QMTypography::font(QMType::body), QMColor::ink);
    text->resize(width, text->heightForWidth(width));
    text->show();
    // An EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(text.get()));
    text->grab();
    return text;
}

// Clicks between the first and second character of the run, as the run's own position would be on
// its edge. The cursor's rectangle is in viewport coordinates, so the click goes to the viewport.
void clickFragment(MarkdownText& text, const Fragment& fragment)
{
    QTextCursor cursor(text.document());
    cursor.setPosition(fragment.position + 1);
    const QPoint point = text.cursorRect(cursor).center();
    QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, point);
}

TEST(MarkdownText, RendersEmphasisListsAndLinks)
{
    const auto text = shown(QStringLiteral("Some **bold** and *slanted* words\n\n- one\n- two\n\n"
                                           "See [the site](https://example.com/a)."));
    EXPECT_FALSE(text->showsSource());
    bool bold = false;
    bool italic = false;
    QString href;
    for (const Fragment& fragment : fragments(*text->document())) {
        // Gathered over all runs, so a word that is missing fails just like one without its
        // format.
        bold |= fragment.text == u"bold" && fragment.format.fontWeight() >= QFont::Bold;
        italic |= fragment.text == u"slanted" && fragment.format.fontItalic();
        if (fragment.format.isAnchor())
            href = fragment.format.anchorHref();
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_EQ(href, u"https://example.com/a");
    int listed = 0;
    // A paragraph has no text list and counts 0, so only the two items add up.
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        listed += block.textList() ? 1 : 0;
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(text->palette().color(QPalette::Text), QMColor::ink.resolve());
}

TEST(MarkdownText, PlainAndUnparsableTextShowsAsWrittenAndWraps)
{
    const QString plain = QStringLiteral("just words, nothing marked up");
    EXPECT_EQ(shown(plain)->toPlainText(), plain);
    // None of these marks is closed, so they stay as plain characters and nothing is dropped.
    const QString broken = QStringLiteral("**open [bracket( `tick");
    EXPECT_EQ(shown(broken)->toPlainText(), broken);

    const QString longer = QString(QStringLiteral("word ")).repeated(200).trimmed();
    const auto text = shown(longer, 200);
    // 200 words take many more lines at 200 pixels than at 2000, so a text that didn't wrap would
    // fail here.
    EXPECT_GT(text->heightForWidth(200), 4 * text->heightForWidth(2000));
    EXPECT_EQ(text->toPlainText(), longer);
}

TEST(MarkdownText, LoadsNoResourceAndOpensNoUnsafeLink)
{
    const MarkdownUrlRecorder recorder;
    const QString source = QStringLiteral(
        "<img src=\"file:///etc/hostname\"> <b>raw</b>\n\n"
        "![the alt](file:///etc/hostname) ![far](https://example.com/pixel.png)\n\n"
        "[run me](javascript:alert(1)) [local](file:///etc/hostname)\n\n"
        "<script>alert(1)</script>");
    const std::optional<QString> html = MarkdownText::renderedHtml(source);
    // An ASSERT, because the optional is dereferenced in each check below.
    ASSERT_TRUE(html);
    EXPECT_FALSE(html->contains(u"<img")) << qPrintable(*html);
    EXPECT_FALSE(html->contains(u"<script")) << qPrintable(*html);
    EXPECT_FALSE(html->contains(u"<b>")) << qPrintable(*html);
    EXPECT_FALSE(html->contains(u"javascript:")) << qPrintable(*html);
    EXPECT_FALSE(html->contains(u"file:")) << qPrintable(*html);

    const auto text = shown(source);
    EXPECT_TRUE(text->toPlainText().contains(u"the alt"));
    for (const Fragment& fragment : fragments(*text->document())) {
        // Clicks whatever links are left. The check that nothing was opened holds even if none
        // are.
        if (fragment.format.isAnchor())
            clickFragment(*text, fragment);
    }
    // Lets anything queued by the clicks run before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(text->inertDocument()->resourceRequests(), 0);
    EXPECT_TRUE(recorder.opened.isEmpty());

    EXPECT_FALSE(MarkdownText::opensLink(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(MarkdownText::opensLink(QUrl(QStringLiteral("file:///etc/hostname"))));
    EXPECT_FALSE(MarkdownText::opensLink(QUrl(QStringLiteral("mailto:someone@example.com"))));
    // QUrl lower-cases the scheme as it parses, so capitals don't keep a web link from opening.
    EXPECT_TRUE(MarkdownText::opensLink(QUrl(QStringLiteral("HTTPS://example.com"))));
}

TEST(MarkdownText, ResourceLoaderAnswersNothing)
{
    InertTextDocument document;
    // Sets raw HTML directly, without the Markdown step that drops images, so that the document
    // really is asked for one. This shows that the counter works and that a zero elsewhere means
    // something.
    document.setHtml(QStringLiteral("<img src=\"file:///etc/hostname\">"));
    // Setting a width and asking for the size forces the layout, which needs the image.
    document.setTextWidth(200);
    (void)document.size();
    EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isNull());
    // At least one, as the direct call just above may be counted as well as the layout's.
    EXPECT_GE(document.resourceRequests(), 1);
}

TEST(MarkdownText, AnHttpLinkOpensOnceOnClick)
{
    // Declared before the text, so it is destroyed after it and catches whatever the text opens
    // until then.
    const MarkdownUrlRecorder recorder;
    const auto text = shown(QStringLiteral("Open [the page](http://example.com/page) now"));
    QList<QUrl> signalled;
    QObject::connect(text.get(), &MarkdownText::linkOpened, [&](const QUrl& url) { signalled.append(url); });
    EXPECT_TRUE(recorder.opened.isEmpty());
    for (const Fragment& fragment : fragments(*text->document())) {
        if (fragment.format.isAnchor())
            clickFragment(*text, fragment);
    }
    // Comparing the whole list checks the address and also that one click opened it once.
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("http://example.com/page"))}));
    EXPECT_EQ(signalled, recorder.opened);
    EXPECT_EQ(text->toPlainText(), u"Open the page now");
}

} // namespace
} // namespace quillmar::ui::tests

#include "MarkdownTextTests.moc"
