/*
 * Checks how the text of one skill file becomes a verdict: either a reason to leave the file out,
 * or its name, description, body and remaining front matter. Tables of short documents go through
 * evaluate, first for the reason alone and then for the whole record. The rule that finds a
 * description in the body is also called directly, because evaluate falls back on it when the
 * front matter has none.
 */
#include "models/Skills/SkillFileVerdict.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

TEST(SkillFileVerdict, LeavesOutMalformedAndPrivateFiles)
{
    // Flag values match in any case, as Yes and TRUE show, but keys do not: "Private: true" leaves
    // the file in. The body marker counts only in capitals. A bracketed [true] is a list and so
    // sets no flag.
    const struct {
        const char16_t* text;
        std::optional<SkillPackExcludeReason> excluded;
    } cases[] = {
        {u"", SkillPackExcludeReason::malformed},
        {u"# Title\nNo front matter.\n", SkillPackExcludeReason::malformed},
        {u"---\nname: x\nNever closed.\n", SkillPackExcludeReason::malformed},
        {u"---\nname: x\n---\n \n\t\n", SkillPackExcludeReason::malformed},
        // The blank body is judged before the flag.
        {u"---\nprivate: true\n---\n\n", SkillPackExcludeReason::malformed},
        {u"---\nprivate: Yes\n---\nBody", SkillPackExcludeReason::privateFlag},
        {u"---\nprivate:  TRUE \t\n---\nBody", SkillPackExcludeReason::privateFlag},
        {u"---\nagent_only: 1\n---\nBody", SkillPackExcludeReason::privateFlag},
        {u"---\nname: x\n---\nFor THE-AGENT-ONLY eyes.", SkillPackExcludeReason::privateFlag},
        {u"---\nprivate: no\n---\nBody", std::nullopt},
        {u"---\nPrivate: true\n---\nBody", std::nullopt},
        {u"---\nprivate: [true]\n---\nBody", std::nullopt},
        {u"---\nname: x\n---\nFor the-agent-only eyes.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        // Only the reason is compared here, so the fallback name has no effect on the result.
        EXPECT_EQ(SkillFileVerdict::evaluate(QString::fromUtf16(c.text), u"fallback"_qs).excluded, c.excluded);
    }
}

TEST(SkillFileVerdict, TakesNameDescriptionBodyAndTheOtherFrontMatterLines)
{
    // The name loses its quotes first and the blanks inside them after that. The description is
    // trimmed at its ends but keeps its inner runs of blanks.
    const SkillFileVerdict full = SkillFileVerdict::evaluate(u"---\n"
                                                             u"name: \"  Release notes  \"\n"
                                                             u"description:   Writes   the notes.  \n"
                                                             u"private: no\n"
                                                             u"agent_only: false\n"
                                                             u"license: MIT\n"
                                                             u"allowed-tools:\n"
                                                             u"  - Read\n"
                                                             u"---\n"
                                                             u"\n  Step one.\n"_qs,
                                                             u"release-notes"_qs);
    // The name, description and both flag lines are gone from the extra front matter, even though
    // the flags were off. The body loses its leading blanks but keeps its final line break.
    EXPECT_EQ(full, (SkillFileVerdict{.excluded = std::nullopt,
                                      .name = u"Release notes"_qs,
                                      .description = u"Writes   the notes."_qs,
                                      .body = u"Step one.\n"_qs,
                                      .extraFrontmatter = u"license: MIT\nallowed-tools:\n  - Read"_qs}));

    // A name of three quoted blanks trims to nothing: the fallback names it, unchanged, and
    // the description comes from the body.
    const SkillFileVerdict bare =
        SkillFileVerdict::evaluate(u"---\nname: '   '\n---\n# Title\n\nSome text here.\n"_qs, u" Folder Slug"_qs);
    // The name was the only front matter line, so the extra front matter is missing rather than an
    // empty string.
    EXPECT_EQ(bare, (SkillFileVerdict{.excluded = std::nullopt,
                                      .name = u" Folder Slug"_qs,
                                      .description = u"Some text here."_qs,
                                      .body = u"# Title\n\nSome text here.\n"_qs,
                                      .extraFrontmatter = std::nullopt}));
}

TEST(SkillFileVerdict, DerivesAOneLineDescriptionFromTheBody)
{
    const QString line250 = QString(250, u'w');
    // Replacing é by e and a combining accent makes two code units per letter: 240 characters in
    // 360 units. The cut keeps 199 characters, 120 plain and 79 accented, which is 120 + 158 = 278
    // units before the ellipsis.
    const QString accents = QString(120, u'e') + QString(120, u'é').replace(u"é"_qs, u"e\u0301"_qs);
    // A text line wins over a heading, and a heading serves only when no text line follows. A bare
    // "#" gives an empty description, not the fallback. Fences, quotes and rules are passed over.
    // The limit is 200 characters with the ellipsis counted: 250 become 199 plus one, while
    // exactly 200 stay whole.
    const struct {
        QString body;
        QString description;
    } cases[] = {
        {u"# Title\n\nSome text here.\n"_qs, u"Some text here."_qs},
        {u"# Title"_qs, u"Title"_qs},
        {u"##\t  Deep   title  \n"_qs, u"Deep title"_qs},
        {u"#\n"_qs, QString()},
        {u"```\n> quoted\n---\n```"_qs, u"the fallback"_qs},
        {u"\n\n   \n> quote\n  First \t  line\twith\u00a0 runs  \nSecond"_qs, u"First line with runs"_qs},
        {line250, QString(199, u'w') + u'…'},
        {QString(200, u'w'), QString(200, u'w')},
        // Characters are what a reader sees: a letter with its combining accent is one.
        {accents, accents.left(120 + 79 * 2) + u'…'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(SkillFileVerdict::derivedDescription(c.body, u"the fallback"_qs), c.description);
    }
    // Runs of blanks in the fallback are collapsed too, unlike the fallback name in evaluate,
    // which is kept as given.
    EXPECT_EQ(SkillFileVerdict::derivedDescription(QString(), u"  Fall   back\t"_qs), u"Fall back"_qs);
}

} // namespace
