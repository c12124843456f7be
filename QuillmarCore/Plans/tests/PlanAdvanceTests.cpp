/*
 * Drives the plan rule with hand-built plans and a Recorder that stands in for the runtime's
 * evidence. The Recorder logs its calls, so the tests check not only the verdict but also which
 * facts were asked for and in what order. They go through the set-up prefix test, the order of the
 * holds, the matching of outputs against stems and titles, and last the fallback contract and the
 * plan that results from an advance.
 */
#include "QuillmarCore/Plans/PlanAdvance.h"

#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::plans::tests {
namespace {

using quillmar::tests::q;
using namespace PlanAdvance;
using Kind = Hold::Kind;

JobContract::Slot slot(const char* id, const char* label, bool required = true)
{
    JobContract::Slot made;
    made.id = q(id);
    made.label = q(label);
    made.required = required;
    return made;
}

// Leaving out the outputs gives a step without a contract, which sends the rule to the fallback.
// An empty list would give a contract without outputs, and then the fallback is not asked.
PlannedStep step(const char* id, std::optional<QList<JobContract::Slot>> outputs = std::nullopt)
{
    PlannedStep made;
    made.id = q(id);
    made.name = q(id).toUpper();
    if (outputs) {
        JobContract contract;
        contract.id = q(id);
        contract.outputs = *outputs;
        made.contract = contract;
    }
    return made;
}

// The plan is given a name so that the tests can see it dropped when the plan advances. The cursor
// counts from 0.
SessionPlan planOf(QList<PlannedStep> steps, qint64 cursor)
{
    return SessionPlan{std::move(steps), cursor, q("Launch")};
}

// The suppliers record each call in order.
struct Recorder {
    QStringList calls;
    QList<JobContract::Slot> fallback;
    QSet<QString> stems;
    QSet<QString> titles;

    // The suppliers capture this, so the Recorder must outlive the Evidence and must not be moved
    // or copied in between. The tests keep it as a local and pass the Evidence as a temporary.
    Evidence evidence()
    {
        return Evidence{
            .fallbackOutputs = [this] { calls.append(q("fallback")); return fallback; },
            .producedFileStems = [this] { calls.append(q("stems")); return stems; },
            .deliveredTitles = [this] { calls.append(q("titles")); return titles; },
        };
    }
};

TEST(PlanAdvance, SetupLifecycleIsAnExactPrefix)
{
    // The match is against the start of the untrimmed text, so a leading space, another case or a
    // word in front makes it fail, while text after the sentence is fine.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {std::nullopt, false},
        {QString(), false},
        {q("Toolchain ready"), true},
        {q("Toolchain ready: node 20, python 3.12"), true},
        {q("Some tools failed to install: ffmpeg, pandoc"), true},
        {q(" Toolchain ready"), false},
        {q("toolchain ready"), false},
        {q("Done. Toolchain ready"), false},
    };
    for (const auto& [summary, expected] : cases)
        EXPECT_EQ(isSetupLifecycle(summary), expected) << summary.value_or(q("<none>")).toStdString();
    EXPECT_EQ(setupLifecyclePrefixes(), (QStringList{q("Toolchain ready"), q("Some tools failed to install")}));
}

TEST(PlanAdvance, HoldsInTheOrderOfItsTests)
{
    // Step a requires an output that is not produced in this test. The plan can therefore stand
    // both for a hold on set-up and for one on missing outputs.
    const SessionPlan twoSteps = planOf({step("a", QList{slot("report", "Report")}), step("b")}, 0);
    const SessionPlan lastStep = planOf({step("a"), step("b")}, 1);
    struct Case {
        const char* what;
        std::optional<SessionPlan> plan;
        bool success;
        std::optional<QString> summary;
        Hold expected;
    };
    // The first row meets three reasons at once (failed, set-up, no plan) and must report the
    // failure. An empty plan and a cursor of 5 in a plan of two steps both count as having no next
    // step.
    const std::vector<Case> cases = {
        {"a failed set-up turn without a plan", std::nullopt, false, q("Toolchain ready"), Hold::of(Kind::runFailed)},
        {"a set-up turn with a next step", twoSteps, true, q("Some tools failed to install: jq"),
         Hold::of(Kind::setupLifecycle)},
        {"no plan", std::nullopt, true, q("done"), Hold::of(Kind::noPlan)},
        {"cursor on the last step", lastStep, true, std::nullopt, Hold::of(Kind::onLastStep)},
        {"an empty plan", planOf({}, 0), true, std::nullopt, Hold::of(Kind::onLastStep)},
        {"a cursor past the end", planOf({step("a"), step("b")}, 5), true, std::nullopt, Hold::of(Kind::onLastStep)},
        {"the step's output missing", twoSteps, true, q("done"), Hold::outputsMissing({q("Report")})},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // A near miss: the slot's id is "report", and the stem "report-draft" must not satisfy it.
        // Only a whole stem counts.
        recorder.stems = {q("report-draft")};
        const Verdict got = verdict(c.plan, recorder.evidence(), c.success, c.summary);
        // hold() is null for an advance, so the test must stop here before the pointer is
        // dereferenced below.
        ASSERT_TRUE(got.hold()) << c.what;
        EXPECT_EQ(*got.hold(), c.expected) << c.what;
        // The evidence is asked for only once the outputs are examined.
        if (c.expected.kind != Kind::outputsMissing) {
            EXPECT_TRUE(recorder.calls.isEmpty()) << c.what;
        }
    }
}

TEST(PlanAdvance, JudgesOutputsByStemsAndTitles)
{
    struct Case {
        const char* what;
        QList<JobContract::Slot> outputs;
        QSet<QString> stems;
        QSet<QString> titles;
        // No value means that the plan is expected to advance; otherwise these are the labels it
        // must be held for.
        std::optional<QStringList> missing;
    };
    // Ids are looked up among the file stems and labels, lower-cased, among the titles. The slot
    // with id "doc" and label "Report" therefore stays missing although a file "report" exists. In
    // the last row the stem "x" fills the middle slot, which leaves Brief and Logo.
    const std::vector<Case> cases = {
        {"an id among the stems", {slot("report", "Report")}, {q("report")}, {}, std::nullopt},
        {"a label among the titles", {slot("summary", "Summary")}, {}, {q("summary")}, std::nullopt},
        {"a label that matches a stem only", {slot("doc", "Report")}, {q("report")}, {}, QStringList{q("Report")}},
        {"an optional slot never holds", {slot("extra", "Extra", false)}, {}, {}, std::nullopt},
        {"two missing, in the outputs' order", {slot("brief", "Brief"), slot("x", "Found"), slot("logo", "Logo")},
         {q("x")}, {}, QStringList{q("Brief"), q("Logo")}},
    };
    for (const Case& c : cases) {
        const SessionPlan plan = planOf({step("a", c.outputs), step("b"), step("c")}, 0);
        Recorder recorder;
        recorder.stems = c.stems;
        recorder.titles = c.titles;
        const Verdict got = verdict(plan, recorder.evidence(), true, q("finished"));
        if (c.missing) {
            EXPECT_EQ(got, Verdict{Hold::outputsMissing(*c.missing)}) << c.what;
        } else {
            ASSERT_TRUE(got.advance()) << c.what;
            EXPECT_EQ(got.advance()->to, plan.steps[1]) << c.what;
        }
        // The step's own contract is examined: the fallback is never asked for.
        EXPECT_FALSE(recorder.calls.contains(q("fallback"))) << c.what;
    }
}

TEST(PlanAdvance, FallsBackToTheInboxContractAndAdvancesOneStep)
{
    // None of these steps carries a contract, so the outputs have to come from the fallback
    // supplier.
    const SessionPlan plan = planOf({step("a"), step("b"), step("c")}, 0);

    // Without required fallback outputs the produced files are never looked at.
    for (const QList<JobContract::Slot>& fallback : {QList<JobContract::Slot>{}, QList{slot("n", "Notes", false)}}) {
        Recorder recorder;
        recorder.fallback = fallback;
        const Verdict got = verdict(plan, recorder.evidence(), true, std::nullopt);
        ASSERT_TRUE(got.advance());
        EXPECT_EQ(recorder.calls, QStringList{q("fallback")});
    }

    Recorder missing;
    missing.fallback = {slot("report", "Report")};
    EXPECT_EQ(verdict(plan, missing.evidence(), true, std::nullopt), Verdict{Hold::outputsMissing({q("Report")})});
    // Titles are fetched even when the stems might be enough, because both sets are gathered
    // before the outputs are judged.
    EXPECT_EQ(missing.calls, (QStringList{q("fallback"), q("stems"), q("titles")}));

    Recorder delivered;
    delivered.fallback = {slot("report", "Report")};
    delivered.stems = {q("report")};
    const Verdict got = verdict(plan, delivered.evidence(), true, std::nullopt);
    // The expected plan is built by hand from the old one: same steps, cursor from 0 to 1, name
    // cleared.
    SessionPlan moved = plan;
    moved.cursor = 1;
    moved.name.reset();
    EXPECT_EQ(got, (Verdict{Advance{plan.steps[1], moved}}));
    // From the step before the last the plan moves onto the last step, never past it.
    const Verdict last = verdict(planOf(plan.steps, 1), delivered.evidence(), true, std::nullopt);
    ASSERT_TRUE(last.advance());
    // The cursor went in as 1, so the step to run is steps[2], the last of the three, and the new
    // cursor is 2.
    EXPECT_EQ(last.advance()->to, plan.steps[2]);
    EXPECT_EQ(last.advance()->plan.cursor, 2);
    EXPECT_FALSE(last.advance()->plan.name);
}

} // namespace
} // namespace quillmar::plans::tests
