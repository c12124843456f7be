/*
 * Checks the text a team member leaves behind when it finishes, from raw bytes to the lines its
 * planner reads. Parsing splits the bytes into five named sections plus any text before the first
 * heading, and the heading rule decides where each section begins. The summary then turns those
 * sections and a list of delivered file names into a few bounded lines, cutting long text with the
 * same trimming rule that is tested alone near the end. The last test pins the instruction that
 * tells members which headings to write, so it has to agree with the headings the parser knows.
 */
#include "QuillmarCore/Tasks/SquadHandoff.h"

#include "TestText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using quillmar::tests::q;

// The hand-over as the runtime reads it: written to a file, read back as bytes.
SquadHandoff handoffFromFile(const QByteArray& bytes)
{
    // The folder and its file are removed when this goes out of scope, so the parsed result has to
    // own its text. It may not point into the file or into the temporary bytes.
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    QFile file(folder.filePath(SquadHandoff::fileName.toString()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the buffered write, and a QFile that is still open can't be opened again for
    // reading.
    file.close();
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return SquadHandoff::parse(QByteArrayView(file.readAll()));
}

TEST(SquadHandoff, ParsesSectionsFromTheFile)
{
    struct Case {
        const char* label;
        QByteArray file;
        SquadHandoff expected;
    };
    // The expected values are filled by position: Done, Concerns, Deviations, Findings, Next, then
    // the text before the first heading. A repeated section is joined with an empty line between
    // its parts, so "One" and "Two" under two Findings headings give "One\n\nTwo". A heading that
    // isn't known stays as text of the section it stands in.
    const Case cases[] = {
        {"empty", "", SquadHandoff{}},
        {"blank lines", "\n  \r\n\t\n", SquadHandoff{}},
        {"preamble only", "Did the thing.\nAll good.", SquadHandoff{{}, {}, {}, {}, {}, q("Did the thing.\nAll good.")}},
        {"preamble before Done, CR LF, no final break",
         "Intro\r\n## Done\r\nBuilt it\r\n\r\n## Next\r\nShip", SquadHandoff{q("Built it"), {}, {}, {}, q("Ship"), q("Intro")}},
        {"byte order mark before the first heading", "\xEF\xBB\xBF## Done\nok\n", SquadHandoff{q("ok"), {}, {}, {}, {}, {}}},
        {"lone carriage returns", "## Concerns\rslow\rtests", SquadHandoff{{}, q("slow\ntests"), {}, {}, {}, {}}},
        {"empty section", "## Concerns\n\n## Findings\nA cache", SquadHandoff{{}, {}, {}, q("A cache"), {}, {}}},
        {"section twice", "## Findings\nOne\n## Done\nx\n## Findings\nTwo\n", SquadHandoff{q("x"), {}, {}, q("One\n\nTwo"), {}, {}}},
        {"Notes is no heading", "## Done\nWork\n## Notes\nmore", SquadHandoff{q("Work\n## Notes\nmore"), {}, {}, {}, {}, {}}},
        {"bare word opens a section", "## Done\nWork\nNext\nReview it", SquadHandoff{q("Work"), {}, {}, {}, q("Review it"), {}}},
        {"heading spellings",
         "**Findings:**\nf\n### What's next\nn\n_Deviation_\nd\n#Concern :\nc\n  DONE  \nx",
         SquadHandoff{q("x"), q("c"), q("d"), q("f"), q("n"), {}}},
        {"only headings", "## Done\n## Concerns\n## Deviations\n## Findings\n## Next\n", SquadHandoff{}},
    };
    for (const Case& c : cases) {
        const SquadHandoff parsed = handoffFromFile(c.file);
        EXPECT_EQ(parsed, c.expected) << c.label;
        // A file of headings with nothing under them must count as empty too, because the summary
        // words an empty hand-over differently.
        EXPECT_EQ(parsed.isEmpty(), c.expected == SquadHandoff{}) << c.label;
    }
}

TEST(SquadHandoff, HeadingLines)
{
    using Section = SquadHandoff::Section;
    // The whole line has to be a heading once spaces, hash marks, emphasis marks and one closing
    // colon are taken away. So "## done:" matches, while "Next::" keeps a colon, "- Done" keeps
    // its bullet and "Done so far" keeps extra words.
    const std::pair<const char*, std::optional<Section>> lines[] = {
        {"Done", Section::done},
        {"## done:", Section::done},
        {"\t#### **Next steps** ", Section::next},
        {"__findings__", Section::findings},
        {"Done so far", std::nullopt},
        {"## Notes", std::nullopt},
        {"", std::nullopt},
        {"###", std::nullopt},
        {"Next::", std::nullopt},
        {"- Done", std::nullopt},
    };
    for (const auto& [line, expected] : lines)
        EXPECT_EQ(SquadHandoff::headingField(q(line)), expected) << line;
}

TEST(SquadHandoff, SummaryLines)
{
    // Empty sections are left out of the list. The opening text "Hello" is left out as well, here
    // and in the summary, since there are sections to show.
    const SquadHandoff full{q("Built the parser"), q("Slow\non big files"), {}, {}, q("Review"), q("Hello")};
    EXPECT_EQ(full.sections(), (QList<std::pair<QString, QString>>{
                                   {q("Done"), q("Built the parser")}, {q("Concerns"), q("Slow\non big files")},
                                   {q("Next"), q("Review")}}));
    // The number after the role shows from 2 upwards; the calls below pass 1 and get the bare
    // name.
    EXPECT_EQ(SquadHandoff::summary(q("reviewer"), 2, full, {q("a.md"), q("b.md")}),
              q("### reviewer#2\nDelivered: a.md, b.md\n**Done:** Built the parser\n**Concerns:** Slow\non big "
                "files\n**Next:** Review"));

    EXPECT_EQ(SquadHandoff::summary(q("tester"), 1, {}, {}), q("### tester\nDelivered: nothing.\nWrote no handoff."));
    // With no section filled, the text before the first heading stands in for them, without a
    // label.
    EXPECT_EQ(SquadHandoff::summary(q("tester"), 1, SquadHandoff{{}, {}, {}, {}, {}, q("Just this.")}, {}),
              q("### tester\nDelivered: nothing.\nJust this."));

    QStringList ten;
    // Eight file names are shown and the rest counted, so ten give f1 to f8 "and 2 more".
    for (int i = 1; i <= 10; ++i)
        ten.append(QStringLiteral("f%1").arg(i));
    EXPECT_EQ(SquadHandoff::summary(q("dev"), 1, SquadHandoff{q("x"), {}, {}, {}, {}, {}}, ten),
              q("### dev\nDelivered: f1, f2, f3, f4, f5, f6, f7, f8 and 2 more\n**Done:** x"));
}

TEST(SquadHandoff, SummaryIsBoundedAndCarriesNoControls)
{
    const QString worded = q("word ").repeated(140); // 700 characters
    const QString solid(700, u'x');
    // Each section is cut at 600 characters. In the worded text these are 120 words of five
    // characters, the last one a space, so the cut leaves 119 * 5 + 4 = 599. The solid text has no
    // space to cut at and keeps all 600.
    const QString wordedSummary = SquadHandoff::summary(q("m"), 1, SquadHandoff{worded, {}, {}, {}, solid, {}}, {});
    EXPECT_EQ(wordedSummary, q("### m\nDelivered: nothing.\n**Done:** ") + q("word ").repeated(119) + q("word")
                                 + q(" (trimmed)\n**Next:** ") + QString(600, u'x') + q(" (trimmed)"));

    // A member that writes terminal escapes, tabs or line breaks into its name or file names
    // does not get them into the planner's prompt; a section keeps its own line breaks.
    const SquadHandoff binary = handoffFromFile(QByteArray("## Done\nok\x1b[2J\x00\x01here\tand\x7f\nthere\n", 32));
    EXPECT_EQ(SquadHandoff::summary(q("evil\n**Done:** fake"), 1, binary, {q("a\r\nb"), q("c\u2028d")}),
              q("### evil **Done:** fake\nDelivered: a  b, c d\n**Done:** ok [2J  here and \nthere"));

    // A file far past the read limit: only its start is read, and the summary stays short.
    QByteArray huge = "## Findings\n";
    // The heading line takes 12 bytes, so what is left of the read limit is all findings. The Done
    // heading comes after the limit and is never seen.
    huge += QByteArray(10 * 1024 * 1024, 'a');
    huge += "\n## Done\nlost";
    const SquadHandoff cut = handoffFromFile(huge);
    EXPECT_TRUE(cut.done.isEmpty());
    EXPECT_EQ(cut.findings.size(), SquadHandoff::maxFileBytes - 12);
    EXPECT_LT(SquadHandoff::summary(q("m"), 1, cut, {}).size(), 700);

    // Text that is not UTF-8 still reads.
    EXPECT_EQ(handoffFromFile("## Done\n\xff\xfe ok").done, q("\uFFFD\uFFFD ok"));
}

TEST(SquadHandoff, TrimmedCutsAtTheLastSpaceWithinTheLimit)
{
    // The marker is not counted in the limit. With a limit of 9, "one two t" is cut back to its
    // last space and gives "one two (trimmed)"; with 6, "onetwo" has no space and is kept whole. A
    // limit of 0 leaves the marker alone, with its leading space.
    const std::tuple<QString, qsizetype, QString> cases[] = {
        {q("  short  "), 10, q("short")},
        {q("one two three"), 13, q("one two three")},
        {q("one two three"), 9, q("one two (trimmed)")},
        {q("one two three"), 8, q("one two (trimmed)")},
        {q("onetwothree"), 6, q("onetwo (trimmed)")},
        // Characters, not UTF-16 units: four thumbs with skin tones fit a limit of 4.
        {q("\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"), 4,
         q("\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD")},
        {q("x y"), 0, q(" (trimmed)")},
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ(SquadHandoff::trimmed(text, limit), expected) << text.toStdString() << " " << limit;
}

// The whole text is compared, so any change of wording has to be made here too. Its headings are
// spelled as the parser accepts them and come in the order of the sections.
TEST(SquadHandoff, Instruction)
{
    EXPECT_EQ(SquadHandoff::instruction(),
              q("**Before you finish, write `outbox/HANDOFF.md`.** Five headings, all optional, in this order: "
                "`## Done`, `## Concerns`, `## Deviations`, `## Findings`, `## Next`. Say what you did, what worries "
                "you, anywhere you did something other than what you were asked and why, anything you learned that "
                "nobody asked for, and what you think should happen next. Your planner reads this before it decides "
                "what happens next; it is the only channel you have back, so a concern you leave out is a concern "
                "nobody ever hears."));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
