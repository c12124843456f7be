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

} // namespace
