/*
 * Checks the words on the card that asks a person whether a team may start, and the notes left
 * when it doesn't. The detail text is built from the parts tested after it: assignments are
 * grouped by role into bullet lines, and each line is shortened to fit. The helpers build roles
 * and assignments with just the values that show on the card. Most expectations are full strings,
 * so spacing, plural forms and line breaks count as behaviour here.
 */
#include "QuillmarCore/Tasks/SquadPlanReview.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace SquadPlanReview;
using SquadDelegation::Assignment;
using SquadDelegation::UnknownRole;
using quillmar::tests::q;

Squad::Role reviewRole(const char* id, const char* name)
{
    return Squad::Role(q(id), q(name), q("brief"));
}

// An assignment without text is shown by its step name, which is why the text is optional and the
// step is not.
Assignment reviewAssignment(const Squad::Role& role, const char* step, std::optional<QString> text, qint64 ordinal = 1)
{
    return Assignment(role, q(step), std::move(text), ordinal);
}

// Leaves out the capacity bound and measures no host, so the result starts directly with the count
// line.
QString detailOf(const QList<Assignment>& start, const QList<Assignment>& queued = {},
                 const QList<UnknownRole>& unknown = {})
{
    return detail(start, queued, unknown, std::nullopt, std::nullopt, SquadCapacity::HostResources::unmeasured(),
                  SquadCapacity::MemberCost::standard());
}

const Squad::Role kReviewer = reviewRole("reviewer", "Reviewer");
const Squad::Role kTester = reviewRole("tester", "Tester");

TEST(SquadPlanReview, Titles)
{
    EXPECT_EQ(title(q("Ship it")), q("Start a team for “Ship it”?"));
    EXPECT_EQ(declinedNote(q("Ship it")), q("No team started for “Ship it”. The plan is on the case as steps you can run "
                                            "yourself."));
    EXPECT_EQ(timedOutNote(q("Ship it")), q("Nobody answered in time, so no team started for “Ship it”. The plan is on "
                                            "the case as steps you can run yourself."));
    // What a plan file wrote reads on the card as what it holds.
    EXPECT_EQ(title(q("Ship\u202Etxt.exe\nnow\x07")), q("Start a team for “Shiptxt.exe now”?"));
    const QString huge(10'000, u'g');
    // A title is not shortened, unlike the assignment lines: all 10,000 characters come back.
    EXPECT_EQ(title(huge), q("Start a team for “") + huge + q("”?"));
}

TEST(SquadPlanReview, Detail)
{
    // No bound: the count line comes first; none starting is "0 agents".
    EXPECT_EQ(detailOf({}), q("0 agents would start now:"));
    EXPECT_EQ(detailOf({reviewAssignment(kReviewer, "Review", q("Read the diff"))}),
              q("1 agent would start now:\n• Reviewer: Read the diff"));

    // The first line counts assignments, not bullets: one reviewer and two testers make 3 agents
    // on two bullets. A role with one assignment keeps it on the bullet's line; with more, each
    // gets a line below. Unknown roles are listed once per request, so "designer" appears twice,
    // and their step names are not shown.
    const QString full = detailOf(
        {reviewAssignment(kReviewer, "Review", q("Read the diff")), reviewAssignment(kTester, "Unit", q("Cover parsing")),
         reviewAssignment(kTester, "E2E", std::nullopt, 2)},
        {reviewAssignment(kReviewer, "Style", q("  Check\nnaming  "), 2)},
        {UnknownRole{q("designer"), q("Mockups")}, UnknownRole{q("designer"), q("Icons")}, UnknownRole{q("pm"), q("Plan")}});
    EXPECT_EQ(full, q("3 agents would start now:\n"
                      "• Reviewer: Read the diff\n"
                      "• Tester x2\n"
                      "   – Cover parsing\n"
                      "   – E2E\n"
                      "\n"
                      "1 more waits its turn:\n"
                      "• Reviewer: Check naming\n"
                      "\n"
                      "The lead also asked for roles this job doesn't have (designer, designer, pm). Those stay as "
                      "steps you can run yourself."));

    // Two queued members change the verb and the pronoun from the singular form above. The closing
    // line break in the searched text shows that the two steps follow on lines of their own.
    const QString queuedTwo = detailOf({}, {reviewAssignment(kTester, "A", std::nullopt), reviewAssignment(kTester, "B", std::nullopt, 2)});
    EXPECT_TRUE(queuedTwo.contains(u"\n\n2 more wait their turn:\n• Tester x2\n")) << queuedTwo.toStdString();

    // With a bound, its sentence and an empty line come first.
    const SquadCapacity::Bound bound{2, SquadCapacity::Limit::user()};
    // The sentence is taken from the function that words it, so this test fixes where it goes and
    // not what it says.
    const QString sentence = SquadCapacity::explanation(2, bound.limitedBy, 2, SquadCapacity::HostResources::unmeasured(),
                                                        SquadCapacity::MemberCost::standard());
    EXPECT_EQ(detail({}, {}, {}, bound, 2, SquadCapacity::HostResources::unmeasured(), SquadCapacity::MemberCost::standard()),
              sentence + q("\n\n0 agents would start now:"));
}

TEST(SquadPlanReview, AssignmentLines)
{
    const QList<Assignment> reviewers{reviewAssignment(kReviewer, "a", q("Read the parser")),
                                      reviewAssignment(kReviewer, "b", q("Read the lexer"), 2),
                                      reviewAssignment(kReviewer, "c", q("Read the printer"), 3)};
    // The number on the bullet is the size of the group, not an ordinal taken from one of its
    // members.
    EXPECT_EQ(assignmentLines(reviewers), (QStringList{q("• Reviewer x3"), q("   – Read the parser"),
                                                       q("   – Read the lexer"), q("   – Read the printer")}));

    // Groups in order of first appearance, the order within a group kept.
    EXPECT_EQ(assignmentLines({reviewAssignment(kTester, "t1", std::nullopt), reviewAssignment(kReviewer, "r1", std::nullopt),
                               reviewAssignment(kTester, "t2", std::nullopt, 2)}),
              (QStringList{q("• Tester x2"), q("   – t1"), q("   – t2"), q("• Reviewer: r1")}));

    // A blank role name shows the id; an assignment of blanks shows the step name.
    EXPECT_EQ(assignmentLines({reviewAssignment(reviewRole("qa", " "), "Smoke", q(" \n "))}),
              QStringList{q("• qa: Smoke")});
}

TEST(SquadPlanReview, LongTextsAreCutAtASpace)
{
    // 120 characters: words of seven letters, each with a space after it.
    QString text;
    // Fifteen rounds of eight characters reach exactly 120.
    while (text.size() < 120)
        text += q("abcdefg ");
    text.truncate(120);
    // Eleven words with their spaces fill 88 of the 90 characters. Cutting at the last space, at
    // index 87, keeps eleven words and the ten spaces between them.
    const QString single = assignmentLines({reviewAssignment(kReviewer, "x", text)}).at(0);
    // The first 90 characters end two letters into the twelfth word: the cut falls before it.
    EXPECT_EQ(single, q("• Reviewer: ") + text.left(87) + q("…"));

    const QStringList group = assignmentLines({reviewAssignment(kReviewer, "x", text), reviewAssignment(kReviewer, "y", text, 2)});
    // Lines within a group are cut shorter than a single one: the 63 characters are eight words
    // and seven spaces. Both texts are equal, so both lines must be cut at the same place.
    EXPECT_EQ(group.at(1), q("   – ") + text.left(63) + q("…"));
    EXPECT_EQ(group.at(2), group.at(1));

    struct Case {
        const char* label;
        QString text;
        qsizetype limit;
        QString expected;
    };
    // The ellipsis comes on top of the limit, so 95 letters at a limit of 90 give 91 characters.
    // The limit counts UTF-16 units: nine letters and half of the emoji would make 10, so the
    // whole emoji is dropped and nine letters stay. In the tab case the cut falls at the last
    // space before "de", and the blanks left at the end go too.
    const Case cases[] = {
        {"at the limit", QString(90, u'a'), 90, QString(90, u'a')},
        {"no space: all of the limit", QString(95, u'a'), 90, QString(90, u'a') + q("…")},
        {"tabs before the cut trimmed", q("abc\t\t  defghijk"), 9, q("abc…")},
        {"line feeds become spaces", q("\n one\ntwo \n"), 90, q("one two")},
        {"a surrogate pair is never split", QString(9, u'a') + q("😀b"), 10, QString(9, u'a') + q("…")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortened(c.text, c.limit), c.expected) << c.label;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
