/*
 * Runs a WorkflowMachineRunner against a recording host, dispatcher and hand-moved clock, and
 * compares what it tells them with expected lines. A test picks a small machine, starts a run,
 * then feeds it worker ends, human answers, timers or cancellations through the fixture's helpers.
 * The runner reports states and journal entries to the host and hands jobs to the dispatcher, so
 * both logs together show the path of a run. Time moves only when a test advances the clock, which
 * fixes the order of timers, retries and late workers.
 */
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"

#include "WorkflowRunnerFixture.h"

#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

#include "models/Workflow/WorkflowMachineCatalog.h"
#include "models/Workflow/WorkflowMachineValidator.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::workflow;
using namespace quillmar::workflow::tests;

namespace {

using E = WorkflowEvent;
using State = WorkflowMachine::State;
using Invoke = WorkflowMachine::Invoke;
using Edges = QMap<QString, QList<WorkflowMachine::Transition>>;

// Each pair becomes a transition without a guard. They are appended, so an event named twice would
// keep both targets in the order given instead of the last replacing the first.
Edges edges(std::initializer_list<std::pair<E, const char*>> list)
{
    Edges out;
    for (const auto& [event, target] : list)
        out[rawValue(event)].append(WorkflowMachine::Transition{str(target), std::nullopt});
    return out;
}

// A state that hands work to an agent. The keys of `after` are seconds spent in the state: {60,
// "late"} moves the run to "late" after advance(60) if nothing else has moved it first.
State job(Edges on, QMap<qint64, QString> after = {})
{
    return State{Invoke{JobExecutor::agent(), std::nullopt, std::nullopt}, std::move(on), std::move(after), false,
                 std::nullopt};
}

// Without an invoke the run stands here until an event or timer moves it. The edges decide how a
// person is asked: approval events in `on` make the host hear "approval", as "review" does.
State waiting(Edges on, std::optional<Invoke> invoke = std::nullopt, QMap<qint64, QString> after = {})
{
    return State{std::move(invoke), std::move(on), std::move(after), false, std::nullopt};
}

// With no outcome given, a run that ends here is reported to the host as "finished done -".
State ending(std::optional<WorkflowOutcome> outcome = std::nullopt)
{
    return State{std::nullopt, {}, {}, true, outcome};
}

// The id is fixed to "m" because that is the key the fixture's map and automation() use by
// default, and refusal messages quote it.
WorkflowMachine machine(const char* initial, QMap<QString, State> states)
{
    return WorkflowMachine(str("m"), str("Test machine"), str(initial), std::move(states));
}

// work → review (approval) → end.
WorkflowMachine reviewMachine()
{
    return machine("work", {{str("work"), job(edges({{E::stepDone, "review"}}))},
                            {str("review"), waiting(edges({{E::approvalApproved, "end"},
                                                           {E::approvalDeclined, "end"},
                                                           {E::approvalExpired, "end"}}))},
                            {str("end"), ending()}});
}

// A job with a one-minute timer: the worker's end goes on, the timer to "late".
WorkflowMachine timedMachine()
{
    return machine("work", {{str("work"), job(edges({{E::stepDone, "next"}}), {{60, str("late")}})},
                            {str("next"), waiting(edges({{E::humanResolved, "end"}}))},
                            {str("late"), waiting(edges({{E::humanResolved, "end"}}))},
                            {str("end"), ending()}});
}

// GoogleTest builds a new fixture for each test, so logs, clock and live runs start empty. Within
// one test, the dispatcher and clock outlive a replaced runner and their logs and time carry on.
class RunnerTest : public ::testing::Test {
public:
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    // Read through the runner's lookup when it asks for a machine, so a test replaces the "m"
    // entry before it starts or resumes a run.
    QMap<QString, WorkflowMachine> machines{{str("m"), reviewMachine()},
                                            {WorkflowMachineCatalog::invoice().id, WorkflowMachineCatalog::invoice()}};
    // Must stay the last member: initializers run in declaration order, and makeRunner() reads the
    // host, dispatcher and clock above.
    std::unique_ptr<WorkflowMachineRunner> runner = makeRunner();

    // Uses whichever host is current, so a test that swaps the host must do so before calling
    // this. A new runner knows none of the old one's runs, which is how the tests stand in for a
    // restart.
    std::unique_ptr<WorkflowMachineRunner> makeRunner()
    {
        // The lookup captures the fixture, so the runner must not outlive it. It returns a copy of
        // the machine, or nothing for an unknown id.
        auto made = std::make_unique<WorkflowMachineRunner>(dispatcher, clock, [this](const QString& id) {
            return machines.contains(id) ? std::optional(machines.value(id)) : std::nullopt;
        });
        made->setHost(host);
        return made;
    }

    void TearDown() override
    {
        // The runner goes before the event loop is spun, while the host, dispatcher and clock it
        // was given are still members of a live fixture.
        runner.reset();
        spin();
    }

    static Automation automation(const char* machineID = "m")
    {
        Automation a;
        a.id = str("auto-1");
        a.name = str("Invoices");
        // A null id leaves the action's machineID unset, which is how a test gets an automation
        // that names no machine.
        if (machineID)
            a.action.machineID = str(machineID);
        return a;
    }

    // Waits for start to complete, so it suits only starts that need no clock movement. Where a
    // dispatch sleeps for a retry or is held, the test keeps the task itself and advances the
    // clock before waiting.
    bool start(const Automation& a = automation(), const char* runID = "RUN-1")
    {
        return quillmar::tests::runWithin(runner->start(a, AutomationEvent{}, str(runID)));
    }

    template <typename T>
    void await(QCoro::Task<T> task)
    {
        quillmar::tests::runWithin(std::move(task));
    }

    // Ends the worker the run waits for.
    void endWorker(bool succeeded, qint64 artifacts = 0, const char* runID = "RUN-1",
                   const Automation& a = automation())
    {
        // The run must be live, since it is dereferenced unchecked. A failed assertion below
        // returns from this helper only; the test body goes on.
        const std::optional<WorkerID> worker = runner->run(str(runID))->pendingWorker;
        ASSERT_TRUE(worker);
        await(runner->workerFinished(*worker, succeeded, std::nullopt, artifacts, a));
    }

    // Waits that begin only when an earlier one ends need separate calls: for retry pauses of 0.5
    // and 2.0 seconds, advance(0.5) and then advance(2.0).
    void advance(double seconds)
    {
        clock->manual.advanceSeconds(seconds);
        spin();
    }

    // Covers every run the current host has heard of, so a test that wants one run's events swaps
    // the host or starts just that run.
    QList<E> journalEvents() const
    {
        QList<E> events;
        for (const WorkflowJournalEntry& entry : host->entries)
            events << entry.event;
        return events;
    }
};

TEST_F(RunnerTest, HostHearsEveryStepInOrder)
{
    EXPECT_TRUE(start());
    endWorker(true);
    await(runner->resolveApproval(str("RUN-1"), E::approvalApproved, automation()));
    // A step is journaled before the next state is entered. A final state reached by an edge gets
    // no "entered" line of its own; the journal line marks it "(final)" and the finish follows.
    EXPECT_EQ(host->log, (QStringList{str("entered work"), str("journaled step.done -> review"), str("entered review"),
                                      str("human review approval -"), str("journaled approval.approved -> end (final)"),
                                      str("finished done -")}));
    EXPECT_EQ(dispatcher->log, QStringList{str("dispatch work #1 container -")});

    // Once finished the run is gone from every query, and late news of it is ignored.
    EXPECT_FALSE(runner->run(str("RUN-1")));
    EXPECT_FALSE(runner->currentState(str("RUN-1")));
    EXPECT_FALSE(runner->runIDForWorker(dispatcher->workers.constFirst()));
    EXPECT_TRUE(runner->journal(str("RUN-1")).isEmpty());
    // The late calls below reach the ended run by worker id and by run id; neither way may add a
    // line.
    const QStringList before = host->log;
    await(runner->workerFinished(dispatcher->workers.constFirst(), true, 1.0, 1, automation()));
    await(runner->deliver(E::stepDone, str("RUN-1"), automation()));
    await(runner->cancelRun(str("RUN-1"), automation()));
    EXPECT_EQ(host->log, before);
}

TEST_F(RunnerTest, StartRefusesWhatCannotRun)
{
    // With no machine or an unknown one, start returns false and the host hears nothing. An
    // invalid machine also gives false, but there the host is told that the run finished
    // cancelled.
    EXPECT_FALSE(start(automation(nullptr)));
    EXPECT_FALSE(start(automation("nowhere")));
    EXPECT_TRUE(host->log.isEmpty());

    // Five errors: the first three are named.
    QMap<QString, State> states;
    for (const char* name : {"a", "b", "c", "d", "e"})
        states.insert(str(name), waiting(edges({{E::humanResolved, "missing"}})));
    machines[str("m")] = machine("a", states);
    const auto issues = WorkflowMachineValidator::errors(machines[str("m")]);
    // With three issues or fewer the message could name them all and the limit would not show. The
    // check also keeps the indexes 0 to 2 below in range.
    ASSERT_GE(issues.size(), 4);
    EXPECT_FALSE(start());
    const QString refusal = u"finished cancelled machine 'm' is invalid: " + issues[0].description() + u"; "
        + issues[1].description() + u"; " + issues[2].description();
    EXPECT_EQ(host->log, QStringList{refusal});
    EXPECT_TRUE(runner->liveRunIDs().isEmpty());
    EXPECT_TRUE(dispatcher->log.isEmpty());

    // A guard that does not parse: the host hears why, nothing runs.
    host->log.clear();
    WorkflowMachine guarded = reviewMachine();
    // Replaces the whole list for the event, so the guarded transition is the only one left; its
    // guard has an unclosed parenthesis.
    guarded.states[str("work")].on[rawValue(E::stepDone)] = {WorkflowMachine::Transition{str("review"), str("attempts(")}};
    machines[str("m")] = guarded;
    EXPECT_FALSE(start());
    ASSERT_EQ(host->log.size(), 1);
    EXPECT_TRUE(host->log[0].startsWith(str("finished cancelled machine 'm' is invalid: ")));
    EXPECT_TRUE(host->log[0].contains(str("unparseable guard"))) << host->log[0].toStdString();
    EXPECT_TRUE(dispatcher->log.isEmpty());

    // A final initial state is entered and finished at once.
    host->log.clear();
    machines[str("m")] = machine("end", {{str("end"), ending()}});
    EXPECT_TRUE(start());
    // Here the final state does get an "entered" line, unlike one reached through an edge, because
    // the run starts in it.
    EXPECT_EQ(host->log, (QStringList{str("entered end"), str("finished done -")}));
    EXPECT_TRUE(runner->liveRunIDs().isEmpty());
}

// The invoice machine's journal as the runner writes it is the one the pure rules replay
// into the same states, entry by entry.
TEST_F(RunnerTest, InvoiceMachineFollowsTheReplayRules)
{
    struct Step {
        std::function<void(RunnerTest&)> act;
        const char* state;
    };
    const auto fail = [](RunnerTest& t) { t.endWorker(false); };
    // The count is captured by value because the returned step runs after this call has ended.
    const auto succeed = [](qint64 artifacts) { return [artifacts](RunnerTest& t) { t.endWorker(true, artifacts); }; };
    const auto resolve = [](RunnerTest& t) {
        t.await(t.runner->resolveHuman(str("RUN-1"), true, automation("qm.machine.invoice.v1")));
    };
    const auto approve = [](RunnerTest& t) {
        t.await(t.runner->resolveApproval(str("RUN-1"), E::approvalApproved, automation("qm.machine.invoice.v1")));
    };
    struct Case {
        const char* name;
        QList<Step> steps;
        QList<E> journal;
    };
    // In the first case one failure loops back to "extract" and the second goes to "needs_human".
    // After the person's answer a single failure is enough to call them again: the retry does not
    // bring two fresh tries.
    const QList<Case> cases{
        {"two failures call a person, and again after the retry",
         {{fail, "extract"}, {fail, "needs_human"}, {resolve, "extract"}, {fail, "needs_human"}},
         {E::stepError, E::stepError, E::humanResolved, E::stepError}},
        // A negative artifact count adds nothing, so validation finds no artifact.
        {"no artifact, then one, then approval and mail",
         {{succeed(0), "validate"}, {succeed(-3), "needs_human"}, {resolve, "extract"}, {succeed(0), "validate"},
          {succeed(1), "approval"}, {approve, "deliver"}, {succeed(0), "done"}},
         {E::stepDone, E::stepDone, E::humanResolved, E::stepDone, E::stepDone, E::approvalApproved, E::stepDone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<RecordingHost>();
        runner = makeRunner();
        ASSERT_TRUE(start(automation("qm.machine.invoice.v1")));
        for (const Step& step : c.steps) {
            step.act(*this);
            ASSERT_FALSE(host->states.isEmpty());
            EXPECT_EQ(host->states.constLast().value, str(step.state));
        }
        EXPECT_EQ(journalEvents(), c.journal);
        const WorkflowMachine& invoice = WorkflowMachineCatalog::invoice();
        // The host records one state per entry, the state after it. For i = 2 the first three
        // entries are replayed and must give states[2]; a difference would mean that a run resumed
        // from its journal lands elsewhere than the live run did.
        for (qsizetype i = 0; i < host->entries.size(); ++i)
            EXPECT_EQ(WorkflowRunState::replay(host->entries.first(i + 1), invoice), host->states[i]) << i;
        // Only the first case is still live here; the second has reached "done", so the runner no
        // longer holds it.
        if (const auto live = runner->run(str("RUN-1"))) {
            EXPECT_EQ(live->journal, host->entries);
        }
    }
    // People are asked with the state's own prompt; only approval edges make an approval.
    EXPECT_TRUE(host->log.contains(str("human needs_human person Invoice processing needs a look.")));
    // The host is the second case's by now, so its log covers that run alone, while the
    // dispatcher's log spans both.
    EXPECT_TRUE(host->log.contains(str("human approval approval Send the invoice report?")));
    // The loop back into "extract" counts its entries.
    EXPECT_TRUE(dispatcher->log.contains(
        u"dispatch extract #2 container Extract the invoice fields from  and write them to invoice.json."));
    EXPECT_EQ(host->log.constLast(), str("finished done -"));
}

TEST_F(RunnerTest, DispatchIsTriedThreeTimes)
{
    machines[str("m")] = machine("work", {{str("work"), job(edges({{E::stepDone, "end"}}))}, {str("end"), ending()}});

    // Two failures of any kind, then a worker.
    dispatcher->failures = {[] { throw automationkit::AutomationEngineError::invalid(str("no spawner")); },
                            [] { throw std::runtime_error("socket closed"); }};
    // The task is kept, not awaited: it cannot complete until the clock has passed both retry
    // pauses.
    auto started = runner->start(automation(), AutomationEvent{}, str("RUN-1"));
    spin();
    EXPECT_EQ(clock->sleeps, QList<double>{0.5});
    advance(0.5);
    EXPECT_EQ(clock->sleeps, (QList<double>{0.5, 2.0}));
    advance(2.0);
    EXPECT_TRUE(quillmar::tests::runWithin(std::move(started)));
    // Failed tries are logged too, so two failures and one success make three lines.
    EXPECT_EQ(dispatcher->log.size(), 3);
    EXPECT_EQ(runner->run(str("RUN-1"))->pendingWorker, dispatcher->workers.constLast());
    EXPECT_EQ(runner->runIDForWorker(dispatcher->workers.constLast()), str("RUN-1"));
    // Failures that a later try makes good leave no trace in the journal.
    EXPECT_TRUE(host->entries.isEmpty());

    // Three failures: "step.error", which this state has no edge for.
    for (int i = 0; i < 3; ++i)
        dispatcher->failures << [] { throw 7; };
    auto second = runner->start(automation(), AutomationEvent{}, str("RUN-2"));
    advance(0.5);
    advance(2.0);
    quillmar::tests::runWithin(std::move(second));
    // Only the third failure becomes an event. With no edge for it the run is cancelled, and the
    // reason names the state and the event.
    EXPECT_EQ(host->log.constLast(), str("finished cancelled state 'work' has no edge for 'step.error'"));

    // A cancelled hand-off ends the run cancelled, without error.
    dispatcher->failures << [] { throw async::AsyncError::cancelled(); };
    // No clock is advanced here: a cancelled hand-off is not retried, so start ends by itself. It
    // returns true although the run is already over.
    EXPECT_TRUE(start(automation(), "RUN-3"));
    EXPECT_EQ(host->log.constLast(), str("finished cancelled -"));
    EXPECT_EQ(runner->liveRunIDs(), QStringList{str("RUN-1")});
}

TEST_F(RunnerTest, CancellingDuringARetryWaitDispatchesNothingMore)
{
    machines[str("m")] = machine("work", {{str("work"), job(edges({{E::stepDone, "end"}}))}, {str("end"), ending()}});
    dispatcher->failures = {[] { throw std::runtime_error("down"); }, [] { throw std::runtime_error("down"); }};
    auto started = runner->start(automation(), AutomationEvent{}, str("RUN-1"));
    advance(0.5);
    // The first pause ended at 0.5 seconds, the second try failed, and a pause of 2.0 began. One
    // second into it the run is cancelled, with a second still to go.
    advance(1.0);
    await(runner->cancelRun(str("RUN-1"), automation()));
    quillmar::tests::runWithin(std::move(started));
    // Goes well past the rest of the pause, so a third try would show up in the dispatcher's log.
    advance(5.0);
    EXPECT_EQ(dispatcher->log.size(), 2);
    EXPECT_EQ(host->log, (QStringList{str("entered work"), str("journaled run.cancelled -> work (final)"),
                                      str("finished cancelled -")}));
}

TEST_F(RunnerTest, NoRuntimeIsAnEventOfItsOwn)
{
    dispatcher->availability = {};
    EXPECT_TRUE(start());
    EXPECT_TRUE(dispatcher->log.isEmpty());
    // The event is journaled with the state unchanged before the missing edge ends the run, so the
    // journal holds the cause. The dispatcher is never asked, yet start returns true.
    EXPECT_EQ(host->log, (QStringList{str("entered work"), str("journaled runtime.unavailable -> work"),
                                      str("finished cancelled state 'work' has no edge for 'runtime.unavailable'")}));
}

TEST_F(RunnerTest, TimerAndWorkerEndMoveTheStateOnce)
{
    machines[str("m")] = timedMachine();
    // The timer first: the worker's later end belongs to a state the run has left.
    EXPECT_TRUE(start());
    advance(60);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("late"));
    // The old worker is still the run's pending one after the timer moved the state. Its end
    // clears that entry but adds nothing to the journal and moves nothing.
    endWorker(true);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("late"));
    EXPECT_EQ(journalEvents(), QList<E>{E::timerFired});
    EXPECT_FALSE(runner->run(str("RUN-1"))->pendingWorker);

    // The worker first: its timer is gone with the state.
    host = std::make_shared<RecordingHost>();
    runner = makeRunner();
    EXPECT_TRUE(start());
    advance(30);
    endWorker(true);
    // That makes 90 seconds since the start, past the 60-second timer of "work"; a timer left
    // running would have fired by now.
    advance(60);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("next"));
    EXPECT_EQ(journalEvents(), QList<E>{E::stepDone});
}

TEST_F(RunnerTest, AWorkerStartedForAStateTheRunHasLeftIsNotAwaited)
{
    machines[str("m")] = timedMachine();
    dispatcher->holdOn = clock.get();
    // The dispatcher returns its worker only after 90 seconds, while the state's timer fires at
    // 60. So the run is already in "late" when the worker arrives, and the timer has to run while
    // the hand-off is still pending.
    dispatcher->holdSeconds = 90;
    auto started = runner->start(automation(), AutomationEvent{}, str("RUN-1"));
    advance(60);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("late"));
    advance(30);
    EXPECT_TRUE(quillmar::tests::runWithin(std::move(started)));
    ASSERT_EQ(dispatcher->workers.size(), 1);
    // The worker was really started, but tying it to the run would let its end count as the end of
    // a step in "late".
    EXPECT_FALSE(runner->run(str("RUN-1"))->pendingWorker);
    EXPECT_FALSE(runner->runIDForWorker(dispatcher->workers.constFirst()));
    EXPECT_EQ(journalEvents(), QList<E>{E::timerFired});

    // Nor is one whose run ended meanwhile.
    auto second = runner->start(automation(), AutomationEvent{}, str("RUN-2"));
    // The run is cancelled while its hand-off is held, so the worker that arrives 90 seconds later
    // has no run to belong to.
    await(runner->cancelRun(str("RUN-2"), automation()));
    advance(90);
    EXPECT_TRUE(quillmar::tests::runWithin(std::move(second)));
    EXPECT_FALSE(runner->runIDForWorker(dispatcher->workers.constLast()));
    EXPECT_EQ(runner->liveRunIDs(), QStringList{str("RUN-1")});
}

TEST_F(RunnerTest, UnhandledEventsStayInTheJournalAndRestartTheTimer)
{
    machines[str("m")] = timedMachine();
    EXPECT_TRUE(start());
    advance(30);
    await(runner->deliver(E::humanResolved, str("RUN-1"), automation()));
    // "work" has no edge for this event, but here the run goes on, whereas a missing edge for
    // "step.error" or "runtime.unavailable" cancels it.
    EXPECT_EQ(runner->run(str("RUN-1"))->state.unhandled, QList<E>{E::humanResolved});
    // The event at 30 seconds restarted the 60-second timer, so it is due at 90. This stops at 89,
    // still in "work", and the next second fires it; without the restart it would have fired at
    // 60.
    advance(59);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("work"));
    advance(1);
    EXPECT_EQ(runner->currentState(str("RUN-1")), str("late"));
    EXPECT_EQ(journalEvents(), (QList<E>{E::humanResolved, E::timerFired}));
    // An approval call with a non-approval event is not delivered at all.
    await(runner->resolveApproval(str("RUN-1"), E::humanResolved, automation()));
    EXPECT_EQ(host->entries.size(), 2);
}

TEST_F(RunnerTest, ResumeRebuildsTheRunFromItsJournal)
{
    const Automation invoice = automation("qm.machine.invoice.v1");
    const Date startedAt = clock->now();
    ASSERT_TRUE(start(invoice));
    endWorker(false, 0, "RUN-1", invoice);
    // Copies, because the loop below replaces both the runner and the host they come from.
    const WorkflowMachineRun before = *runner->run(str("RUN-1"));
    const QList<WorkflowJournalEntry> journal = host->entries;

    struct Case {
        const char* name;
        // Whether a hand-off was under way when the runner stopped. The journal holds one failure,
        // so the replay stands in the second try of "extract": false dispatches that try again,
        // true counts it as failed and moves on without a dispatch.
        bool dispatchPending;
        QStringList dispatches;
        QList<E> events;
    };
    const QList<Case> cases{
        {"dispatched again", false, {str("dispatch extract #2")}, {}},
        // Its second failure calls a person in.
        {"the lost dispatch fails the step", true, {}, {E::stepError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A restart: a new runner with nothing live, an hour later.
        host = std::make_shared<RecordingHost>();
        dispatcher->log.clear();
        runner = makeRunner();
        advance(3600);
        await(runner->resume(invoice, AutomationEvent{}, str("RUN-1"), journal, startedAt, c.dispatchPending));
        const WorkflowMachineRun after = *runner->run(str("RUN-1"));
        // With a pending dispatch the run has already taken another step, so its state must differ
        // from the earlier one.
        if (!c.dispatchPending) {
            EXPECT_EQ(after.state, before.state);
        }
        EXPECT_EQ(after.startedAt, startedAt);
        // Only new events reach the host; the replayed entries are not journaled a second time.
        EXPECT_EQ(journalEvents(), c.events);
        QStringList dispatches;
        // Keeps the first three words, as in "dispatch extract #2", and drops the container and
        // prompt.
        for (const QString& line : dispatcher->log)
            dispatches << line.section(u' ', 0, 1) + u' ' + line.section(u' ', 2, 2);
        EXPECT_EQ(dispatches, c.dispatches);
        if (c.dispatchPending) {
            // Elapsed time counts from the startedAt passed in, not from the resume. The clock is
            // shared by the cases and has moved on an hour in each, so the value here is above
            // 3600.
            EXPECT_GE(host->entries.constFirst().facts.elapsedSeconds, 3600);
        }
    }

    // A journal that ends the run: finished, nothing dispatched.
    host = std::make_shared<RecordingHost>();
    dispatcher->log.clear();
    runner = makeRunner();
    QList<WorkflowJournalEntry> ended = journal;
    ended << WorkflowJournalEntry{E::runCancelled, clock->now(), {}};
    await(runner->resume(invoice, AutomationEvent{}, str("RUN-1"), ended, startedAt, false));
    EXPECT_EQ(host->log, QStringList{str("finished cancelled -")});
    EXPECT_TRUE(dispatcher->log.isEmpty());
}

// The step rule never moves a run into a state its machine lacks: replayed on a definition
// without the state it had reached, the run stands where the replay stops.
TEST_F(RunnerTest, ResumeOnAChangedDefinitionStandsWhereTheReplayStops)
{
    const QList<WorkflowJournalEntry> journal{WorkflowJournalEntry{E::timerFired, clock->now(), {}}};
    WorkflowMachine changed = timedMachine();
    // Only the state is removed; the timer of "work" still points to it. The replayed timer event
    // therefore has no place to go and is kept as unhandled.
    changed.states.remove(str("late"));
    machines[str("m")] = changed;
    await(runner->resume(automation(), AutomationEvent{}, str("RUN-1"), journal, clock->now(), false));
    EXPECT_EQ(runner->run(str("RUN-1"))->state.unhandled, QList<E>{E::timerFired});
    EXPECT_EQ(host->log, QStringList{str("entered work")});
    // The run is back in "work", so its job is handed out again.
    EXPECT_EQ(dispatcher->log.size(), 1);

    // Without its initial state the replay ends the run, cancelled.
    host->log.clear();
    changed.initial = str("gone");
    machines[str("m")] = changed;
    await(runner->resume(automation(), AutomationEvent{}, str("RUN-2"), {}, clock->now(), false));
    EXPECT_EQ(host->log, QStringList{str("finished cancelled -")});
    // Still the one dispatch of RUN-1; the second resume handed out nothing.
    EXPECT_EQ(dispatcher->log.size(), 1);
}

TEST_F(RunnerTest, LiveRunsAreListedInAscendingOrder)
{
    // Started out of order, so a list in order of starting would not pass.
    for (const char* id : {"RUN-C", "RUN-A", "RUN-B"})
        EXPECT_TRUE(start(automation(), id));
    EXPECT_EQ(runner->liveRunIDs(), (QStringList{str("RUN-A"), str("RUN-B"), str("RUN-C")}));
    runner->stopAll();
    EXPECT_TRUE(runner->liveRunIDs().isEmpty());
}

} // namespace
