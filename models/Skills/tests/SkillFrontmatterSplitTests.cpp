#include "models/Skills/SkillFrontmatterSplit.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(SkillFrontmatterSplit, KeepsOtherKeysWithTheirBlocks)
{
    const QString raw = q("name: pdf\n"
                          "License: Apache-2.0\n"
                          "metadata:\n"
                          "  version: 2\n"
                          "description: >\n"
                          "  Reads PDF files\n"
                          "  and fills forms.\n"
                          "\n"
                          "allowed-tools: Bash Read");
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(raw),
              q("License: Apache-2.0\nmetadata:\n  version: 2\nallowed-tools: Bash Read"));

    // The same with CR LF line ends and a tab-indented block.
    QString crlf = raw;
    crlf.replace(q("\n"), q("\r\n")).replace(q("  and"), q("\tand"));
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(crlf),
              q("License: Apache-2.0\nmetadata:\n  version: 2\nallowed-tools: Bash Read"));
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
        EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(q(raw)), std::nullopt) << raw;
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
    const QSet<QString> excluded{q("private"), q("agent_only")};
    for (const Case& c : cases) {
        const auto extra = SkillFrontmatterSplit::extraFrontmatter(q(c.raw), excluded);
        EXPECT_EQ(extra, c.extra ? std::optional(q(*c.extra)) : std::nullopt) << c.raw;
    }

    // Without the caller's keys they are kept.
    EXPECT_EQ(SkillFrontmatterSplit::extraFrontmatter(q("private: true\nname: x")), q("private: true"));
    EXPECT_EQ(SkillFrontmatterSplit::reservedKeys(), (QSet<QString>{q("name"), q("description")}));
}

} // namespace
