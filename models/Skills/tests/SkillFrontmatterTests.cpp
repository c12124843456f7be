#include "models/Skills/SkillFrontmatter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

TEST(SkillFrontmatter, ReadsScalarsBlocksAndListsAndSkipsWhatItDoesNotKnow)
{
    const QString text = u"\uFEFF---\r\n"
                         u"name: \"Morning digest\"\r\n"
                         u"# a comment: skipped\r\n"
                         u"no colon here\r\n"
                         u"bad key!: skipped\r\n"
                         u"summary: >\r\n"
                         u"  Reads the inbox\r\n"
                         u"\r\n"
                         u"  and writes.\r\n"
                         u"notes: |-\r\n"
                         u"\tone\r\n"
                         u"\ttwo\r\n"
                         u"tags: [a, 'b', \"\", , c]\r\n"
                         u"steps:\r\n"
                         u"  - 'first'\r\n"
                         u"  - \"\"\r\n"
                         u"  - second\r\n"
                         u"empty:\r\n"
                         u"  nested: top level\r\n"
                         u"---  trailing text\r\n"
                         u"\n  \nBody line\n"_qs;
    const SkillFrontmatter parsed = SkillFrontmatter::parse(text);
    EXPECT_EQ(parsed.attrs, (QMap<QString, QString>{{u"name"_qs, u"Morning digest"_qs},
                                                    {u"summary"_qs, u"Reads the inbox  and writes."_qs},
                                                    {u"notes"_qs, u"one\ntwo"_qs},
                                                    {u"empty"_qs, QString()},
                                                    {u"nested"_qs, u"top level"_qs}}));
    EXPECT_EQ(parsed.lists, (QMap<QString, QStringList>{{u"tags"_qs, {u"a"_qs, u"b"_qs, u"c"_qs}},
                                                        {u"steps"_qs, {u"first"_qs, u"second"_qs}}}));
    EXPECT_EQ(parsed.body, u"Body line\n"_qs);
    EXPECT_TRUE(parsed.raw.startsWith(u"name: \"Morning digest\"\n"_qs));
    EXPECT_TRUE(parsed.raw.endsWith(u"  nested: top level"_qs));
}

TEST(SkillFrontmatter, RefusesADocumentWithoutAnOpeningOrAClosingLine)
{
    const struct {
        const char16_t* text;
        FrontmatterErrorCode code;
    } cases[] = {
        {u"name: x\n---\n", FrontmatterErrorCode::noOpeningFence},
        {u"--- \nname: x\n---\n", FrontmatterErrorCode::noOpeningFence},
        {u"---", FrontmatterErrorCode::noOpeningFence},
        {u"---\nname: x\n", FrontmatterErrorCode::unclosedFence},
        // A closing line straight after the opening one is not seen.
        {u"---\n---\n", FrontmatterErrorCode::unclosedFence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        try {
            (void)SkillFrontmatter::parse(QString::fromUtf16(c.text));
            ADD_FAILURE() << "parsed";
        } catch (const FrontmatterError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
    // A closing line without a line break leaves an empty body.
    EXPECT_EQ(SkillFrontmatter::parse(u"---\nname: x\n---"_qs).body, QString());
}

TEST(SkillFrontmatter, ReadsEachLineShapeAsItsRuleSays)
{
    using Attrs = QMap<QString, QString>;
    using Lists = QMap<QString, QStringList>;
    const struct {
        const char16_t* text;
        Attrs attrs;
        Lists lists;
        const char16_t* body;
    } cases[] = {
        // Extra characters on the closing line are dropped with it.
        {u"---\nname: x\n----x\nBody\n", {{u"name"_qs, u"x"_qs}}, {}, u"Body\n"},
        // Line breaks and spaces before the body go; a tab stays.
        {u"---\nname: x\n---\n\n\n  Body", {{u"name"_qs, u"x"_qs}}, {}, u"Body"},
        {u"---\nname: x\n---\n\n\tBody", {{u"name"_qs, u"x"_qs}}, {}, u"\tBody"},
        // Quotes inside blanks; only the first colon splits; keys keep their case.
        {u"---\nname:   'quoted'  \ntime: 12:30\nName: x\n---\nB", {{u"name"_qs, u"quoted"_qs}, {u"time"_qs, u"12:30"_qs}, {u"Name"_qs, u"x"_qs}}, {}, u"B"},
        // Keys holding a blank or a dot, and comment lines, are skipped.
        {u"---\nmy key: a\nmy.key: b\n  # note: c\nok: d\n---\nB", {{u"ok"_qs, u"d"_qs}}, {}, u"B"},
        {u"---\ndescription: >\n  first\n  second\nnext: n\n---\nB", {{u"description"_qs, u"first second"_qs}, {u"next"_qs, u"n"_qs}}, {}, u"B"},
        {u"---\n  description: |\n    first\n    second\n  next: n\n---\nB", {{u"description"_qs, u"first\nsecond"_qs}, {u"next"_qs, u"n"_qs}}, {}, u"B"},
        // A literal block ending in blank lines keeps their line breaks.
        {u"---\nnotes: |\n  first\n  second\n\n\n---\nB", {{u"notes"_qs, u"first\nsecond\n\n"_qs}}, {}, u"B"},
        // A quoted piece holding a comma is split there, stray quotes kept.
        {u"---\ntags: [\"a\", \"b\", 'c', , d]\nnone: []\nsplit: [\"x, y\"]\n---\nB", {}, {{u"tags"_qs, {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs}}, {u"none"_qs, {}}, {u"split"_qs, {u"\"x"_qs, u"y\""_qs}}}, u"B"},
        {u"---\nsteps:\n  - one\n  - 'two'\nflag:\n-x\n---\nB", {{u"flag"_qs, QString()}}, {{u"steps"_qs, {u"one"_qs, u"two"_qs}}}, u"B"},
        // The last of two same-named entries holds.
        {u"---\nname: first\nname: second\n---\nB", {{u"name"_qs, u"second"_qs}}, {}, u"B"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const SkillFrontmatter parsed = SkillFrontmatter::parse(text);
        EXPECT_EQ(parsed.attrs, c.attrs);
        EXPECT_EQ(parsed.lists, c.lists);
        EXPECT_EQ(parsed.body, QString::fromUtf16(c.body));
        // A byte-order mark and CR LF line ends change nothing.
        QString windows = text;
        windows.replace(u"\n"_qs, u"\r\n"_qs);
        EXPECT_EQ(SkillFrontmatter::parse(QChar(0xFEFF) + windows), parsed);
    }
}

} // namespace
