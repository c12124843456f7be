/*
 * Feeds small JSON state machines to the validator and compares the whole list of issues it
 * returns, so a missing, extra or misplaced issue fails just as a wrong message does. The main
 * test runs from a table: each row holds a machine's JSON and a compact list of expectations,
 * which issues() expands into full issues and texts() into printable lines. Two further tests
 * cover unsupported keys handed in beside the machine, and the one-line text of an issue together
 * with the raw names of its severities.
 */
#include "models/Workflow/WorkflowMachineValidator.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using Severity = WorkflowMachineIssue::Severity;

// One row of an expected list. The machine ID is left out because it is the same for a whole
// machine; issues() fills it in.
struct Expected {
    Severity severity;
    const char* state; // nullptr: about the machine as a whole
    const char* message;
};

// Order is kept, so comparing two such lists checks the sequence of issues as well as their
// wording.
QStringList texts(const QList<WorkflowMachineIssue>& issues)
{
    QStringList out;
    for (const WorkflowMachineIssue& issue : issues)
        out.append(issue.description());
    return out;
}

// The ID is passed in rather than written in the table, so rows with a blank or generated ID need
// no special handling.
QList<WorkflowMachineIssue> issues(const QString& machineID, const QList<Expected>& expected)
{
    QList<WorkflowMachineIssue> out;
    for (const Expected& e : expected) {
        // A null state must become nullopt and not an empty string: the two compare unequal, and
        // an issue with an empty state still prints the '#' separator.
        out.append(WorkflowMachineIssue{e.severity, machineID,
                                        e.state ? std::optional<QString>(QString::fromUtf8(e.state)) : std::nullopt,
                                        QString::fromUtf8(e.message)});
    }
    return out;
}

// A chain of `count` job states "s0" → "s1" → … whose last state is final.
QByteArray chain(int count)
{
    QJsonObject states;
    // Stops one short of `count`, because the last state is added separately below. For a count of
    // 3 this makes s0 and s1, with edges to s1 and s2; for 1 it makes nothing and s0 is the final
    // state. The count must be at least 1, or the chain gets no usable start.
    for (int i = 0; i + 1 < count; ++i) {
        states.insert(u's' + QString::number(i),
                      QJsonObject{{QStringLiteral("invoke"), QJsonObject{{QStringLiteral("executor"), QJsonObject{}}}},
                                  {QStringLiteral("on"), QJsonObject{{QStringLiteral("step.done"), QString(u's' + QString::number(i + 1))}}}});
    }
    // The edge back to s0 can never be taken from a final state. It is there so that a chain of
    // any length draws one known warning about its last state, which shows that the validator goes
    // on to the states after it has reported too many of them.
    states.insert(u's' + QString::number(count - 1),
                  QJsonObject{{QStringLiteral("type"), QStringLiteral("final")},
                              {QStringLiteral("on"), QJsonObject{{QStringLiteral("step.done"), QStringLiteral("s0")}}}});
    return canonicalJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("chain")},
                                     {QStringLiteral("initial"), QStringLiteral("s0")},
                                     {QStringLiteral("states"), states}});
}

} // namespace

// The order of the issues is part of what is checked. In these rows, issues about the whole
// machine come first, then the states by name, and within a state its events by name, whatever
// order the JSON has. The "event members" row lists step.finished, run.cancelled, step.error,
// step.done, and the issues come back as run.cancelled, step.done, step.error, step.finished.
// Moving a check inside the validator can therefore break rows whose messages have not changed.
TEST(WorkflowMachineValidator, ReportsEveryIssueInOrder)
{
    const Severity E = Severity::error;
    const Severity W = Severity::warning;
    // The rows on human states pin what counts as a way out. State 'a' has step.done and
    // timer.fired under "on", and neither counts, so it is an error. State 'b' passes because of
    // its "after" deadline, 'c' because of human.cancelled. State 'd' runs an executor, so the
    // rule does not apply to it. A state that handles one approval event must handle all three,
    // even if it also has an executor.
    struct Case {
        const char* name;
        // Bytes rather than a C string, so that a row can hold either a literal or the result of
        // chain(). Rows whose guards end in a parenthesis use the R"j( delimiter, because a
        // parenthesis followed by a quote would end a plain raw string early.
        QByteArray json;
        // Limits are tested on both sides. 64 states pass and 65 do not; deadlines of -1s and 0s
        // are errors while exactly 5s is accepted; nine transitions for one event exceed the
        // maximum of 8. An empty list means that the machine must give no issue at all. For a
        // final state the two warnings replace the other checks: the last row has an unknown
        // event, a missing target and a 1s deadline, and none of them is reported.
        QList<Expected> expected;
    };
    // In the guards row, an edge without a guard at index 0 of step.done makes 1 and 2 dead. For
    // step.error, 'Always' at 0 does not parse and so hides nothing; the blank guard at 1 counts
    // as no guard; 'always()' at 2 is reported as unparseable and not also as dead; 3 is reported
    // as dead. Blank means spaces and tabs, U+3000 included, but not line breaks: a guard of "\n"
    // is unparseable, and an ID of "\n" is a real ID.
    const Case cases[] = {
        {"empty object", "{}", {{E, nullptr, "machine has no id"}, {E, nullptr, "machine declares no states"}}},
        {"clean", R"({"id":"m","initial":"a","states":{"a":{"type":"final"}}})", {}},
        {"blank id", R"({"id":" \t\u3000","initial":"a","states":{"a":{"type":"final"}}})",
         {{E, nullptr, "machine has no id"}}},
        {"line break id", R"({"id":"\n","initial":"a","states":{"a":{"type":"final"}}})", {}},
        {"schema version 2", R"({"id":"m","schemaVersion":2,"initial":"a","states":{"a":{"type":"final"}}})",
         {{E, nullptr,
           "schemaVersion 2 is newer than this build understands (1) \u2014 refusing rather than half-interpreting it"}}},
        {"schema version 0", R"({"id":"m","schemaVersion":0,"initial":"a","states":{"a":{"type":"final"}}})", {}},
        {"no states past a newer schema", R"({"id":"m","schemaVersion":9,"states":{"a":"x"}})",
         {{E, nullptr,
           "schemaVersion 9 is newer than this build understands (1) \u2014 refusing rather than half-interpreting it"},
          {E, nullptr, "machine declares no states"}}},
        {"65 states", chain(65),
         {{E, nullptr, "machine declares 65 states (max 64)"},
          {W, "s64", "final state 's64' declares transitions, which can never fire"}}},
        {"64 states", chain(64), {{W, "s63", "final state 's63' declares transitions, which can never fire"}}},
        {"missing initial",
         R"({"id":"m","initial":"start","states":{"done":{"type":"final"},"b":{"invoke":{"executor":{}},"on":{"step.done":"done"}}}})",
         {{E, nullptr, "initial state 'start' does not exist"},
          {E, nullptr, "no final state is reachable from 'start' \u2014 every run would strand"},
          {E, "b", "state 'b' is unreachable from 'start'"},
          {E, "done", "state 'done' is unreachable from 'start'"}}},
        {"no final state", R"({"id":"m","initial":"a","states":{"a":{"invoke":{"executor":{}},"on":{"step.done":"a"}}}})",
         {{E, nullptr, "machine has no final state \u2014 a run could never complete"}}},
        {"sink",
         R"({"id":"m","initial":"a","states":{"a":{"invoke":{"executor":{}},"on":{"step.done":"wait","step.error":"done"}},"wait":{},"done":{"type":"final"}}})",
         {{E, "wait", "state 'wait' is a sink \u2014 no transitions and not final, so a run entering it strands forever"},
          {W, "wait", "state 'wait' has no invoke \u2014 it will wait for a human with no prompt to show them"}}},
        {"shadowed and unparseable guards", R"j({"id":"m","initial":"a","states":{"done":{"type":"final"},"b":{"type":"final"},
            "a":{"invoke":{"executor":{}},"on":{
              "step.done":[{"target":"done"},{"target":"b","guard":"attemptsBelow(3)"},{"target":"done","guard":"always"}],
              "step.error":[{"target":"b","guard":"Always"},{"target":"done","guard":" \t "},{"target":"b","guard":"always()"},
                            {"target":"done","guard":"attemptsBelow(3)"}],
              "runtime.unavailable":[{"target":"ghost","guard":" f() "},{"target":"done","guard":"attemptsBelow(maxTries)"},
                                     {"target":"done","guard":"runtimeAvailable(maxTries)"},{"target":"done","guard":"\n"}]}}}})j",
         {{E, "a", "state 'a' transition 0 on 'runtime.unavailable' targets 'ghost', which does not exist"},
          {E, "a",
           "state 'a' transition 0 on 'runtime.unavailable' has unparseable guard ' f() ' \u2014 expected one of always, "
           "artifactsAtLeast, attemptsBelow, costBelowUSD, elapsedBelow, runtimeAvailable"},
          {E, "a", "state 'a' guard 'attemptsBelow(maxTries)' reads context key 'maxTries', which the machine does not define"},
          {E, "a",
           "state 'a' transition 3 on 'runtime.unavailable' has unparseable guard '\n' \u2014 expected one of always, "
           "artifactsAtLeast, attemptsBelow, costBelowUSD, elapsedBelow, runtimeAvailable"},
          {W, "a", "state 'a' transition 1 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 2 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {E, "a",
           "state 'a' transition 0 on 'step.error' has unparseable guard 'Always' \u2014 expected one of always, "
           "artifactsAtLeast, attemptsBelow, costBelowUSD, elapsedBelow, runtimeAvailable"},
          {E, "a",
           "state 'a' transition 2 on 'step.error' has unparseable guard 'always()' \u2014 expected one of always, "
           "artifactsAtLeast, attemptsBelow, costBelowUSD, elapsedBelow, runtimeAvailable"},
          {W, "a", "state 'a' transition 3 on 'step.error' can never fire \u2014 an earlier unguarded transition always matches first"}}},
        {"event members", R"j({"id":"m","initial":"a","context":{"n":1},"states":{"done":{"type":"final"},
            "a":{"invoke":{"executor":{}},"on":{"step.finished":["ghost"],"run.cancelled":"ghost","step.error":[],
              "step.done":["done","done","done","done","done","done","done","done",{"target":"done","guard":"attemptsBelow(n)"}]}}}})j",
         {{W, "a", "state 'a' declares 'run.cancelled', which every state accepts implicitly \u2014 the declaration has no effect"},
          {E, "a", "state 'a' transition 0 on 'run.cancelled' targets 'ghost', which does not exist"},
          {E, "a", "state 'a' declares 9 transitions for 'step.done' (max 8)"},
          {W, "a", "state 'a' transition 1 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 2 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 3 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 4 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 5 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 6 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 7 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' transition 8 on 'step.done' can never fire \u2014 an earlier unguarded transition always matches first"},
          {W, "a", "state 'a' declares 'step.error' with no transitions"},
          {E, "a",
           "state 'a' handles unknown event 'step.finished' \u2014 events are engine-emitted only (see WORKFLOW_MACHINE.md \u00a74)"}}},
        {"short after", R"({"id":"m","initial":"s","states":{"x":{"type":"final"},"y":{"type":"final"},
            "s":{"invoke":{"executor":{}},"after":{"3":"x","60":"y"}},
            "t":{"invoke":{"executor":{}},"after":{"-1":"ghost","0":"x","5":"y"}}}})",
         {{E, "s", "state 's' has an 'after' deadline of 3s (minimum 5s)"},
          {W, "s", "state 's' declares 2 deadlines; only the earliest can ever fire"},
          {E, "t", "state 't' is unreachable from 's'"},
          {E, "t", "state 't' has an 'after' deadline of -1s (minimum 5s)"},
          {E, "t", "state 't' after -1s targets 'ghost', which does not exist"},
          {E, "t", "state 't' has an 'after' deadline of 0s (minimum 5s)"},
          {W, "t", "state 't' declares 3 deadlines; only the earliest can ever fire"}}},
        {"partial approval outcomes", R"({"id":"m","initial":"ask","states":{"done":{"type":"final"},
            "ask":{"invoke":{"promptTemplate":"Go?"},"on":{"approval.approved":"done","step.done":"ghost"}},
            "job":{"invoke":{"executor":{"type":"deterministic","command":"mail"}},"on":{"approval.expired":"done"}},
            "bare":{"on":{"approval.declined":"done","approval.approved":"done","approval.expired":"done"}}}})",
         {{E, "ask", "state 'ask' transition 0 on 'step.done' targets 'ghost', which does not exist"},
          {E, "ask",
           "approval state 'ask' is missing approval.declined, approval.expired \u2014 all three outcomes must be declared "
           "so expiry can never strand a run"},
          {E, "bare", "state 'bare' is unreachable from 'ask'"},
          {W, "bare", "state 'bare' has no invoke \u2014 it will wait for a human with no prompt to show them"},
          {E, "job", "state 'job' is unreachable from 'ask'"},
          {E, "job",
           "approval state 'job' is missing approval.approved, approval.declined \u2014 all three outcomes must be declared "
           "so expiry can never strand a run"},
          {E, "job", "state 'job' handles approval events but invokes an executor; an approval state is a human state"}}},
        {"human state without a way out", R"({"id":"m","initial":"a","states":{"done":{"type":"final"},
            "a":{"invoke":{},"on":{"step.done":"b","timer.fired":"done"}},
            "b":{"invoke":{"kind":"human"},"on":{"step.done":"c"},"after":{"60":"done"}},
            "c":{"invoke":{},"on":{"human.cancelled":"done"}},
            "d":{"invoke":{"executor":{}},"on":{"step.done":"done"}}}})",
         {{E, "a", "human state 'a' declares no human, approval or timeout edge \u2014 nothing a person does could move it"},
          {E, "d", "state 'd' is unreachable from 'a'"}}},
        {"final state warnings", R"({"id":"m","initial":"a","states":{
            "a":{"type":"final","invoke":{"executor":{}},"on":{"nonsense":"ghost"},"after":{"1":"ghost"}}}})",
         {{W, "a", "final state 'a' declares transitions, which can never fire"},
          {W, "a", "final state 'a' declares an invoke, which never runs"}}},
    };
    for (const Case& c : cases) {
        // Adds the row's name to each failure below; without it a failed comparison would not tell
        // which machine it came from.
        SCOPED_TRACE(c.name);
        const WorkflowMachine machine = readMachine(c.json);
        // Uses the ID as decoded, so the "chain" rows and the blank ID get the right value too.
        const QList<WorkflowMachineIssue> expected = issues(machine.id, c.expected);
        const QList<WorkflowMachineIssue> found = WorkflowMachineValidator::validate(machine);
        // The text comparison comes first because it fails with readable lines. The next one
        // compares the issues themselves, field by field.
        EXPECT_EQ(texts(found), texts(expected));
        EXPECT_EQ(found, expected);

        QList<WorkflowMachineIssue> errors = expected;
        // errors() must return the same issues in the same order with the warnings left out. For
        // the 64-state row that is an empty list, although validate() returns one warning.
        errors.removeIf([](const WorkflowMachineIssue& issue) { return issue.severity != Severity::error; });
        EXPECT_EQ(WorkflowMachineValidator::errors(machine), errors);
    }
}

TEST(WorkflowMachineValidator, ReportsUnsupportedRawKeysInTextOrder)
{
    const auto machine = readMachine(R"({"id":"m","initial":"a","states":{"a":{"type":"final"},"b":{"type":"final"}}})");
    // Of the six keys under "a", 'type' and 'invoke' are supported, and 'Entry' draws no issue
    // because the match is case-sensitive; that leaves three. "ghost" is not a state of the
    // machine, so its key adds nothing.
    const QMap<QString, QSet<QString>> keys{
        {QStringLiteral("a"),
         {QStringLiteral("type"), QStringLiteral("invoke.src"), QStringLiteral("entry"), QStringLiteral("always"),
          QStringLiteral("Entry"), QStringLiteral("invoke")}},
        {QStringLiteral("ghost"), {QStringLiteral("history")}},
    };
    const QString tail = QStringLiteral(", which is outside the supported XState subset (see WORKFLOW_MACHINE.md \u00a72)");
    // A QSet has no defined iteration order, so the validator has to sort the keys itself to give
    // this result on every run. The issue about state b comes after those of a, as states are
    // taken by name.
    EXPECT_EQ(texts(WorkflowMachineValidator::validate(machine, keys)),
              (QStringList{u"[error] m#a: state 'a' uses 'always'" + tail, u"[error] m#a: state 'a' uses 'entry'" + tail,
                           u"[error] m#a: state 'a' uses 'invoke.src'" + tail,
                           QStringLiteral("[error] m#b: state 'b' is unreachable from 'a'")}));
    // Guards against a key being added to or dropped from the set unnoticed, since the
    // expectations above touch just three of them.
    EXPECT_EQ(WorkflowMachineValidator::unsupportedKeys().size(), 9);
}

TEST(WorkflowMachineValidator, OneLineTexts)
{
    const QString id = QStringLiteral("qm.machine.invoice.v1");
    EXPECT_EQ((WorkflowMachineIssue{Severity::error, id, QStringLiteral("review"),
                                    QStringLiteral("state 'review' is unreachable from 'extract'")})
                  .description(),
              QStringLiteral("[error] qm.machine.invoice.v1#review: state 'review' is unreachable from 'extract'"));
    // Without a state the '#' and the name are both left out.
    EXPECT_EQ((WorkflowMachineIssue{Severity::error, id, std::nullopt, QStringLiteral("machine declares no states")})
                  .description(),
              QStringLiteral("[error] qm.machine.invoice.v1: machine declares no states"));
    // An empty state is still a state, so the '#' stays even though nothing stands on either side
    // of it.
    EXPECT_EQ((WorkflowMachineIssue{Severity::warning, QString(), QString(), QStringLiteral("x")}).description(),
              QStringLiteral("[warning] #: x"));

    EXPECT_EQ(enumFromRawValue<Severity>(u"error"), Severity::error);
    EXPECT_EQ(enumFromRawValue<Severity>(u"warning"), Severity::warning);
    // Raw names match exactly, case included; an unknown name gives nullopt instead of a default
    // severity.
    EXPECT_EQ(enumFromRawValue<Severity>(u"Error"), std::nullopt);
    // The same list, in the same order, ends the message about an unparseable guard, so a new
    // guard changes the expected texts in the table above as well.
    EXPECT_EQ(WorkflowMachineValidator::guardNames(),
              QStringLiteral("always, artifactsAtLeast, attemptsBelow, costBelowUSD, elapsedBelow, runtimeAvailable"));
}
