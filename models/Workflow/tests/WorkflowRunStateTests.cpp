/*
 * Checks how a workflow run moves through its machine, from the single transition rule up to
 * replaying a whole journal. The tests share one machine, built once, whose states hold the
 * awkward edges; a test that needs a variant changes a copy. nextTransition() is tested first by
 * itself, then start() and the folding of entries that builds on it, where the visited states,
 * entry counts, outcome and unhandled events are compared together. The last test covers the JSON
 * form of a journal entry, including how damaged input is read.
 */
#include "models/Workflow/WorkflowRunState.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using Transition = WorkflowMachine::Transition;
using E = WorkflowEvent;

// Retries, unparseable and misdirected edges, declared edges for the two events the rule
// decides on its own, timers, and both kinds of final state.
const WorkflowMachine& machine()
{
    // Static, so the JSON is decoded once and the reference stays valid for all tests. In "after",
    // the 900s deadline is listed before the 60s one on purpose: the earliest must win whatever
    // the order. The state 'cancelled' is told apart from 'done' by its "outcome", not by its
    // name.
    static const WorkflowMachine m = readMachine(R"j({"id":"t","initial":"extract","context":{"maxRetries":2},"states":{
        "extract":{"invoke":{"executor":{"type":"agent"}},
                   "on":{"step.done":"validate",
                         "step.error":[{"target":"extract","guard":"attemptsBelow(maxRetries)"},"needs_human"],
                         "runtime.unavailable":[{"target":"gone"},{"target":"extract","guard":"Always"},
                                                {"target":"extract","guard":"attemptsBelow()"},
                                                {"target":"validate","guard":" \t"}],
                         "run.cancelled":"validate","timer.fired":"validate"},
                   "after":{"900":"needs_human","60":"extract"}},
        "validate":{"on":{"step.done":[{"target":"done","guard":"artifactsAtLeast(1)"}]},"after":{"5":"nowhere"}},
        "needs_human":{"invoke":{},"on":{"human.resolved":"extract"}},
        "done":{"type":"final","on":{"step.done":"extract"}},
        "cancelled":{"type":"final","outcome":"cancelled"}}})j");
    return m;
}

// The same without any cancelled final state.
const WorkflowMachine& machineWithoutCancelState()
{
    static const WorkflowMachine m = [] {
        WorkflowMachine copy = machine();
        // Works on a copy, as machine() hands out a shared object. 'done' stays, so there is still
        // a final state, but none with the outcome cancelled.
        copy.states.remove(q("cancelled"));
        return copy;
    }();
    return m;
}

// Takes the machine first, unlike the function it calls, so that the calls below read as "this
// machine, these events".
WorkflowRunState replay(const WorkflowMachine& m, const QList<WorkflowJournalEntry>& journal)
{
    return WorkflowRunState::replay(journal, m);
}

} // namespace

TEST(WorkflowRunState, TransitionRule)
{
    const WorkflowMachine& m = machine();
    struct Case {
        const char* from;
        WorkflowEvent event;
        WorkflowRunFacts facts;
        // How often the current state has been entered, the entry under way included;
        // attemptsBelow compares against this number.
        qint64 attempts;
        std::optional<Transition> expected;
    };
    // With maxRetries at 2, a step.error on attempt 1 retries, since 1 < 2, and on attempt 2 falls
    // through to needs_human. For runtime.unavailable the first edge targets a state that does not
    // exist and the next two have guards that do not parse, so the fourth is taken; its blank
    // guard holds and is returned exactly as written. On timer.fired, 'extract' follows its 60s
    // deadline and not the edge to 'validate' under "on"; 'validate' gives nothing because its
    // deadline targets a missing state.
    const Case cases[] = {
        // "run.cancelled" and "timer.fired" never consult the state's own edges.
        {"extract", E::runCancelled, {}, 1, Transition{q("cancelled"), std::nullopt}},
        {"extract", E::timerFired, {}, 1, Transition{q("extract"), std::nullopt}},
        {"validate", E::timerFired, {}, 1, std::nullopt},
        {"needs_human", E::timerFired, {}, 1, std::nullopt},
        // The first edge that parses, targets a state and holds.
        {"extract", E::runtimeUnavailable, {}, 1, Transition{q("validate"), q(" \t")}},
        {"extract", E::stepError, {}, 1, Transition{q("extract"), q("attemptsBelow(maxRetries)")}},
        {"extract", E::stepError, {}, 2, Transition{q("needs_human"), std::nullopt}},
        {"validate", E::stepDone, artifacts(0), 1, std::nullopt},
        {"validate", E::stepDone, artifacts(1), 1, Transition{q("done"), q("artifactsAtLeast(1)")}},
        {"needs_human", E::approvalApproved, {}, 1, std::nullopt},
        // Nothing leaves a final or an unknown state.
        {"done", E::stepDone, {}, 1, std::nullopt},
        {"done", E::runCancelled, {}, 1, std::nullopt},
        {"elsewhere", E::runCancelled, {}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.nextTransition(q(c.from), c.event, c.facts, c.attempts), c.expected)
            << c.from << " on " << rawValue(c.event).toStdString();
    }
    // With no cancelled final state to go to, the rule returns the current state itself. A run
    // must treat that as its end and not as another entry, which StepAndReplay checks.
    EXPECT_EQ(machineWithoutCancelState().nextTransition(q("extract"), E::runCancelled, {}, 1),
              (Transition{q("extract"), std::nullopt}));
}

TEST(WorkflowRunState, Start)
{
    const WorkflowRunState start = WorkflowRunState::start(machine());
    // The initial state counts as entered, so it appears once in the counts and in the visited
    // list before any event arrives.
    EXPECT_EQ(start, (WorkflowRunState{q("extract"), {{q("extract"), 1}}, {q("extract")}, false, std::nullopt, {}}));
    EXPECT_EQ(start.attempts(), 1);

    // A missing initial state starts the run ended, and no journal changes that.
    WorkflowMachine missing = machine();
    missing.initial = q("nowhere");
    // Nothing was ever entered, so counts and visited states are empty and attempts() is 0,
    // although the value still names the missing state.
    const WorkflowRunState ended{q("nowhere"), {}, {}, true, WorkflowOutcome::cancelled, {}};
    EXPECT_EQ(WorkflowRunState::start(missing), ended);
    EXPECT_EQ(WorkflowRunState::start(missing).attempts(), 0);
    // The two events are not listed as unhandled either: a run that has ended ignores its journal
    // altogether.
    EXPECT_EQ(replay(missing, {entry(E::stepDone), entry(E::runCancelled)}), ended);
    EXPECT_EQ(WorkflowRunState::start(WorkflowMachine()),
              (WorkflowRunState{QString(), {}, {}, true, WorkflowOutcome::cancelled, {}}));

    // An initial state that is final ends the run at once, with its outcome or done.
    WorkflowMachine instant = machine();
    instant.initial = q("cancelled");
    EXPECT_EQ(WorkflowRunState::start(instant),
              (WorkflowRunState{q("cancelled"), {{q("cancelled"), 1}}, {q("cancelled")}, true, WorkflowOutcome::cancelled, {}}));
    instant.initial = q("done");
    // This state declares no outcome, so the run gets done.
    EXPECT_EQ(WorkflowRunState::start(instant).outcome, WorkflowOutcome::done);
}

TEST(WorkflowRunState, StepAndReplay)
{
    const WorkflowMachine& m = machine();
    EXPECT_EQ(replay(m, {}), WorkflowRunState::start(m));

    // A retry loop counts every entry; the guard sees the entry under way.
    const auto retried = replay(m, {entry(E::stepError), entry(E::stepError)});
    // The first error finds 1 entry and retries, which makes the count 2. The second finds 2, the
    // guard fails, and the run moves to needs_human.
    EXPECT_EQ(retried, (WorkflowRunState{q("needs_human"),
                                         {{q("extract"), 2}, {q("needs_human"), 1}},
                                         {q("extract"), q("extract"), q("needs_human")},
                                         false,
                                         std::nullopt,
                                         {}}));

    // Entries apply in journal order, each with its own facts; events after the end are
    // ignored and not recorded.
    const auto finished = replay(m, {entry(E::stepDone), entry(E::stepDone, artifacts(0)),
                                     entry(E::stepDone, artifacts(1)), entry(E::stepError), entry(E::runCancelled)});
    // The first step.done leads to 'validate'. The second carries 0 artifacts, so the guard fails
    // and the event is noted as unhandled; the third carries 1 and ends the run. The last two come
    // too late and leave no trace.
    EXPECT_EQ(finished, (WorkflowRunState{q("done"),
                                          {{q("extract"), 1}, {q("validate"), 1}, {q("done"), 1}},
                                          {q("extract"), q("validate"), q("done")},
                                          true,
                                          WorkflowOutcome::done,
                                          {E::stepDone}}));
    EXPECT_EQ(replay(m, {entry(E::stepDone), entry(E::stepError)}).unhandled, QList<WorkflowEvent>{E::stepError});
    EXPECT_EQ(replay(m, {entry(E::stepError), entry(E::stepDone)}).visited,
              (QStringList{q("extract"), q("extract"), q("validate")}));

    // Unhandled events change nothing else.
    const auto waiting = replay(m, {entry(E::stepError), entry(E::stepError), entry(E::timerFired), entry(E::humanCancelled)});
    EXPECT_EQ(waiting.unhandled, (QList<WorkflowEvent>{E::timerFired, E::humanCancelled}));
    EXPECT_EQ(waiting.value, q("needs_human"));
    // Two entries of 'extract' and one of 'needs_human'; the unhandled events add none.
    EXPECT_EQ(waiting.visited.size(), 3);

    // Cancelling moves to the cancel state, or ends the run in place when there is none.
    const auto cancelled = replay(m, {entry(E::stepDone), entry(E::runCancelled)});
    EXPECT_EQ(cancelled.value, q("cancelled"));
    EXPECT_EQ(cancelled.visited, (QStringList{q("extract"), q("validate"), q("cancelled")}));
    EXPECT_TRUE(cancelled.isFinal);
    EXPECT_EQ(cancelled.outcome, WorkflowOutcome::cancelled);

    const WorkflowRunState before = replay(machineWithoutCancelState(), {entry(E::stepDone)});
    const WorkflowRunState inPlace = before.applying(entry(E::runCancelled), machineWithoutCancelState());
    WorkflowRunState expected = before;
    expected.isFinal = true;
    expected.outcome = WorkflowOutcome::cancelled;
    // Two fields may differ. The run stays in 'validate', which is not entered a second time, and
    // run.cancelled is not listed as unhandled.
    EXPECT_EQ(inPlace, expected);
    // Five artifacts would satisfy the guard on the edge to 'done'. The run must stop because it
    // is marked as ended, since the state it rests in is not a final one.
    EXPECT_EQ(inPlace.applying(entry(E::stepDone, artifacts(5)), machineWithoutCancelState()), inPlace);

    // Folding from a given state is the rest of a replay.
    const QList<WorkflowJournalEntry> first{entry(E::stepError)};
    const QList<WorkflowJournalEntry> rest{entry(E::stepDone), entry(E::stepDone, artifacts(2))};
    // Holds only if the state carries everything the rest of the journal needs, above all the
    // entry counts that the retry guard reads.
    EXPECT_EQ(WorkflowRunState::applyingAll(rest, replay(m, first), m), replay(m, first + rest));
}

TEST(WorkflowRunState, JournalEntryJson)
{
    const WorkflowRunFacts zero;
    const Date epoch = Date::fromUnixSeconds(0);
    const WorkflowRunFacts full{2, 0.25, 12.5, {q("mac"), q("container")}};
    // Damaged fields fall back one at a time and do not fail the entry: an unknown, differently
    // cased or non-text event becomes step.error, a bad time the epoch, bad facts zero. In the
    // last row 1.5 and "1" are dropped but 3 is kept, and one number among the runtimes empties
    // the whole list.
    const std::pair<const char*, WorkflowJournalEntry> cases[] = {
        {R"({})", {E::stepError, epoch, zero}},
        {R"({"event":"human.resolved","at":"2024-05-01T10:00:00.000Z",)"
         R"("facts":{"artifactCount":2,"costUSD":0.25,"elapsedSeconds":12.5,"availableRuntimes":["mac","container"]}})",
         {E::humanResolved, *dates::parseWire(u"2024-05-01T10:00:00.000Z"), full}},
        {R"({"event":"Step.Done","at":"yesterday","facts":[]})", {E::stepError, epoch, zero}},
        {R"({"event":5,"at":null,"facts":null})", {E::stepError, epoch, zero}},
        {R"({"event":"run.cancelled","facts":{"artifactCount":1.5,"costUSD":"1","elapsedSeconds":3,"availableRuntimes":["a",2]}})",
         {E::runCancelled, epoch, WorkflowRunFacts{0, 0, 3, {}}}},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(decodeJson<WorkflowJournalEntry>(QByteArray(json)), expected) << json;
    // The fallbacks apply inside an object. Any other value at the top level is an error.
    EXPECT_THROW((void)decodeJson<WorkflowJournalEntry>("[]"), DecodingError);
    EXPECT_THROW((void)decodeJson<WorkflowJournalEntry>("\"step.done\""), DecodingError);

    // Runtimes are written in code point order.
    const WorkflowJournalEntry written{E::runCancelled, Date::fromUnixSeconds(1714557600),
                                       WorkflowRunFacts{1, 0.5, 60, {q("mac"), q("\U0001F600"), q("\uff21"), q("container")}}};
    // U+FF21 must come before U+1F600. Comparing UTF-16 units, as QString does by default, would
    // put them the other way round, because the emoji starts with the surrogate 0xD83D. The line
    // with the \x escapes is an ordinary literal, as a raw string would not decode them.
    EXPECT_EQ(encodeJson(written),
              QByteArray(R"({"at":"2024-05-01T10:00:00.000Z","event":"run.cancelled","facts":{"artifactCount":1,)"
                         "\"availableRuntimes\":[\"container\",\"mac\",\"\xef\xbc\xa1\",\"\xf0\x9f\x98\x80\"],"
                         R"("costUSD":0.5,"elapsedSeconds":60}})"));
    // Reading must use the same date form as writing. The runtimes come back sorted and still
    // compare equal, so their order carries no meaning.
    for (const DateForm form : {DateForm::wire, DateForm::storeText, DateForm::platformDefault})
        EXPECT_EQ(decodeJson<WorkflowJournalEntry>(encodeJson(written, form), form), written);
}
