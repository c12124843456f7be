/*
 * Checks how the steps of a lead's plan become squad members. delegate matches each top-level
 * step's role against the roster, numbers the copies of a role and splits them into those that
 * start now and those that wait, reporting roles it cannot find. The remaining tests cover the
 * default bound and the names derived from role ids, which must hold up as path pieces.
 */
#include "QuillmarCore/Tasks/SquadDelegation.h"

#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace SquadDelegation;
using quillmar::tests::q;
using Step = TaskPlanEmission::Step;

Step delegationStep(const char* name, std::optional<QString> role, std::optional<QString> intent = std::nullopt)
{
    Step step;
    step.name = q(name);
    step.role = std::move(role);
    step.intent = std::move(intent);
    return step;
}

Squad::Role delegationRole(const char* id, int instances = 1)
{
    return Squad::Role(q(id), std::nullopt, q("brief"), std::nullopt, {}, instances);
}

// The lead's id is always "lead" here, so a step naming that role, or none, stays with the lead.
Squad delegationSquad(QList<Squad::Role> members, std::optional<int> maxConcurrent = std::nullopt)
{
    return Squad(std::nullopt, delegationRole("lead"), std::move(members), maxConcurrent);
}

// "role#ordinal" of each assignment, in order.
QStringList delegationKeys(const QList<Assignment>& assignments)
{
    // Keys show role and copy number only; step names and intents are compared in the test that
    // uses whole assignments.
    QStringList keys;
    for (const Assignment& assignment : assignments)
        keys.append(assignment.memberKey());
    return keys;
}

TEST(SquadDelegation, SplitsAssignmentsByTheBoundAndEachRolesInstances)
{
    struct Case {
        const char* label;
        Squad squad;
        QList<Step> steps;
        int bound;
        QStringList start;
        QStringList queued;
    };
    const Squad::Role reviewer = delegationRole("reviewer", 2);
    const Squad::Role tester = delegationRole("tester");
    const Squad::Role writer = delegationRole("writer");
    // A step starts while the bound has room and its role has a free instance. With 2 reviewer
    // instances and a bound of 5, the third reviewer step still waits. Under a bound of 1 the
    // first tester takes the only place, so the writer waits although its own instance is free.
    // Copy numbers count waiting steps too, hence "tester#2" in the queue.
    const Case cases[] = {
        {"every step for the lead", delegationSquad({reviewer}),
         {delegationStep("a", q("lead")), delegationStep("b", q(" lead\n")), delegationStep("c", std::nullopt),
          delegationStep("d", q("  "))},
         5, {}, {}},
        {"instances hold a role back although the bound has room", delegationSquad({reviewer}),
         {delegationStep("a", q("reviewer")), delegationStep("b", q("reviewer")), delegationStep("c", q("reviewer"))},
         5, {q("reviewer"), q("reviewer#2")}, {q("reviewer#3")}},
        {"alternating roles under a bound of 1", delegationSquad({tester, writer}),
         {delegationStep("a", q("tester")), delegationStep("b", q("writer")), delegationStep("c", q("tester")),
          delegationStep("d", q("writer"))},
         1, {q("tester")}, {q("writer"), q("tester#2"), q("writer#2")}},
        {"a bound of 0 behaves as 1", delegationSquad({tester, writer}),
         {delegationStep("a", q("tester")), delegationStep("b", q("writer"))}, 0, {q("tester")}, {q("writer")}},
        {"a negative bound behaves as 1", delegationSquad({tester, writer}),
         {delegationStep("a", q("writer")), delegationStep("b", q("tester"))}, -3, {q("writer")}, {q("tester")}},
    };
    for (const Case& c : cases) {
        const Verdict verdict = delegate(c.steps, c.squad, c.bound);
        EXPECT_EQ(delegationKeys(verdict.start), c.start) << c.label;
        EXPECT_EQ(delegationKeys(verdict.queued), c.queued) << c.label;
        // members() lists those starting first and those waiting after them, which need not be the
        // order of the steps.
        EXPECT_EQ(delegationKeys(verdict.members()), c.start + c.queued) << c.label;
        EXPECT_EQ(verdict.isEmpty(), c.start.isEmpty() && c.queued.isEmpty()) << c.label;
        // Steps that stay with the lead, blank roles included, must not be reported as unknown.
        EXPECT_TRUE(verdict.unknownRoles.isEmpty()) << c.label;
    }
}

TEST(SquadDelegation, MatchesRolesExactlyAfterTrimmingAndKeepsUnknownOnes)
{
    // A role whose instances were set to 0 after it was made still takes one member at a time.
    Squad::Role stalled = delegationRole("stalled");
    stalled.instances = 0;
    const Squad squad = delegationSquad({delegationRole("Reviewer"), stalled, delegationRole("Reviewer", 5)});
    Step nested = delegationStep("outer", q("Reviewer"), q("check the API"));
    nested.steps = {delegationStep("inner", q("Reviewer"))};
    const QList<Step> steps = {
        nested,
        delegationStep("lower case", q("reviewer")),
        delegationStep("spaced", q("  Reviewer \n")),
        delegationStep("sketch", q(" designer ")),
        delegationStep("first stall", q("stalled")),
        delegationStep("second stall", q("stalled")),
    };
    // A bound of 10 exceeds the number of steps, so only the roles' instances can hold one back.
    const Verdict verdict = delegate(steps, squad, 10);

    // The first "Reviewer" of the roster takes both steps, and its single instance holds the
    // second back; nested steps are not delegated.
    const Squad::Role firstReviewer = squad.members.first();
    EXPECT_EQ(verdict.start, (QList<Assignment>{Assignment(firstReviewer, q("outer"), q("check the API"), 1),
                                                Assignment(stalled, q("first stall"), std::nullopt, 1)}));
    EXPECT_EQ(verdict.queued, (QList<Assignment>{Assignment(firstReviewer, q("spaced"), std::nullopt, 2),
                                                 Assignment(stalled, q("second stall"), std::nullopt, 2)}));
    // Letter case counts, so "reviewer" does not match "Reviewer". The role is reported trimmed,
    // together with its step's name, in step order.
    EXPECT_EQ(verdict.unknownRoles,
              (QList<UnknownRole>{{q("reviewer"), q("lower case")}, {q("designer"), q("sketch")}}));
}

TEST(SquadDelegation, WithoutABoundTheSquadsLimitOrThreeApplies)
{
    const Squad::Role many = delegationRole("dev", 10);
    // With 10 instances for 5 steps the role never holds a step back, so the sizes below show the
    // bound alone.
    QList<Step> steps;
    for (int i = 0; i < 5; ++i)
        steps.append(delegationStep("step", q("dev")));
    EXPECT_EQ(delegate(steps, delegationSquad({many})).start.size(), 3);
    EXPECT_EQ(delegate(steps, delegationSquad({many}, 4)).start.size(), 4);
}

TEST(SquadDelegation, SlugsAndMemberKeys)
{
    // A character other than a letter, digit, underscore or hyphen becomes one hyphen, leading
    // hyphens are dropped, and the rest is cut to 64. Dropping comes before cutting: a hyphen and
    // 70 "y" still give 64 "y", not 63. If nothing is left, as with "!?.", the slug is "role".
    // Different ids can share a slug, since a space and a slash both turn into a hyphen.
    const std::pair<QString, QString> slugs[] = {
        {q("Front end/UI"), q("Front-end-UI")},
        {q("QA_lead"), q("QA_lead")},
        {QString(), q("role")},
        {QString(100, u'x'), QString(64, u'x')},
        {q("Prüfer"), q("Prüfer")},
        // One character each: a letter with its combining mark stays whole.
        {q("Cafe\u0301 \u0928\u093F"), q("Cafe\u0301-\u0928\u093F")},
        {q("a--b"), q("a--b")},
        // Never a path out of the members' folder, a hidden name or an option.
        {q("../../etc"), q("etc")},
        {q(".git"), q("git")},
        {q("--force"), q("force")},
        {q("-_x"), q("_x")},
        {q("!?."), q("role")},
        {q("a/../b"), q("a----b")},
        {q("tab\there\n"), q("tab-here-")},
        {q("-") + QString(70, u'y'), QString(64, u'y')},
    };
    for (const auto& [id, expected] : slugs) {
        const QString slug = roleSlug(id);
        EXPECT_EQ(slug, expected) << id.toStdString();
        // Holds for each row apart from its expected text, so a wrongly written expectation cannot
        // let a separator, dot or leading hyphen pass.
        EXPECT_FALSE(slug.contains(u'/') || slug.contains(u'.') || slug.startsWith(u'-')) << slug.toStdString();
    }

    const Squad::Role reviewer = delegationRole("reviewer");
    EXPECT_EQ(Assignment(reviewer, q("a"), std::nullopt, 1).memberKey(), q("reviewer"));
    EXPECT_EQ(Assignment(reviewer, q("a"), std::nullopt, 3).memberKey(), q("reviewer#3"));
    // An ordinal below 1 is held to 1, the first copy.
    EXPECT_EQ(Assignment(reviewer, q("a"), std::nullopt, -2).ordinal, 1);
    // Unlike an assignment's own key, which keeps the plain id and "#3", this one is a path built
    // from the slug. Copies 0 and 1 get no number, and "../x" is reduced to "x" before "-2" is
    // added.
    EXPECT_EQ(memberKey(q("reviewer"), 3), q("squad/reviewer-3"));
    EXPECT_EQ(memberKey(q("reviewer"), 1), q("squad/reviewer"));
    EXPECT_EQ(memberKey(q("reviewer"), 0), q("squad/reviewer"));
    EXPECT_EQ(memberKey(q("../x"), 2), q("squad/x-2"));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
