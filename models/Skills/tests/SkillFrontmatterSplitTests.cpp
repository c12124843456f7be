#include "models/Skills/SkillFrontmatterSplit.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

TEST(SkillFrontmatterSplit, KeepsOtherKeysWithTheirBlocks)
{
    const QString raw = u"name: pdf\n"
                          u"License: Apache-2.0\n"
                          u"metadata:\n"
                          u"  version: 2\n"
                          u"description: >\n"
                          u"  Reads PDF files\n"
                          u"  and fills forms.\n"
                          u"\n"
                          u"allowed-tools: Bash Read"_qs;
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(raw),
              u"License: Apache-2.0\nmetadata:\n  version: 2\nallowed-tools: Bash Read"_qs);

    // The same with CR LF line ends and a tab-indented block.
    QString crlf = raw;
    crlf.replace(u"\n"_qs, u"\r\n"_qs).replace(u"  and"_qs, u"\tand"_qs);
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(crlf),
              u"License: Apache-2.0\nmetadata:\n  version: 2\nallowed-tools: Bash Read"_qs);
}

TEST(SkillFrontmatterSplit, GivesNoValueWhenNothingIsLeft)
{
    const char* cases[] = {
        "Name: pdf\n\"description\": Reads PDF files",
        "'NAME' : x\n'description': y\n  more\n",
        "",
        "\n \n\t\n",
        "\r\n\r\n",
    };
    for (const char* raw : cases)
        EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(QString::fromUtf8(raw)), std::nullopt) << raw;
}

TEST(SkillFrontmatterSplit, LinesAfterADroppedKey)
{
    struct Case {
        const char* raw;
        std::optional<const char*> extra;
    };
    const Case cases[] = {
        // A top-level line without ":" is kept even right after a dropped key.
        {"description: x\nplain words\n  indented", "plain words\n  indented"},
        // Blank and indented lines follow the line before them.
        {"license: MIT\n\n  - a\nname: n\n\n  - b\ntags: [x]", "license: MIT\n\n  - a\ntags: [x]"},
        // Leading blank and indented lines of a kept start stay, the blank ones trimmed away.
        {"\n  lead\nkey: v\n  \n", "  lead\nkey: v"},
        // Excluded keys given by the caller, matched after lower-casing the line's key.
        {"Private: true\n  why: x\nagent_only: yes\nversion: 1", "version: 1"},
        // The key is the text before the first ":", so a value holding ":" does not matter.
        {"homepage: https://example.org\nname:x:y", "homepage: https://example.org"},
        // A lone carriage return is not a line break.
        {"a: 1\rname: 2", "a: 1\rname: 2"},
    };
    const QSet<QString> excluded{u"private"_qs, u"agent_only"_qs};
    for (const Case& c : cases) {
        const auto extra = SkillFrontmatterSplit::extraFrontmatter(QString::fromUtf8(c.raw), excluded);
        EXPECT_EQ(extra, c.extra ? std::optional(QString::fromUtf8(*c.extra)) : std::nullopt) << c.raw;
    }

    // Without the caller's keys they are kept.
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(u"private: true\nname: x"_qs), u"private: true"_qs);
    EXPECT_EQ(SkillFrontmatterSplit::reservedKeys(), (QSet<QString>{u"name"_qs, u"description"_qs}));
}

} // namespace
