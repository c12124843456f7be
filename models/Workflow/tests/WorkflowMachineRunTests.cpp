/*
 * Checks what identifies a machine, a step and a run: the content hash of a machine, equality and
 * hashing of a step, and the run record that ties a machine's hash to its state and journal. A run
 * is either created empty or rebuilt by replaying its journal, and the last test takes both ways
 * with the same machine and start time. The counters reach a rebuilt run through the facts stored
 * in journal entries, so the test makes those facts with factsAt() first.
 */
#include "models/Workflow/WorkflowMachineRun.h"
#include "models/Workflow/WorkflowStep.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace quillmar;

namespace {

// One machine written twice with its members in different orders, at every depth.
constexpr const char* kReview = R"json({"id":"review","name":"Review","initial":"draft","context":{"maxRetries":2},
 "states":{"draft":{"invoke":{"executor":{"type":"agent"},"promptTemplate":"Draft {{subject}}"},
                    "on":{"step.done":[{"target":"done","guard":"attemptsBelow(maxRetries)"}]},"after":{"60":"done"}},
           "done":{"type":"final"}}})json";
constexpr const char* kReviewReordered = R"json({"states":{"done":{"type":"final"},
 "draft":{"after":{"60":"done"},"on":{"step.done":[{"guard":"attemptsBelow(maxRetries)","target":"done"}]},
          "invoke":{"promptTemplate":"Draft {{subject}}","executor":{"type":"agent"}}}},
 "context":{"maxRetries":2},"initial":"draft","name":"Review","id":"review"})json";

// An empty text passes too, since all_of is true for an empty range; the caller's check for 64
// characters rules that out.
bool isLowerHex(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

TEST(WorkflowContentHash, MemberOrderDoesNotCountAndEveryValueDoes)
{
    const WorkflowMachine machine = readMachine(kReview);
    const QString hash = machine.contentHash();
    EXPECT_EQ(hash.size(), 64);
    EXPECT_TRUE(isLowerHex(hash)) << hash.toStdString();
    // The hash must come from a form with sorted members, not from the text that was read, or
    // these two spellings of one machine would differ.
    EXPECT_EQ(readMachine(kReviewReordered).contentHash(), hash);

    // Each change is as small as it can be: the delay goes from 60 to 61, and the prompt gains
    // only spaces inside its placeholder, so prompts count as written.
    const QList<std::pair<const char*, std::function<void(WorkflowMachine&)>>> changes = {
        {"guard", [](WorkflowMachine& m) { m.states[q("draft")].on[q("step.done")][0].guardExpression = q("attemptsBelow(3)"); }},
        {"prompt", [](WorkflowMachine& m) { m.states[q("draft")].invoke->promptTemplate = q("Draft {{ subject }}"); }},
        {"delay", [](WorkflowMachine& m) { m.states[q("draft")].after = {{61, q("done")}}; }},
        {"constant", [](WorkflowMachine& m) { m.context[q("maxRetries")] = WorkflowConstant::number(3); }},
    };
    for (const auto& [what, change] : changes) {
        // Every change needs its own copy. If they piled up on one machine, a change that the hash
        // ignores would still pass because of the ones before it.
        WorkflowMachine changed = machine;
        change(changed);
        EXPECT_NE(changed.contentHash(), hash) << what;
    }
}

TEST(WorkflowContentHash, AMachineThatCannotBeWrittenHashesToItsID)
{
    WorkflowMachine machine = readMachine(kReview);
    machine.context[q("limit")] = WorkflowConstant::number(std::numeric_limits<double>::infinity());
    // JSON has no form for infinity. contentHash() then gives the id instead of throwing, so
    // callers cannot count on 64 hex digits.
    EXPECT_EQ(machine.contentHash(), q("review"));
}

TEST(WorkflowStep, EveryFieldCountsForEqualityAndHash)
{
    const WorkflowStep step{q("run-1"), q("draft"), JobExecutor{}, 1};
    // Each entry differs from the step above in exactly one member, so a member left out of the
    // comparison fails on its own line. A step without an executor is not the same as one with a
    // default executor.
    const QList<WorkflowStep> others = {
        {q("run-2"), q("draft"), JobExecutor{}, 1},
        {q("run-1"), q("review"), JobExecutor{}, 1},
        {q("run-1"), q("draft"), std::nullopt, 1},
        {q("run-1"), q("draft"), JobExecutor{JobExecutor::Agent{q("codex")}}, 1},
        {q("run-1"), q("draft"), JobExecutor{}, 2},
    };
    for (const WorkflowStep& other : others) {
        EXPECT_NE(other, step);
        // Unequal values may share a hash in general; this holds for the chosen values and is no
        // promise for all pairs.
        EXPECT_NE(qHash(other), qHash(step));
    }
    EXPECT_EQ((WorkflowStep{q("r"), q("s"), std::nullopt, 0}), (WorkflowStep{q("r"), q("s"), std::nullopt, 0}));
}

TEST(WorkflowMachineRun, CreatedEmptyAndRebuiltFromTheLastFacts)
{
    const WorkflowMachine machine = readMachine(kReview);
    const Date start = Date::fromUnixSeconds(1'700'000'000);
    const WorkflowMachineRun fresh = WorkflowMachineRun::created(q("run-1"), q("auto-1"), machine, AutomationEvent{}, start);
    // The run keeps the hash of the machine it was created with, beside the state that machine
    // starts in.
    EXPECT_EQ(fresh.machineHash, machine.contentHash());
    EXPECT_EQ(fresh.state, WorkflowRunState::start(machine));
    EXPECT_TRUE(fresh.journal.isEmpty());
    EXPECT_FALSE(fresh.pendingWorker);
    EXPECT_EQ(fresh.artifactCount, 0);
    EXPECT_EQ(fresh.costUSD, 0);
    EXPECT_TRUE(fresh.lastAvailableRuntimes.isEmpty());

    WorkflowMachineRun running = fresh;
    running.artifactCount = 2;
    running.costUSD = 0.25;
    running.lastAvailableRuntimes = {q("container")};
    const WorkflowRunFacts facts = running.factsAt(Date::fromUnixSeconds(1'700'000'090));
    // The third fact is the elapsed time in seconds since the start: 1'700'000'090 - 1'700'000'000
    // = 90.
    EXPECT_EQ(facts, (WorkflowRunFacts{2, 0.25, 90, {q("container")}}));

    const QList<WorkflowJournalEntry> journal = {{WorkflowEvent::stepDone, Date::fromUnixSeconds(1'700'000'090), facts}};
    const WorkflowMachineRun rebuilt =
        WorkflowMachineRun::rebuilt(q("run-1"), q("auto-1"), machine, AutomationEvent{}, start, journal);
    EXPECT_EQ(rebuilt.state, WorkflowRunState::replay(journal, machine));
    // "draft" has been entered once, so its guard finds 1 < 2 and step.done leads to "done".
    EXPECT_EQ(rebuilt.state.value, q("done"));
    // The run was given no counters directly; these values come from the facts of the journal's
    // last entry.
    EXPECT_EQ(rebuilt.artifactCount, 2);
    EXPECT_EQ(rebuilt.costUSD, 0.25);
    EXPECT_EQ(rebuilt.lastAvailableRuntimes, QSet<QString>{q("container")});
    EXPECT_FALSE(rebuilt.pendingWorker);
}
