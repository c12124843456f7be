/*
 * Fixes how a machine is read from JSON, written back and walked. Reading is lenient: inside a
 * JSON object, bad members are dropped or replaced by defaults, and only a top-level value that is
 * not an object throws. Writing gives one canonical form, which the round-trip test reads back to
 * an equal machine. The last tests cover the order of states, on which both reachability and the
 * choice of the cancel state rest. Most cases are pairs of JSON and expected value, run through
 * the small builders at the top.
 */
#include "models/Workflow/WorkflowMachine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;

namespace {

using Transition = WorkflowMachine::Transition;
using State = WorkflowMachine::State;
using Invoke = WorkflowMachine::Invoke;
using Edges = QMap<QString, QList<Transition>>;

// No guard at all is kept apart from an empty guard, which the other overload makes with "". The
// two compare unequal, and the round-trip test relies on that.
Transition edge(const char* target)
{
    return Transition{q(target), std::nullopt};
}

Transition edge(const char* target, const char* guard)
{
    return Transition{q(target), q(guard)};
}

// The one state "s" of a machine whose "states" member is {"s": <state>}.
State readState(const char* state)
{
    const WorkflowMachine machine = readMachine(QByteArray(R"({"states":{"s":)") + state + "}}");
    // A "states" member that could not be read comes out empty, and value() would then return a
    // default State. Without this check, the cases below that expect State{} would pass for the
    // wrong reason.
    EXPECT_EQ(machine.states.keys(), QStringList{q("s")}) << state;
    return machine.states.value(q("s"));
}

} // namespace

// Each case sets one member of a state and expects the others to stay at their defaults, so a
// reader that lets one bad member spoil its neighbours fails here.
TEST(WorkflowMachine, ReadsEachStateMemberOnItsOwn)
{
    // The positional members of State are step, edges, timers, final flag and outcome. The type is
    // matched without regard to case but is not trimmed: "FINAL" makes a final state and "final "
    // does not. The outcome must match exactly, so "Done" gives none, and it is read even when the
    // state is not final.
    const auto final = [](std::optional<WorkflowOutcome> outcome) { return State{std::nullopt, {}, {}, true, outcome}; };
    // In the edge cases "guard" wins over "cond", and "cond" is used when the guard is not a text,
    // as with 7. A target that is not a text becomes the empty target, but the edge stays. Guards
    // keep their spaces and are not parsed on reading.
    const auto withOn = [](Edges on) { return State{std::nullopt, std::move(on), {}, false, std::nullopt}; };
    // Timer names may carry one sign, so "+30" is 30. Spaces, fractions, units and digits outside
    // ASCII are refused. When "5", "+5" and "05" meet, "+5" wins because '+' sorts before the
    // digits; in the same way "-0" beats "0".
    const auto withAfter = [](QMap<qint64, QString> after) { return State{std::nullopt, {}, std::move(after), false, std::nullopt}; };
    // A step without an executor is one for a person. An executor object asks for a person only if
    // all its members are texts; with an "args" list it is read as a job, and the unknown type
    // "human" becomes an agent. Runtimes are trimmed but keep their case: " cloud:eu\t" is read,
    // "Mac" is not.
    const auto withInvoke = [](Invoke invoke) { return State{std::move(invoke), {}, {}, false, std::nullopt}; };
    // Both ends of the 64-bit range must be accepted, and the numbers one step beyond them
    // dropped, not wrapped or clamped.
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();

    const std::pair<const char*, State> cases[] = {
        {R"({})", State{}},
        // Edges: a bare target, a lone object, and a list mixing both.
        {R"({"on":{"step.done":"validate"}})", withOn({{q("step.done"), {edge("validate")}}})},
        {R"({"on":{"step.done":{"target":"validate"}}})", withOn({{q("step.done"), {edge("validate")}}})},
        {R"({"on":{"step.error":["extract",{"target":"needs_human","cond":"always"}]}})",
         withOn({{q("step.error"), {edge("extract"), edge("needs_human", "always")}}})},
        {R"({"on":{"step.done":"a","step.error":5}})", withOn({{q("step.done"), {edge("a")}}})},
        {R"({"on":{"step.done":{"guard":7,"cond":"always","target":"a"}}})",
         withOn({{q("step.done"), {edge("a", "always")}}})},
        {R"j({"on":{"step.done":{"guard":" attemptsBelow(2)","cond":"always","target":["a"]}}})j",
         withOn({{q("step.done"), {edge("", " attemptsBelow(2)")}}})},
        // An empty list stays; a list with one unreadable element is dropped; names stay as written.
        {R"({"on":{"x":[],"step.done":["a",3],"":"b","step.error":null}})",
         withOn({{q("x"), {}}, {q(""), {edge("b")}}})},
        {R"({"on":"step.done"})", State{}},
        // Timers: names that are not whole integers are dropped one by one ...
        {R"({"after":{"900":"needs_human","+30":"extract","later":"x"}})",
         withAfter({{900, q("needs_human")}, {30, q("extract")}})},
        {R"({"after":{"9223372036854775807":"max","9223372036854775808":"over","-9223372036854775808":"min",)"
         R"("-9223372036854775809":"under","184467440737095516160":"far"," 5":"sp","5 ":"sp","5s":"s","1.5":"f",)"
         R"("":"e","+":"p","-":"m","+-1":"pm","\uff15":"wide"}})",
         withAfter({{max, q("max")}, {min, q("min")}})},
        // ... of two names for one delay the one that sorts first wins ...
        {R"({"after":{"5":"five","+5":"plus","05":"zero","0":"zero","-0":"minus"}})",
         withAfter({{0, q("minus")}, {5, q("plus")}})},
        // ... and one member that is not a target drops them all.
        {R"({"after":{"900":"a","60":5}})", State{}},
        {R"({"after":["a"]})", State{}},
        {R"({"type":"Final","outcome":"Done"})", final(std::nullopt)},
        {R"({"type":"FINAL","outcome":"cancelled"})", final(WorkflowOutcome::cancelled)},
        {R"({"type":["final"],"outcome":1})", State{}},
        {R"({"type":"final ","outcome":"done"})", State{std::nullopt, {}, {}, false, WorkflowOutcome::done}},
        // Steps.
        {R"({"invoke":{"kind":"Human","executor":{"type":"deterministic","command":"rm"}}})", withInvoke(Invoke{})},
        {R"({"invoke":{"executor":{"type":"human"},"promptTemplate":"Look"}})",
         withInvoke(Invoke{std::nullopt, q("Look"), std::nullopt})},
        {R"({"invoke":{"executor":{"kind":"HUMAN","note":"x"}}})", withInvoke(Invoke{})},
        {R"({"invoke":{"executor":{"type":"deterministic","command":"python3","args":["validate_invoice.py"]}}})",
         withInvoke(Invoke{JobExecutor::deterministic(q("python3"), {q("validate_invoice.py")}), std::nullopt,
                           std::nullopt})},
        // Not all members are texts: read as an executor, whose unknown type is an agent.
        {R"({"invoke":{"executor":{"type":"human","args":[]}}})",
         withInvoke(Invoke{JobExecutor::agent(), std::nullopt, std::nullopt})},
        {R"({"invoke":{"executor":null,"runtime":" cloud:eu\t"}})",
         withInvoke(Invoke{std::nullopt, std::nullopt, RuntimePreference::cloud(q("eu"))})},
        {R"({"invoke":{"executor":"claude","runtime":"Mac","promptTemplate":5}})",
         withInvoke(Invoke{JobExecutor::agent(), std::nullopt, std::nullopt})},
        {R"({"invoke":{"kind":"agent","executor":{"type":"agent","backend":"codex"},"runtime":"docker"}})",
         withInvoke(Invoke{JobExecutor::agent(q("codex")), std::nullopt, RuntimePreference::dockerContainer()})},
        {R"({"invoke":"agent"})", State{}},
    };
    // The JSON is printed on failure because the loop gives all cases the same line.
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(readState(json), expected) << json;
}

TEST(WorkflowMachine, ReadsMachineMembersWithDefaults)
{
    // The initial state is left empty here, so the case with "initial":["a"] also shows that a
    // list is not taken as a state name.
    const auto machine = [](const char* id, const char* name, qint64 version, QMap<QString, WorkflowConstant> context,
                            QStringList states) {
        WorkflowMachine m(q(id), q(name), QString(), {}, std::move(context), version);
        for (const QString& state : states)
            m.states.insert(state, State{});
        return m;
    };
    // A version that is not a whole number in range falls back to 1, as "2", 1.5 and 1e300 do,
    // while -2 is kept. Bad members inside a state, such as "on":7, do not remove that state.
    // Constants that are lists, objects or null become empty strings, so their names stay defined.
    const std::pair<const char*, WorkflowMachine> cases[] = {
        {R"({})", WorkflowMachine()},
        // One state that is not an object empties "states"; the name falls back to the id.
        {R"({"id":"m","states":{"a":{},"b":"text"}})", machine("m", "m", 1, {}, {})},
        {R"({"id":"m","states":{"a":{"on":7,"type":null},"b":{}}})", machine("m", "m", 1, {}, {q("a"), q("b")})},
        {R"({"id":7,"name":null,"schemaVersion":"2","initial":["a"],"context":[],"states":[]})",
         machine("", "", 1, {}, {})},
        {R"({"id":"m","name":"N","schemaVersion":1.5})", machine("m", "N", 1, {}, {})},
        {R"({"schemaVersion":1e300})", machine("", "", 1, {}, {})},
        {R"({"schemaVersion":-2})", machine("", "", -2, {}, {})},
        {R"({"schemaVersion":3,"context":{"n":2,"b":true,"s":"2","a":[1],"o":{},"z":null,"":false}})",
         machine("", "", 3,
                 {{q("n"), WorkflowConstant::number(2)},
                  {q("b"), WorkflowConstant::boolean(true)},
                  {q("s"), WorkflowConstant::string(q("2"))},
                  {q("a"), WorkflowConstant::string(QString())},
                  {q("o"), WorkflowConstant::string(QString())},
                  {q("z"), WorkflowConstant::string(QString())},
                  {q(""), WorkflowConstant::boolean(false)}},
                 {})},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(readMachine(json), expected) << json;
    // The initial name is kept although no such state exists; reading does not check it.
    EXPECT_EQ(readMachine(R"({"id":"m","initial":"a"})").initial, q("a"));

    // The coder's own error: a type mismatch, or a missing value for null.
    const std::pair<const char*, DecodingErrorKind> notObjects[] = {
        {"[]", DecodingErrorKind::typeMismatch},
        {"\"m\"", DecodingErrorKind::typeMismatch},
        {"5", DecodingErrorKind::typeMismatch},
        {"null", DecodingErrorKind::valueNotFound},
    };
    for (const auto& [json, kind] : notObjects) {
        try {
            (void)readMachine(json);
            // Reached only when reading did not throw; without it, a reader that accepts such
            // input would pass unnoticed.
            ADD_FAILURE() << json << " read as a machine";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << json;
        }
    }
}

// Builds input far larger and deeper than a real machine and expects the same rules to hold: the
// unusable parts go, the rest is read.
TEST(WorkflowMachine, LargeAndOddInputReadsTotally)
{
    // Deep values where edges, a step and constants are expected.
    QJsonValue deep = QJsonArray{QStringLiteral("a")};
    QJsonValue deepObject = QStringLiteral("human");
    // The loop wraps the list to 401 levels and the object to 400, so a reader that looks for a
    // text further down would have a long way to go.
    for (int i = 0; i < 400; ++i) {
        deep = QJsonArray{deep};
        deepObject = QJsonObject{{QStringLiteral("type"), deepObject}};
    }
    QJsonObject states;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        // The states form one chain, "0" to "1" to "2" and so on. The last one, "4999", points to
        // "5000", which does not exist. Each also has a timer whose name is 400 nines.
        QJsonObject state{{QStringLiteral("on"), QJsonObject{{QStringLiteral("step.done"), QString::number(i + 1)}}},
                          {QStringLiteral("after"), QJsonObject{{QString(400, u'9'), QStringLiteral("0")}}}};
        if (i == 0) {
            state.insert(QStringLiteral("invoke"), QJsonObject{{QStringLiteral("executor"), deepObject}});
            // insert() replaces the whole "on" member, so the step.done edge has to be given again
            // beside the deep one.
            state.insert(QStringLiteral("on"), QJsonObject{{QStringLiteral("step.done"), QStringLiteral("1")},
                                                           {QStringLiteral("step.error"), deep}});
        }
        states.insert(QString::number(i), state);
    }
    const QJsonObject json{{QStringLiteral("id"), QStringLiteral("big")}, {QStringLiteral("initial"), QStringLiteral("0")},
                           {QStringLiteral("context"), QJsonObject{{QStringLiteral("deep"), deep}}},
                           {QStringLiteral("states"), states}};

    const auto machine = decodeJson<WorkflowMachine>(canonicalJson(json));
    ASSERT_EQ(machine.states.size(), count);
    const State& first = machine.states.value(QStringLiteral("0"));
    // Only step.done is left: the deep list under step.error is no target, and dropping it must
    // not take the good event along.
    EXPECT_EQ(first.on, (Edges{{QStringLiteral("step.done"), {edge("1")}}}));
    EXPECT_TRUE(first.after.isEmpty()) << "a delay past the 64-bit range is dropped";
    // The executor's "type" is itself an object, not a text, so the step is neither for a person
    // nor of a known type and falls back to an agent.
    EXPECT_EQ(first.invoke, (Invoke{JobExecutor::agent(), std::nullopt, std::nullopt}));
    EXPECT_EQ(machine.context.value(QStringLiteral("deep")), WorkflowConstant::string(QString()));
    EXPECT_EQ(machine.stateOrder().size(), count);
}

TEST(WorkflowMachine, WritesOnlyTheCanonicalForm)
{
    // The machine's own members are written even when empty, unlike a state's empty "on" and
    // "after", which are left out below.
    EXPECT_EQ(encodeJson(readMachine("{}")),
              QByteArray(R"({"context":{},"id":"","initial":"","name":"","schemaVersion":1,"states":{}})"));

    // The input uses the forms that reading accepts but writing must not repeat: bare targets,
    // "cond", a signed delay, "Final", an empty cloud region and a timer named "x".
    const auto machine = readMachine(R"j({"id":"m","initial":"a","states":{
        "a":{"invoke":{},"on":{"step.done":"b","step.error":{"target":"a","cond":"attemptsBelow(2)"}},
             "after":{"+30":"b","-5":"a"}},
        "b":{"type":"Final","outcome":"cancelled","on":{},"after":{"x":"a"}},
        "c":{"invoke":{"promptTemplate":"Go?","runtime":"cloud:","executor":{"type":"agent","backend":"codex"}}}}})j");
    // An empty step is written as "kind":"human", since leaving it out would turn it into a state
    // with no step. Every edge becomes a list of objects, "+30" becomes "30", and the name is
    // filled in from the id.
    EXPECT_EQ(encodeJson(machine),
              QByteArray(R"({"context":{},"id":"m","initial":"a","name":"m","schemaVersion":1,"states":{)"
                         R"("a":{"after":{"-5":"a","30":"b"},"invoke":{"kind":"human"},)"
                         R"j("on":{"step.done":[{"target":"b"}],"step.error":[{"guard":"attemptsBelow(2)","target":"a"}]}},)j"
                         R"("b":{"outcome":"cancelled","type":"final"},)"
                         R"("c":{"invoke":{"executor":{"backend":"codex","type":"agent"},"promptTemplate":"Go?","runtime":"cloud"}}}})"));
}

TEST(WorkflowMachine, WriteThenReadGivesAnEqualMachine)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // The states hold values that a careless writer or reader would lose; each must survive on its
    // own.
    QMap<QString, State> states;
    // The delays sit at both ends of the 64-bit range, which a detour through double would not
    // keep exact. The event "odd" has an empty list and must not vanish.
    states.insert(q("agent"), State{Invoke{JobExecutor::agent(q("claude")), q("Do {{attachments[0].name}}"),
                                           RuntimePreference::cloud(q("eu-1"))},
                                    {{q("step.done"), {edge("job", "costBelowUSD(0.5)"), edge("end")}}, {q("odd"), {}}},
                                    {{min, q("end")}, {max, q("job")}, {0, q("agent")}},
                                    false,
                                    std::nullopt});
    // The guard is empty but present, and the state has an outcome without being final; neither
    // may be tidied away.
    states.insert(q("job"), State{Invoke{JobExecutor::deterministic(q("qm-mail"), {q("send"), q("{out}")}), std::nullopt,
                                         RuntimePreference::existingWorker()},
                                  {{q("step.error"), {edge("ask", "")}}},
                                  {},
                                  false,
                                  WorkflowOutcome::done});
    // An automatic runtime is a stated choice and must come back as one, not as no runtime.
    states.insert(q("ask"), State{Invoke{std::nullopt, q("Send?"), RuntimePreference::automatic()}, {}, {}, false,
                                  std::nullopt});
    // A final state may still carry a step, and writing it must not drop that step.
    states.insert(q("end"), State{Invoke{JobExecutor::agent(), std::nullopt, RuntimePreference::mac()}, {}, {}, true,
                                  WorkflowOutcome::cancelled});
    states.insert(q("\u00e9t\u00e9"), State{Invoke{}, {}, {}, false, std::nullopt});
    // The constant "3" is a text and has to stay one; reading it back as a number would make the
    // machines unequal.
    const WorkflowMachine machine(q("qm.machine.test"), q("Test"), q("agent"), states,
                                  {{q("n"), WorkflowConstant::number(-0.25)},
                                   {q("b"), WorkflowConstant::boolean(false)},
                                   {q("s"), WorkflowConstant::string(q("3"))}},
                                  7);

    const auto back = readMachine(encodeJson(machine));
    EXPECT_EQ(back, machine);
    // Equal machines must have equal hashes, or lookups in a QHash or QSet would miss them.
    EXPECT_EQ(qHash(back), qHash(machine));
    EXPECT_EQ(encodeJson(back), encodeJson(machine));

    // The one exception: a command executor without a command reads back as an agent.
    WorkflowMachine emptyCommand = machine;
    emptyCommand.states[q("job")].invoke->executor = JobExecutor::deterministic(QString(), {q("x")});
    const QJsonObject written = toJson(emptyCommand).toObject();
    // The empty command is written out faithfully, so the change to an agent happens on reading.
    EXPECT_EQ(written[u"states"][u"job"][u"invoke"][u"executor"].toObject(),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("deterministic")},
                           {QStringLiteral("command"), QString()},
                           {QStringLiteral("args"), QJsonArray{QStringLiteral("x")}}}));
    EXPECT_EQ(readMachine(encodeJson(emptyCommand)).states[q("job")].invoke->executor, JobExecutor::agent());

    WorkflowMachine other = machine;
    other.context[q("n")] = WorkflowConstant::number(-0.5);
    EXPECT_NE(other, machine);
    // NaN has no JSON form, so encoding throws instead of writing a substitute that would read
    // back as another value.
    EXPECT_THROW((void)encodeJson(WorkflowMachine(q("m"), q("m"), q("a"), {},
                                                  {{q("n"), WorkflowConstant::number(std::numeric_limits<double>::quiet_NaN())}})),
                 EncodingError);
}

TEST(WorkflowMachine, StateOrderWalksBreadthFirstThenTheRestInTextOrder)
{
    // No initial state: every state in code point order (U+FF21 before U+1F600).
    const auto unrooted = readMachine(R"({"initial":"zz","states":{"b":{},"\ud83d\ude00":{},"\uff21":{},"a":{}}})");
    // Comparing UTF-16 units would swap the last two: U+1F600 starts with the surrogate D83D,
    // which is below FF21.
    EXPECT_EQ(unrooted.stateOrder(), (QStringList{q("a"), q("b"), q("\uff21"), q("\U0001F600")}));
    EXPECT_TRUE(unrooted.reachableStates().isEmpty());

    // Edges before timers, events in text order, timers by delay; unknown targets skipped.
    const auto machine = readMachine(R"({"initial":"s","states":{
        "s":{"on":{"step.done":["d","s"],"approval.approved":["c","missing","d"]},"after":{"50":"b","10":"a"}},
        "a":{"on":{"step.done":"e"}},"b":{},"c":{"after":{"5":"a"}},"d":{},"e":{},"z":{"on":{"step.done":"s"}},"y":{}}})");
    // From "s", approval.approved gives "c" and "d", step.done adds nothing new, and the timers at
    // 10 and 50 give "a" and "b". Then "a" leads to "e". "y" and "z" cannot be reached and follow
    // in text order.
    EXPECT_EQ(machine.stateOrder(),
              (QStringList{q("s"), q("c"), q("d"), q("a"), q("b"), q("e"), q("y"), q("z")}));
    // These are s, c, d, a, b and e. The edge from "z" to "s" does not count, as nothing leads to
    // "z".
    EXPECT_EQ(machine.reachableStates().size(), 6);

    // The smallest delay wins, 10 before 50, whatever order the JSON lists them in.
    EXPECT_EQ(machine.states[q("s")].firstTimer(), (WorkflowMachine::Timer{10, q("a")}));
    EXPECT_EQ(machine.states[q("b")].firstTimer(), std::nullopt);
}

TEST(WorkflowMachine, CancelStateIsTheFirstCancelledFinalInStateOrder)
{
    // "c1" sorts first but cannot be reached, so the reachable "c2" comes first in state order.
    const auto machine = readMachine(R"({"initial":"a","states":{
        "a":{"on":{"step.done":["x","c2"]}},"x":{"type":"final"},"c2":{"type":"final","outcome":"cancelled"},
        "c1":{"type":"final","outcome":"cancelled"},"c0":{"outcome":"cancelled"}}})");
    // The state order is a, x, c2, c0, c1. "x" is final but has no outcome, and "c0" has the
    // outcome but is not final, so neither qualifies.
    EXPECT_EQ(machine.cancelState(), q("c2"));

    const auto noCancel = readMachine(R"({"initial":"a","states":{
        "a":{"on":{"step.done":"d"}},"d":{"type":"final","outcome":"done"},"e":{"type":"final"}}})");
    // A final state without an outcome does not stand in for a cancel state, so callers must be
    // ready for none.
    EXPECT_EQ(noCancel.cancelState(), std::nullopt);
}
