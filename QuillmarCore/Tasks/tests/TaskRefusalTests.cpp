/*
 * Checks the sentences shown when a task cannot be run, planned or edited, together with the
 * predicates and equality of the refusal value behind them. Refusals that mention names or other
 * text are built by their own factories, while those with a fixed sentence go through of with a
 * kind. One table pairs refusals with their exact wording, and a single loop runs the message and
 * both predicates on each row. A change of wording therefore has to be made in the table too.
 */
#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using quillmar::tests::q;
using Kind = TaskRefusal::Kind;

TEST(TaskRefusal, EverySentence)
{
    // The first three rows cover how names are joined: one stands alone and takes "it", two are
    // joined by "and", and three give "a, b and c" with no comma before "and", the last two taking
    // "them". Missing credentials are joined by commas only. An invalid template passes its reason
    // through unchanged, so an empty reason gives an empty sentence.
    const std::vector<std::pair<TaskRefusal, const char*>> cases = {
        {TaskRefusal::unmetSlots({q("brief")}), "This job still needs brief. Attach it and run it again."},
        {TaskRefusal::unmetSlots({q("brief"), q("logo")}), "This job still needs brief and logo. Attach them and run it again."},
        {TaskRefusal::unmetSlots({q("a"), q("b"), q("c")}), "This job still needs a, b and c. Attach them and run it again."},
        {TaskRefusal::unknownJob(q("sol/job")),
         "This computer doesn't know the job \u201Csol/job\u201D yet. Its catalog may be out of date \u2014 reconnect it to "
         "the internet and try again."},
        {TaskRefusal::alreadyPlanning(q("Launch")), "Already planning \u201CLaunch\u201D \u2014 finish that first."},
        {TaskRefusal::templateInvalid(q("The template has no steps.")), "The template has no steps."},
        {TaskRefusal::templateInvalid(QString()), ""},
        {TaskRefusal::missingCredentials({q("github"), q("slack")}),
         "This automation needs credentials you haven't set up yet: github, slack. Add them in Settings \u203A "
         "Agent keys, then run it."},
        {TaskRefusal::trackerOwnsThisPlan(q("Rename"), q("#42")),
         "Rename this on #42. The tracker owns this plan \u2014 Quillmar mirrors it, so an edit here would only change "
         "the copy."},
        {TaskRefusal::of(Kind::couldNotStartScheduledWorker),
         "Couldn't start a worker for this case \u2014 open it and start one."},
        {TaskRefusal::of(Kind::scheduledWorkerNeverCameUp),
         "The worker this case started never came up \u2014 open it and try again."},
        {TaskRefusal::of(Kind::deterministicNeedsCloud),
         "This job runs a command, and this computer can't run one for a task yet \u2014 set it to run on a cloud runtime."},
        {TaskRefusal::of(Kind::commandAwaitsApproval),
         "This job's command runs on this computer only once you allow it \u2014 allow it when Quillmar asks, or set "
         "the job to run on a cloud runtime."},
        {TaskRefusal::of(Kind::noWorkerToRun), "No worker in this session to run it \u2014 start one and try again."},
        {TaskRefusal::of(Kind::workerDidNotWake), "This session's worker didn't wake \u2014 start it and try again."},
        {TaskRefusal::of(Kind::handoffFailed), "Couldn't hand this to the worker \u2014 try running it again."},
        {TaskRefusal::of(Kind::workerMovedOn), "This step's worker moved on without finishing it \u2014 run it again."},
        {TaskRefusal::of(Kind::nowhereToKeepFiles),
         "This case has nowhere to keep files yet \u2014 start its worker and try again."},
        {TaskRefusal::of(Kind::noWorkerToPlanWith),
         "No worker in this session to plan with \u2014 start one and try again."},
        {TaskRefusal::of(Kind::couldNotStartPlanningWorker),
         "Quillmar couldn't start a worker to plan with \u2014 check that sandboxed runtimes are available."},
        {TaskRefusal::of(Kind::planningWorkerNeverStarted),
         "That case's worker didn't start, so nothing planned. Try again."},
        {TaskRefusal::of(Kind::planRequestFailed), "Couldn't ask the worker to plan \u2014 try again."},
        {TaskRefusal::of(Kind::automationSourceUnreachable),
         "Couldn't fetch this automation's definition. Open its source and try again."},
        {TaskRefusal::of(Kind::templateUnreadable), "Couldn't read this template."},
        {TaskRefusal::of(Kind::unrecognizedAutomationFile),
         "This file isn't an n8n workflow or an Quillmar template. An n8n export needs a `nodes` array; an Quillmar "
         "template needs a `---` frontmatter block."},
    };
    for (const auto& [refusal, sentence] : cases) {
        EXPECT_EQ(refusal.message(), q(sentence));
        // Both accessors must return the same text, so callers may use either one.
        EXPECT_EQ(refusal.sentence(), refusal.message());
        // Comparing with the kind on each row checks the negative cases as well: a predicate that
        // is true for an unrelated refusal fails just like one that misses its own. A new kind
        // needs a row in the table before this covers it.
        EXPECT_EQ(refusal.isScheduledWorkerFailure(), refusal.kind() == Kind::couldNotStartScheduledWorker ||
                                                          refusal.kind() == Kind::scheduledWorkerNeverCameUp);
        EXPECT_EQ(refusal.isTrackerOwned(), refusal.kind() == Kind::trackerOwnsThisPlan);
    }
    // Called directly because no row has an empty list of names; the result must be an empty
    // string with no stray "and" or comma.
    EXPECT_EQ(TaskRefusal::joinedNames({}), QString());
}

TEST(TaskRefusal, Equality)
{
    EXPECT_EQ(TaskRefusal::unknownJob(q("a")), TaskRefusal::unknownJob(q("a")));
    EXPECT_NE(TaskRefusal::unknownJob(q("a")), TaskRefusal::unknownJob(q("b")));
    // Both hold the same text, so only the kind can tell them apart.
    EXPECT_NE(TaskRefusal::alreadyPlanning(q("a")), TaskRefusal::unknownJob(q("a")));
    // Neither carries any text, so again the kind alone must decide.
    EXPECT_NE(TaskRefusal::of(Kind::noWorkerToRun), TaskRefusal::of(Kind::handoffFailed));
    // Order counts in the comparison, as it does in the sentence, where the names appear in the
    // order given.
    EXPECT_NE(TaskRefusal::unmetSlots({q("a"), q("b")}), TaskRefusal::unmetSlots({q("b"), q("a")}));
}

} // namespace
} // namespace quillmar::tasks::tests
