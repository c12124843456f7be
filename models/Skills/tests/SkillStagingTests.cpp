/*
 * Checks how SkillStaging turns a list of skills, an agent name and a byte budget into a map from
 * relative path to file text. Each skill's SKILL.md goes under both skill roots, while its helper
 * files go only under the root chosen by the agent name. Helpers are charged against the budget
 * skill by skill in list order, and a skill whose helpers don't fit gets a note naming them at the
 * end of its SKILL.md. The last test fixes the exact wording of that note.
 */
#include "models/Skills/SkillStaging.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// The files member stays absent unless a helper is given, so a skill without helpers does not
// carry an empty list.
Skill skill(const QString& id, const QString& instructions, QList<SkillFile> files = {})
{
    Skill s;
    s.id = id;
    s.name = id;
    s.blurb = u"blurb"_qs;
    s.instructions = instructions;
    if (!files.isEmpty())
        s.files = std::move(files);
    return s;
}

// A helper whose cost (path bytes plus content bytes) is exactly `bytes`.
SkillFile helperCosting(const QString& path, qsizetype bytes)
{
    // The filler is ASCII, one byte per character in UTF-8. For h.md and 100 bytes the path takes
    // 4 and the content 96. The requested cost must be at least the path's length.
    return SkillFile{path, QString(bytes - path.toUtf8().size(), u'x')};
}

// Numbering starts at 1, so paths(9) runs from f1.md to f9.md.
QStringList paths(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(u"f" + QString::number(i) + u".md");
    return out;
}

} // namespace

TEST(SkillStaging, RootsByAgentNameAndSkillMarkdownInBothFolders)
{
    struct Case {
        QString agent;
        QString root;
    };
    // The name is compared as a whole and without regard to case: GROK matches, but claude-code
    // and a name with a leading space fall to the .agents root, as does a null name.
    const QList<Case> cases = {
        {u"claude"_qs, u".claude/skills"_qs},     {u"Claude"_qs, u".claude/skills"_qs},
        {u"GROK"_qs, u".claude/skills"_qs},       {u"claude-code"_qs, u".agents/skills"_qs},
        {u"codex"_qs, u".agents/skills"_qs},      {u"gemini"_qs, u".agents/skills"_qs},
        {QString(), u".agents/skills"_qs},        {u" claude"_qs, u".agents/skills"_qs},
    };
    // The slash in the id becomes a hyphen in the folder name, so the skill takes one folder
    // level: team/review is staged in team-review.
    const Skill review = skill(u"team/review"_qs, u"Body"_qs, {{u"scripts/a.sh"_qs, u"echo"_qs}});
    for (const Case& c : cases) {
        EXPECT_EQ(SkillStaging::skillsRoot(c.agent), c.root) << c.agent.toStdString();
        const QMap<QString, QString> staged = SkillStaging::files({review}, c.agent, SkillStaging::defaultBudget);
        QStringList expected{u".agents/skills/team-review/SKILL.md"_qs, u".claude/skills/team-review/SKILL.md"_qs,
                             c.root + u"/team-review/scripts/a.sh"};
        // QMap keeps its keys sorted, and where the helper's path falls among them depends on the
        // root, so the expected list is sorted as well.
        expected.sort();
        EXPECT_EQ(staged.keys(), expected) << c.agent.toStdString();
        EXPECT_EQ(staged.value(u".claude/skills/team-review/SKILL.md"_qs), review.skillMarkdown());
        EXPECT_EQ(staged.value(u".agents/skills/team-review/SKILL.md"_qs), review.skillMarkdown());
    }
    EXPECT_TRUE(SkillStaging::files({}, u"claude"_qs, SkillStaging::defaultBudget).isEmpty());
}

TEST(SkillStaging, OneFolderNameForTwoIdsKeepsTheLaterSkill)
{
    const QMap<QString, QString> staged =
        SkillStaging::files({skill(u"a/b"_qs, u"first"_qs), skill(u"a-b"_qs, u"second"_qs)}, u"codex"_qs, 0);
    // Both ids map to the folder a-b, so the second skill overwrites the first in each root. Two
    // entries are left, one SKILL.md per root.
    EXPECT_EQ(staged.size(), 2);
    EXPECT_TRUE(staged.value(u".agents/skills/a-b/SKILL.md"_qs).endsWith(u"second"));
    EXPECT_TRUE(staged.value(u".claude/skills/a-b/SKILL.md"_qs).endsWith(u"second"));
    // Unsafe helper paths never reach the map, and cost nothing.
    const QMap<QString, QString> unsafe =
        SkillStaging::files({skill(u"s"_qs, u"b"_qs, {{u"../x"_qs, u"1"_qs}, {u".hidden"_qs, u"2"_qs}})}, u"codex"_qs, 0);
    EXPECT_EQ(unsafe.size(), 2);
    // The budget is 0, so a helper that was charged at all would have brought in the note. Its
    // absence shows that unsafe paths are dropped before costs are counted.
    EXPECT_FALSE(unsafe.value(u".agents/skills/s/SKILL.md"_qs).contains(u"not shipped"));
}

TEST(SkillStaging, BudgetIsAllOrNothingPerSkillInListOrder)
{
    struct Case {
        const char* name;
        qint64 budget;
        QList<qsizetype> helperCosts; // one skill per entry, one helper each
        QList<bool> shipped;
    };
    // Skills that don't fit use up nothing. With a budget of 100, a cost of 101 is refused and the
    // full 100 is still there for the next skill; a cost of exactly 100 is accepted and leaves 0.
    // Likewise 70000 is over 65536, yet the following 1000 still fits. With budget 0 even the
    // bytes of the path are too many.
    const QList<Case> cases = {
        {"equal to the budget fits and leaves nothing", 100, {100, 1}, {true, false}},
        {"one byte over ships none", 100, {101, 100}, {false, true}},
        {"a large first skill leaves room for a small second", 65536, {70000, 1000}, {false, true}},
        {"budget zero ships no helper", 0, {1, 1}, {false, false}},
    };
    for (const Case& c : cases) {
        QList<Skill> skills;
        for (int i = 0; i < c.helperCosts.size(); ++i)
            skills.append(skill(u"s" + QString::number(i), u"Body"_qs, {helperCosting(u"h.md"_qs, c.helperCosts[i])}));
        const QMap<QString, QString> staged = SkillStaging::files(skills, u"codex"_qs, c.budget);
        for (int i = 0; i < skills.size(); ++i) {
            const QString dir = u".agents/skills/s" + QString::number(i);
            EXPECT_EQ(staged.contains(dir + u"/h.md"), c.shipped[i]) << c.name << " skill " << i;
            const QString markdown = staged.value(dir + u"/SKILL.md");
            // A skill whose helper was left out keeps its whole body, followed by a blank line and
            // the note.
            const QString expected = c.shipped[i] ? skills[i].skillMarkdown()
                                                  : skills[i].skillMarkdown() + u"\n\n"
                                                        + SkillStaging::unshippedNote({u"h.md"_qs});
            EXPECT_EQ(markdown, expected) << c.name << " skill " << i;
        }
    }
}

TEST(SkillStaging, NoteListsEightPathsAndCountsTheRest)
{
    const QString head = u"> Helper files not shipped to this worker (they did not fit the spawn channel's budget): "_qs;
    const QString end =
        u". Work from the body above; if a step needs one of them, say so rather than guessing its contents."_qs;
    // The lengths guard the literals above, so an accidental edit to the wording shows up here as
    // well as in the comparisons.
    EXPECT_EQ(head.size(), 89);
    EXPECT_EQ(end.size(), 98);
    const QString eight = u"`f1.md`, `f2.md`, `f3.md`, `f4.md`, `f5.md`, `f6.md`, `f7.md`, `f8.md`"_qs;
    EXPECT_EQ(SkillStaging::unshippedNote({u"a b.md"_qs}), head + u"`a b.md`" + end);
    EXPECT_EQ(SkillStaging::unshippedNote(paths(8)), head + eight + end);
    // Eight paths are written out and the rest counted: 9 - 8 gives 1 more. With exactly eight, as
    // above, there is no count at all.
    EXPECT_EQ(SkillStaging::unshippedNote(paths(9)), head + eight + u" and 1 more" + end);
    EXPECT_EQ(SkillStaging::unshippedNote(paths(10)), head + eight + u" and 2 more" + end);
}
