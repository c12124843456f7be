/*
 * Pins the wording of the briefs that leads, members and sub-leads receive. Single rules and
 * paragraphs are compared with text written out in the tests; whole briefs go through
 * expectGolden, which compares them with stored files or, on request, rewrites those files. The
 * shared roles and the squad that crewOfThree builds from them feed many of the cases, so changing
 * one of them can alter several goldens at once.
 */
#include "QuillmarCore/Tasks/SquadBriefing.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace SquadBriefing;
using quillmar::tests::q;

// The brief as written in tests/golden/<name>; with QUILLMAR_UPDATE_GOLDENS=1 the file is
// written from the brief instead (review the change before committing it).
void expectGolden(const Brief& brief, const char* name)
{
    const QString path = QStringLiteral(QUILLMAR_TASKS_GOLDEN_DIR "/") + q(name);
    const QByteArray actual = brief.text().toUtf8();
    // An unset or non-numeric variable reads as 0, so an ordinary run compares. In update mode
    // nothing is compared, and the test passes whatever the brief says.
    if (qEnvironmentVariableIntValue("QUILLMAR_UPDATE_GOLDENS") == 1) {
        QDir().mkpath(QStringLiteral(QUILLMAR_TASKS_GOLDEN_DIR));
        QFile out(path);
        // ASSERT_TRUE returns from this function only, which therefore has to be void; the calling
        // test goes on with its next check.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(actual);
        return;
    }
    // A missing golden fails here and is not created, so a new brief needs one update run first.
    // Without the Text flag line endings are read as stored: a golden holding CRLF would differ
    // from a brief with plain line feeds.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::fromUtf8(actual)) << name;
}

Squad::Role briefRole(const char* id, const char* name, const char* brief, int instances = 1, bool plans = false)
{
    return Squad::Role(q(id), q(name), q(brief), std::nullopt, {}, instances, plans);
}

// The tester has 2 instances and only the architect plans, so the crew has 3 roles but 1 + 2 + 1 =
// 4 seats.
const Squad::Role kLead = briefRole("lead", "Lead", "You plan the job and write the answer.");
const Squad::Role kReviewer = briefRole("reviewer", "Reviewer", "You review the change for correctness.");
const Squad::Role kTester = briefRole("tester", "Tester", "You write and run the tests.", 2);
const Squad::Role kArchitect = briefRole("architect", "Architect", "You shape the design.", 1, true);

// Leaves the squad's own limit on members at a time unset. The waves are the revisions allowed
// after the first plan; 0 allows none.
Squad crewOfThree(int maxWaves)
{
    return Squad(q("Work in small commits."), kLead, {kReviewer, kTester, kArchitect}, std::nullopt, maxWaves);
}

TEST(SquadBriefing, LeadBriefs)
{
    const Brief alone = leadBrief(Squad(std::nullopt, kLead), std::nullopt);
    EXPECT_EQ(alone.paragraphs,
              (QStringList{teamHeading(), q("You are **Lead**, the lead on this job. You plan the job and write the answer."),
                           q("You have no crew configured for this job. Do it yourself, and do not delegate."),
                           handoverConstraints(), notepadRule()}));
    expectGolden(alone, "lead-no-crew.md");

    expectGolden(leadBrief(crewOfThree(2), q("Ship the login page."), MemberWorkspaceMode::sharedReadOnly, 3, 0),
                 "lead-shared-first-plan.md");
    expectGolden(leadBrief(crewOfThree(2), q("Ship the login page."), MemberWorkspaceMode::isolatedWorktree, 5, 1),
                 "lead-isolated-revision.md");

    // The defaults: members share the tree, the squad's own limit (3 without one), first plan.
    Squad limited = crewOfThree(0);
    EXPECT_EQ(leadBrief(limited, q("x")).text(),
              leadBrief(limited, q("x"), MemberWorkspaceMode::sharedReadOnly, 3, 0).text());
    // The limit is read when the brief is made, so a change after construction counts: the short
    // call must now match an explicit 1, not 3.
    limited.maxConcurrent = 1;
    EXPECT_EQ(leadBrief(limited, q("x")).text(),
              leadBrief(limited, q("x"), MemberWorkspaceMode::sharedReadOnly, 1, 0).text());
}

TEST(SquadBriefing, EmptyInstructionsAndGoalLeaveTheirParagraphsOut)
{
    const Squad::Role member = kReviewer;
    // Absent, null and all-blank text must behave alike. Each value serves both as the
    // instructions and as the goal, assignment or slice, so a check for a missing value alone
    // would leave a bare label in the blank case.
    for (const std::optional<QString>& empty : {std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(q(" \n\t "))}) {
        const Squad squad(empty, kLead, {member});
        const QString lead = leadBrief(squad, empty).text();
        const QString brief = memberBrief(squad, member, empty).text();
        const QString sub = subLeadBrief(squad, member, empty, MemberWorkspaceMode::sharedReadOnly, 3, 2, 1).text();
        for (const QString& text : {lead, brief, sub}) {
            EXPECT_FALSE(text.contains(u"**Standing instructions")) << text.toStdString();
            EXPECT_FALSE(text.contains(u"**The job:**")) << text.toStdString();
            EXPECT_FALSE(text.contains(u"**Your assignment on this job:**")) << text.toStdString();
            EXPECT_FALSE(text.contains(u"**Your slice of this job:**")) << text.toStdString();
            // Catches an empty paragraph left in the list, which would show as extra line breaks
            // even with its label gone.
            EXPECT_FALSE(text.contains(u"\n\n\n")) << text.toStdString();
        }
    }
    const Squad instructed(q("Be brief."), kLead, {member});
    // The heading is at 0 and the identity at 1, so the two optional paragraphs follow at 2 and 3.
    const QStringList paragraphs = leadBrief(instructed, q("Fix the bug.")).paragraphs;
    EXPECT_EQ(paragraphs.at(2), q("**Standing instructions for the whole team:** Be brief."));
    EXPECT_EQ(paragraphs.at(3), q("**The job:** Fix the bug."));
}

TEST(SquadBriefing, MemberAndSubLeadBriefs)
{
    const Squad squad = crewOfThree(2);
    // The role allows 2 instances, yet this first copy must not be told of others: the instance
    // count alone does not bring in that sentence.
    const Brief first = memberBrief(squad, kTester, q("Cover the sign-in form."));
    EXPECT_TRUE(first.paragraphs.at(1).startsWith(u"You are **Tester** on a team led by Lead. "));
    EXPECT_FALSE(first.text().contains(u"There are other "));
    expectGolden(first, "member-first.md");
    expectGolden(memberBrief(squad, kTester, q("Cover the password reset."), MemberWorkspaceMode::isolatedWorktree, 2),
                 "member-second-isolated.md");

    // Its own role is the only member role: no crew, and it still plans at its depth.
    const Squad solo(std::nullopt, kLead, {kArchitect});
    // The architect is the whole roster here, and a role is not counted as its own crew. In the
    // full squad below, the reviewer and the tester remain.
    const Brief alone = subLeadBrief(solo, kArchitect, q("Design the storage layer."),
                                     MemberWorkspaceMode::sharedReadOnly, 3, 2, 1);
    EXPECT_TRUE(alone.paragraphs.contains(q("You have no crew to hand your slice to. Do it yourself.")));
    EXPECT_FALSE(alone.text().contains(u"**Your crew.**"));
    expectGolden(alone, "sublead-alone.md");
    expectGolden(subLeadBrief(squad, kArchitect, q("Design the storage layer."), MemberWorkspaceMode::isolatedWorktree,
                              2, 3, 2),
                 "sublead-with-crew.md");
}

// The range starts at the number of roles, at least 1, and ends at the lower of total instances
// and the limit, but not below its start. 2 roles of 2 at 3 have 4 seats, cut to 3, hence "between
// 2 and 3"; 3 roles of 2 at 1 stay at 3. When both ends meet, the text names one number.
TEST(SquadBriefing, HandOutRule)
{
    const auto roles = [](int count, int instances) {
        QList<Squad::Role> members;
        for (int i = 0; i < count; ++i)
            members << briefRole(QByteArray("r" + QByteArray::number(i)).constData(), "R", "b", instances);
        return Squad(std::nullopt, kLead, members);
    };
    const QString three = q("**Hand out 3 pieces of work.** That is what this job's roster and this machine allow "
                            "together.");
    struct Case {
        const char* label;
        Squad squad;
        int atATime;
        QString expected;
    };
    const Case cases[] = {
        {"3 roles of 1 at 5: no more seats than roles", roles(3, 1), 5, three},
        {"2 roles of 2 at 3", roles(2, 2), 3,
         q("**Hand out between 2 and 3 pieces of work.** Fewer than 2 leaves a configured role with nothing to do; "
           "more than 3 is agents queueing behind each other on this machine rather than working.")},
        {"3 roles at 1: still one piece per role", roles(3, 2), 1, three},
        {"at 0 counts as 1", roles(2, 2), 0,
         q("**Hand out 2 pieces of work.** That is what this job's roster and this machine allow together.")},
        {"one role", roles(1, 1), -4,
         q("**Hand out 1 piece of work.** That is what this job's roster and this machine allow together.")},
        {"no roles", roles(0, 1), 3,
         q("**Hand out 1 piece of work.** That is what this job's roster and this machine allow together.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handOutRule(c.squad, c.atATime), c.expected) << c.label;
}

// Revision 0 is the first plan, worded by whether revisions may follow. After that the number left
// decides: 2 allowed at revision 1 leaves 1, while 2 at revision 2, or 0 at revision 1, leaves
// none and gives the last-word text.
TEST(SquadBriefing, RevisionRule)
{
    const QString last = q("**This is your last word.** You have used every revision this job allows, so do not plan "
                           "again: read what came back and write your synthesis.");
    struct Case {
        int maxWaves;
        int revision;
        QString expected;
    };
    // A limit of 0 at revision 0 must not give the last-word text although no revision is left,
    // because the one plan is still to be written.
    const Case cases[] = {
        {0, 0, q("**Emit your plan once.** This job allows no revisions, so plan as though this is the only plan you "
                 "will write, because it is.")},
        {2, 0, q("**Emit your first plan once.** After your crew's handoffs come back you may revise: up to 2 further "
                 "plans, each adding NEW steps only, never re-running or editing what already went out. Do not spend a "
                 "revision on something you could have planned now.")},
        {1, 0, q("**Emit your first plan once.** After your crew's handoffs come back you may revise: up to 1 further "
                 "plan, each adding NEW steps only, never re-running or editing what already went out. Do not spend a "
                 "revision on something you could have planned now.")},
        {2, 1, q("**You are on revision 1, and you may make 1 more.** A revision adds NEW steps only, in response to "
                 "what your crew actually found. If nothing they reported changes the plan, do not make one: write "
                 "your synthesis instead.")},
        {2, 2, last},
        {0, 1, last},
        // A negative revision is no first plan, yet counts as 0 used.
        {2, -1, q("**You are on revision -1, and you may make 2 more.** A revision adds NEW steps only, in response to "
                  "what your crew actually found. If nothing they reported changes the plan, do not make one: write "
                  "your synthesis instead.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(revisionRule(Squad(std::nullopt, kLead, {}, std::nullopt, c.maxWaves), c.revision), c.expected)
            << c.maxWaves << " waves, revision " << c.revision;
}

TEST(SquadBriefing, NamesAndBranchEndings)
{
    EXPECT_EQ(copyName(kTester, 1), q("Tester"));
    EXPECT_EQ(copyName(kTester, 2), q("Tester #2"));
    // A blank name would leave the member nameless: the id names it.
    EXPECT_EQ(copyName(briefRole("qa", "  ", "b"), 3), q("qa #3"));

    // The ending the member is told is the ending its branch gets.
    const QString isolated = workspaceRule(MemberWorkspaceMode::isolatedWorktree, briefRole("ui/../x", "UI", "b"), 2);
    // Each of the 4 characters in "/../" becomes one hyphen and the run is not shortened, giving
    // "ui----x"; "-2" marks the second copy.
    EXPECT_TRUE(isolated.contains(u"(its name ends in `ui----x-2`)")) << isolated.toStdString();
    // The first copy has no number, and the lower-case ending shows that it comes from the role's
    // id, not its name "Tester".
    EXPECT_TRUE(workspaceRule(MemberWorkspaceMode::isolatedWorktree, kTester, 1).contains(u"ends in `tester`)"));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
