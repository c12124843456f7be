// Every member of the workflow records counts for equality, hashing and, where they have
// one, the JSON form.

#include "models/Workflow/WorkflowGuard.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowMachineValidator.h"
#include "models/Workflow/WorkflowRunState.h"

#include "WorkflowTestSupport.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using State = WorkflowMachine::State;
using Transition = WorkflowMachine::Transition;
using Invoke = WorkflowMachine::Invoke;

TEST(WorkflowFields, ConstantsCompareByKindAndValue)
{
    // The number 1, true and the text "1" all read as 1 when used as a number, so equality has to
    // look at the kind as well as the value.
    checkFieldChanges<WorkflowConstant>(WorkflowConstant::number(1), {
        {"the number", [](WorkflowConstant& c) { c = WorkflowConstant::number(2); }},
        {"a boolean", [](WorkflowConstant& c) { c = WorkflowConstant::boolean(true); }},
        {"a text of the same number", [](WorkflowConstant& c) { c = WorkflowConstant::string(q("1")); }},
    });
    // Zero and negative zero are one number, and hash alike.
    EXPECT_EQ(WorkflowConstant::number(-0.0), WorkflowConstant::number(0.0));
    // Equal keys must hash alike, or a hash container could miss one of them. The two zeros differ
    // in their sign bit, so a hash over the raw bits would tell them apart.
    EXPECT_EQ(qHash(WorkflowConstant::number(-0.0)), qHash(WorkflowConstant::number(0.0)));
}

TEST(WorkflowFields, MachinesAndTheirParts)
{
    // The base edge has no guard, so the second change goes from absent to present.
    checkFieldChanges<Transition>(Transition{q("review"), std::nullopt}, {
        {"target", [](Transition& t) { t.target = q("done"); }},
        {"guardExpression", [](Transition& t) { t.guardExpression = q("attemptsBelow(3)"); }},
    });

    // The executor is tested both ways: cleared altogether, and replaced by one of another kind
    // that carries a command and arguments.
    checkFieldChanges<Invoke>(Invoke{JobExecutor::agent(), std::nullopt, std::nullopt}, {
        {"executor", [](Invoke& i) { i.executor = std::nullopt; }},
        {"promptTemplate", [](Invoke& i) { i.promptTemplate = q("Check {{file}}"); }},
        {"runtime", [](Invoke& i) { i.runtime = RuntimePreference::mac(); }},
        {"a command executor", [](Invoke& i) { i.executor = JobExecutor::deterministic(q("make"), {q("all")}); }},
    });

    // Filled by position: invoke, on, after, isFinal, outcome. A member inserted between these or
    // moved in the struct shifts the values that follow it.
    const State working{Invoke{JobExecutor::agent(), q("Do it"), std::nullopt},
                        {{q("step.done"), {Transition{q("end"), std::nullopt}}}}, {}, false, std::nullopt};
    // The guard change indexes the first edge of "step.done", so the base state must keep at least
    // one edge there. The outcome is changed while `isFinal` stays false: members count on their
    // own, whether or not the combination makes sense for a run.
    checkFieldChanges<State>(working, {
        {"invoke", [](State& s) { s.invoke = std::nullopt; }},
        {"on", [](State& s) { s.on[q("step.error")] = {Transition{q("end"), std::nullopt}}; }},
        {"an edge's guard", [](State& s) { s.on[q("step.done")][0].guardExpression = q("artifactsAtLeast(1)"); }},
        {"after", [](State& s) { s.after.insert(60, q("end")); }},
        {"isFinal", [](State& s) { s.isFinal = true; }},
        {"outcome", [](State& s) { s.outcome = WorkflowOutcome::cancelled; }},
    });

    const State end{std::nullopt, {}, {}, true, std::nullopt};
    const WorkflowMachine machine(q("qm.machine.test"), q("Test"), q("work"), {{q("work"), working}, {q("end"), end}},
                                  {{q("maxRetries"), WorkflowConstant::number(3)}});
    // The context change swaps the number 3 for the text "3", so only the kind differs. The states
    // change sets an outcome of done on an end state that had none; a run ends as done either way,
    // yet the two machines must not compare equal.
    checkFieldChanges<WorkflowMachine>(machine, {
        {"id", [](WorkflowMachine& m) { m.id = q("qm.machine.other"); }},
        {"name", [](WorkflowMachine& m) { m.name = q("Other"); }},
        {"schemaVersion", [](WorkflowMachine& m) { m.schemaVersion = 2; }},
        {"initial", [](WorkflowMachine& m) { m.initial = q("end"); }},
        {"context", [](WorkflowMachine& m) { m.context[q("maxRetries")] = WorkflowConstant::string(q("3")); }},
        {"states", [](WorkflowMachine& m) { m.states[q("end")].outcome = WorkflowOutcome::done; }},
    });
}

TEST(WorkflowFields, RunFactsAndJournalEntries)
{
    const WorkflowRunFacts facts{2, 0.25, 30, {q("container")}};
    // The sum 0.1 + 0.2 is 0.30000000000000004 as a double and needs 17 significant digits.
    // Written with fewer it would read back as 0.3, a different number, whereas 0.25 and 0.5 are
    // exact and would not show the loss.
    checkFieldChanges<WorkflowRunFacts>(facts, {
        {"artifactCount", [](WorkflowRunFacts& f) { f.artifactCount = 3; }},
        {"costUSD", [](WorkflowRunFacts& f) { f.costUSD = 0.5; }},
        {"elapsedSeconds", [](WorkflowRunFacts& f) { f.elapsedSeconds = 31; }},
        {"availableRuntimes", [](WorkflowRunFacts& f) { f.availableRuntimes.insert(q("mac")); }},
        {"a cost that needs every digit", [](WorkflowRunFacts& f) { f.costUSD = 0.1 + 0.2; }},
    });

    // The base entry uses "step.done" and non-zero facts, which differ from what `decode` falls
    // back to (step.error and zeros), so a member that fails to read cannot pass for one that was
    // read.
    checkFieldChanges<WorkflowJournalEntry>(WorkflowJournalEntry{WorkflowEvent::stepDone, sampleDate(), facts}, {
        {"event", [](WorkflowJournalEntry& e) { e.event = WorkflowEvent::timerFired; }},
        {"at", [](WorkflowJournalEntry& e) { e.at = sampleDate(1); }},
        {"facts", [](WorkflowJournalEntry& e) { e.facts.artifactCount = 0; }},
    });
}

TEST(WorkflowFields, RunStatesAndIssuesHaveNoJson)
{
    WorkflowRunState state;
    state.value = q("work");
    state.entryCount = {{q("work"), 1}};
    state.visited = {q("work")};
    // These values need not be states a run can reach. Through `applying`, a visit also raises a
    // count and an ending also sets an outcome; here "work" gains a second visit while its count
    // stays 1, and that alone must make the states differ.
    checkFieldChanges<WorkflowRunState>(state, {
        {"value", [](WorkflowRunState& s) { s.value = q("end"); }},
        {"entryCount", [](WorkflowRunState& s) { s.entryCount[q("work")] = 2; }},
        {"visited", [](WorkflowRunState& s) { s.visited.append(q("work")); }},
        {"isFinal", [](WorkflowRunState& s) { s.isFinal = true; }},
        {"outcome", [](WorkflowRunState& s) { s.outcome = WorkflowOutcome::done; }},
        {"unhandled", [](WorkflowRunState& s) { s.unhandled = {WorkflowEvent::stepError}; }},
    });

    // The base issue has no state id, as for an issue about the whole machine, so the stateID
    // change also covers absent against present.
    checkFieldChanges<WorkflowMachineIssue>(WorkflowMachineIssue{WorkflowMachineIssue::Severity::error, q("qm.machine.test"), std::nullopt, q("No states.")}, {
        {"severity", [](WorkflowMachineIssue& i) { i.severity = WorkflowMachineIssue::Severity::warning; }},
        {"machineID", [](WorkflowMachineIssue& i) { i.machineID = q("qm.machine.other"); }},
        {"stateID", [](WorkflowMachineIssue& i) { i.stateID = q("review"); }},
        {"message", [](WorkflowMachineIssue& i) { i.message = q("Unreachable."); }},
    });
}

} // namespace
