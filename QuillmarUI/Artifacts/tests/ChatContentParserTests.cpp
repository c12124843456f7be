/*
 * Runs literal chat messages through ChatContentParser and compares the returned list of segments
 * with one written out by hand. The helpers build the expected prose, code and artifact segments,
 * and PrintTo makes a mismatch readable. Further tests call the parser's smaller functions
 * directly, since the defaults and trimming seen in the table rest on their exact results. The
 * last test limits the time spent on a message full of unclosed tags.
 */
#include "QuillmarUI/Artifacts/ChatContentParser.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace quillmar::ui {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChatSegment and outside the unnamed one below.
void PrintTo(const ChatSegment& segment, std::ostream* out)
{
    // Indexed by the numeric value of the kind with no bounds check, so the order must follow the
    // enumerators and a new kind needs a name here.
    static constexpr const char* kKinds[] = {"prose", "code", "artifact"};
    *out << kKinds[int(segment.kind)] << '(';
    if (segment.kind == ChatSegment::Kind::artifact)
        *out << segment.artifact.type.toStdString() << " | " << segment.artifact.title.toStdString() << " | "
             << segment.artifact.content.toStdString();
    else
        *out << segment.text.toStdString();
    *out << ')';
}

namespace {

using Segments = QList<ChatSegment>;

ChatSegment prose(const char* text) { return ChatSegment::prose(QString::fromUtf8(text)); }
ChatSegment code(const char* text) { return ChatSegment::code(QString::fromUtf8(text)); }
ChatSegment artifact(const char* type, const char* title, const char* content)
{
    return ChatSegment::artifactSegment(
        {QString::fromUtf8(type), QString::fromUtf8(title), QString::fromUtf8(content)});
}

struct ParseCase {
    const char* name;
    const char* message;
    Segments expected;
};

TEST(ChatContentParser, parsesMessagesIntoSegments)
{
    // Prose is trimmed, but a message that would yield nothing comes back whole, as the blanks and
    // the lone hidden block do. A tag ends at the first >, even inside quotes: title="a>b" stops
    // after a, its quote never closes, the title falls back to Report and b">c becomes content.
    // The tag name matches as a prefix, so <artifactory> opens an artifact too. A closed fence
    // drops the one line break before its closing backticks, while an unclosed fence keeps them
    // all.
    const ParseCase cases[] = {
        {"empty", "", {prose("")}},
        {"blanks only", " \n\t \n", {prose(" \n\t \n")}},
        {"plain prose", "  Hello **there**\n", {prose("Hello **there**")}},
        {"prose around a canonical artifact",
         "Intro\n<artifact type=\"html\" title=\"Page\">\n<p>Hi</p>\n</artifact>\nOutro",
         {prose("Intro"), artifact("html", "Page", "<p>Hi</p>"), prose("Outro")}},
        {"a tag without attributes never closed", "<artifact>\n  body text \n",
         {artifact("markdown", "Report", "body text")}},
        {"a > that never comes", "Look: <artifact type=\"html\" title=\"x\"\nrest",
         {prose("Look:"), artifact("markdown", "Report", "type=\"html\" title=\"x\"\nrest")}},
        {"mixed-case tags and attributes", "<ARTIFACT TYPE='HTML' Title=\"T\">b</Artifact>",
         {artifact("HTML", "T", "b")}},
        {"a self-closing tag takes what follows", "<artifact type=\"markdown\" title=\"S\"/>\nnext\n",
         {artifact("markdown", "S", "next")}},
        {"a title holding >", "<artifact type=\"html\" title=\"a>b\">c</artifact>",
         {artifact("html", "Report", "b\">c")}},
        {"a longer word in prose", "We use <artifactory> here", {prose("We use"), artifact("markdown", "Report", "here")}},
        {"two artifacts with blanks between",
         "<artifact title=\"A\">1</artifact>\n \n<artifact title=\"B\">2</artifact>",
         {artifact("markdown", "A", "1"), artifact("markdown", "B", "2")}},
        {"a stray closing tag is prose", "<artifact>x</artifact></artifact>",
         {artifact("markdown", "Report", "x"), prose("</artifact>")}},
        {"a tag inside a fence is still a tag", "```\n<artifact title=\"In\">y</artifact>\n```",
         {prose("```\n"), artifact("markdown", "In", "y"), prose("\n```")}},
        {"unquoted values take the defaults, empty quotes do not", "<artifact type=html title=\"\">z</artifact>",
         {artifact("markdown", "", "z")}},
        {"the leftmost of subtitle and title", "<artifact subtitle=\"Sub\" title=\"Main\">z</artifact>",
         {artifact("markdown", "Sub", "z")}},
        {"prose and a result block", "Done.\n```quillmar-result\n{\"ok\":true}\n```", {prose("Done.")}},
        {"only a hidden block", "```quillmar-result\n{\"ok\":true}\n```", {prose("```quillmar-result\n{\"ok\":true}\n```")}},
        {"a hidden block between artifacts",
         "<artifact>1</artifact>\n```quillmar-knowledge\nfact\n```\n<artifact>2</artifact>",
         {artifact("markdown", "Report", "1"), artifact("markdown", "Report", "2")}},
        {"the info string in capitals", "A\n```QUILLMAR-KNOWLEDGE\nfact\n```", {prose("A")}},
        {"an info string with json after it", "A\n```quillmar-result json\n{}\n```", {prose("A"), code("{}")}},
        {"indentation and blank lines kept", "Text\n```\n  word\n\n```", {prose("Text"), code("  word\n")}},
        {"an unclosed fence", "See\n```python\nprint(1)\n\n", {prose("See"), code("print(1)\n\n")}},
        {"an empty fence is raw text", "```\n```", {prose("```\n```")}},
        {"only an opening fence is raw text", "```js", {prose("```js")}},
        {"an indented fence with text after the closing backticks", "a\n    ```\nb\n  ```` trailing\nc",
         {prose("a"), code("b"), prose("c")}},
        {"tildes are no fence", "~~~\nx\n~~~", {prose("~~~\nx\n~~~")}},
    };
    // The case name is streamed into the failure, because the loop gives each entry the same
    // source line.
    for (const ParseCase& entry : cases)
        EXPECT_EQ(ChatContentParser::parse(QString::fromUtf8(entry.message)), entry.expected) << entry.name;
}

TEST(ChatContentParser, readsTheFirstMeaningfulLine)
{
    // Blank lines are skipped, then one leading marker is removed: "> > quoted" keeps its second
    // marker, and "**bold** rest" loses just the opening stars. A line made of dashes alone comes
    // back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"\n  ## Summary\nmore", "Summary"},
        {"- [ ] task", "[ ] task"},
        {"> > quoted", "> quoted"},
        {"**bold** rest", "bold** rest"},
        {"---", "---"},
        {"<!doctype html>\n<html>", "<!doctype html>"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ChatContentParser::firstLine(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

TEST(ChatContentParser, readsAttributesAsWritten)
{
    // The name may match the end of a longer one, and the first match wins: data-type supplies x
    // before type can supply y. Blanks around the equals sign and single quotes are accepted.
    EXPECT_EQ(ChatContentParser::attributeValue(u"type", u" data-type = 'x' type=\"y\""), QStringLiteral("x"));
    // Entities, line breaks and trailing blanks stay as they are, while the name ignores case.
    EXPECT_EQ(ChatContentParser::attributeValue(u"title", u" TITLE=\"a &amp;\nb \""), QStringLiteral("a &amp;\nb "));
    // No value differs from an empty one: parse puts its default in place of the first and keeps
    // the second.
    EXPECT_EQ(ChatContentParser::attributeValue(u"title", u" title=plain"), std::nullopt);
    // The name is matched literally, not as a pattern.
    EXPECT_EQ(ChatContentParser::attributeValue(u"t.pe", u" type=\"x\""), std::nullopt);
}

TEST(ChatContentParser, givesArtifactsTheirIdentityAndKinds)
{
    const ChatArtifact plain{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(plain.id(), QStringLiteral("a\u0001b\u0001c"));
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_TRUE((ChatArtifact{QStringLiteral("HTML"), {}, {}}).isHTML());
    EXPECT_TRUE((ChatArtifact{QStringLiteral("MarkDown"), {}, {}}).isMarkdown());
    // Case is ignored but blanks are not trimmed, so a leading space makes it another type.
    EXPECT_FALSE((ChatArtifact{QStringLiteral(" html"), {}, {}}).isHTML());
    EXPECT_EQ((ChatArtifact{{}, {}, QStringLiteral("# Title\nbody")}).preview(), QStringLiteral("Title"));
    // Equal text must not be enough for an equal hash here; the kind has to count as well.
    EXPECT_NE(qHash(ChatSegment::prose(QStringLiteral("x"))), qHash(ChatSegment::code(QStringLiteral("x"))));
}

TEST(ChatContentParser, staysLinearOnUnclosedTags)
{
    // Ten thousand opening tags that never close: the first takes the rest as its content.
    QString message;
    for (int index = 0; index < 10'000; ++index)
        message += QStringLiteral("<artifact type=\"markdown\" title=\"t%1\">\nline\n").arg(index);
    QElapsedTimer timer;
    // Started after the message is built, so that only parsing is measured.
    timer.start();
    const Segments segments = ChatContentParser::parse(message);
    // Stops the test on a wrong count, since the next line reads the first segment.
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].artifact.title, u"t0");
    // Linear work takes milliseconds; a quadratic scan of this message takes far longer.
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
} // namespace quillmar::ui
