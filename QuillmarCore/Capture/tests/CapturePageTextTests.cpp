// A captured page made readable: tags, dropped elements and block breaks, references,
// whitespace, the Markdown frame with its limit in user-perceived characters, and pages
// built to make a careless walk recurse or go quadratic.

#include "QuillmarCore/Capture/CapturePageText.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

const QString kNoteEnd = q(" characters; the full page is in the .html beside this file -->\n");

QString truncatedAt(const QString& kept, int limit)
{
    return kept + u"\n\n<!-- quillmar-capture: text truncated at " + QString::number(limit) + kNoteEnd;
}

TEST(CapturePageText, Tags)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Hello</p><p>World</p>", "Hello\n\nWorld"},
        {"a<br>b", "a\nb"},
        {"<P>a</P>b", "a\nb"},
        {"<td\tclass=x>a", "a"},
        {"<ul><li>a</li><li>b</li></ul>", "a\n\nb"},
        {"<span>a</span><b>b</b>", "ab"},
        {"<div class=\"x\">t</div>", "t"},
        {"<script>x</script>y", "y"},
        {"<SCRIPT>x</Script>y", "y"},
        {"<style>a{}</styles>b", "b"},
        {"<head><title>T</title></head>body", "body"},
        {"<template><p>t</p></template><noscript>n</noscript>v", "v"},
        {"<svg/>z", "z"},
        {"<script/>y", "y"},
        {"<scripty>x</scripty>", "x"},
        // An element that never ends drops only its start tag.
        {"<script>x", "x"},
        // An end tag without its ">" is no end.
        {"<script>x</script", "x</script"},
        {"a < b", "a < b"},
        {"a <b", "a <b"},
        {"<>x", "x"},
        {"<!-- note -->x", "x"},
        // The first ">" ends a tag, even inside a comment.
        {"<!-- a > b -->x", "b -->x"},
        {"&lt;b&gt;", "<b>"},
        {"", ""},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(CapturePageText::htmlToText(q(html)), q(text)) << html;
    EXPECT_EQ(CapturePageText::plainText(q("<p>a</p>&amp;")), q("a\n&"));
}

TEST(CapturePageText, References)
{
    const std::pair<const char*, const char*> cases[] = {
        {"&#x41;&#66;", "AB"},
        {"&#X41;&#0065;", "AA"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#55296;", "&#55296;"},
        {"&#xDFFF;", "&#xDFFF;"},
        {"&#99999999;", "&#99999999;"},
        {"&#x110000;", "&#x110000;"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x00000041;", "&#x00000041;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#65", "&#65"},
        {"&#6a5;", "&#6a5;"},
        {"&#+65;", "&#+65;"},
        // A body that does not read is skipped whole, a reference inside it included.
        {"&#&#65;", "&#&#65;"},
        // A body too long leaves "&#" alone and the search goes on right after it.
        {"&#123456789&#65;", "&#123456789A"},
        {"&amp;#65;", "A"},
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&NBSP;x&Lt;", " x<"},
        {"&mdash;&ndash;&hellip;&quot;&#39;&apos;", "\u2014\u2013\u2026\"''"},
        {"&copy; & &", "&copy; & &"},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(CapturePageText::decodeEntities(q(text)), q(decoded)) << text;
    // The numeric pass alone leaves named references.
    EXPECT_EQ(CapturePageText::decodeNumericEntities(q("&amp;#65;&#65;")), q("&amp;#65;A"));
}

TEST(CapturePageText, Whitespace)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a\n\n\n\nb", "a\n\nb"},
        {"  a   b \t\r\n\n \n c  ", "a b\n\nc"},
        {"\n\n a", "a"},
        {"a\n\n", "a"},
        {"a\nb", "a\nb"},
        {" \t\r\n \n", ""},
        {"a\u00a0b", "a\u00a0b"},
    };
    for (const auto& [text, collapsed] : cases)
        EXPECT_EQ(CapturePageText::collapseWhitespace(q(text)), q(collapsed)) << text;
    EXPECT_EQ(CapturePageText::htmlToText(q("<p>one</p>\n\n\n\n<p>two</p>")), q("one\n\ntwo"));
}

TEST(CapturePageText, Markdown)
{
    EXPECT_EQ(CapturePageText::markdown(q(""), q("  "), q("\n"), 10), q("\n"));
    EXPECT_EQ(CapturePageText::markdown(q("<p>Hi</p>"), q("  Title \n"), q(" https://x.org/a "), 10),
              q("# Title\n\nSource: https://x.org/a\n\nHi\n"));
    EXPECT_EQ(CapturePageText::markdown(q("<p>Hi</p>"), q(""), q("https://x.org"), 10), q("Source: https://x.org\n\nHi\n"));

    struct Case {
        const char* name;
        QString page;
        int limit;
        QString expected;
    };
    const QString thumb = q("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // one character, four units
    const QString marks = q("a") + QString(1000, QChar(0x0301)) + q("b");
    const Case cases[] = {
        {"exactly the limit", q("abcde"), 5, q("abcde\n")},
        {"one more", q("abcdef"), 5, truncatedAt(q("abcde"), 5)},
        {"an emoji is one", u"ab" + thumb + u"cd", 5, u"ab" + thumb + u"cd\n"},
        {"an emoji kept whole", u"ab" + thumb + u"cde", 5, truncatedAt(u"ab" + thumb + u"cd", 5)},
        {"limit 0", q("a"), 0, truncatedAt(q(""), 0)},
        {"negative limit", q("a"), -3, truncatedAt(q(""), 0)},
        {"limit 0, empty page", q(""), 0, q("\n")},
        // Characters of two units each; the cut lies past the first look at the text.
        {"combined letters", QString(q("e\u0301")).repeated(300), 100, truncatedAt(QString(q("e\u0301")).repeated(100), 100)},
        {"one long character", marks, 1, truncatedAt(marks.first(1001), 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapturePageText::markdown(c.page, q(""), q(""), c.limit), c.expected) << c.name;
}

// Each page would take minutes of a walk that searches again for every tag, or exhaust the
// stack of one that recurses.
TEST(CapturePageText, HostilePagesStayLinear)
{
    constexpr int kTags = 200'000;
    EXPECT_EQ(CapturePageText::htmlToText(QString(q("<script>a")).repeated(kTags)), QString(kTags, u'a'));
    EXPECT_EQ(CapturePageText::htmlToText(QString(QString(q("<style>a")).repeated(kTags) + u"</style")),
              QString(kTags, u'a') + u"</style");
    EXPECT_EQ(CapturePageText::htmlToText(QString(QString(q("<span>")).repeated(kTags) + u"x" + QString(q("</span>")).repeated(kTags))),
              q("x"));
    const QString opens = QString(q("<a ")).repeated(kTags);
    EXPECT_EQ(CapturePageText::htmlToText(opens), opens.trimmed());
    const QString references = QString(q("&#1&#")).repeated(kTags);
    EXPECT_EQ(CapturePageText::decodeEntities(references), references);
}

} // namespace
