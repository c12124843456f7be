// The engine's hand-off retries, result handlers and gates, and machine runs through the real
// workflow runner, over one store file across restarts.

#include "QuillmarCore/Automation/AutomationEngine.h"

#include "AutomationEngineFixture.h"

#include "QuillmarCore/Database/Database.h"

#include <gtest/gtest.h>

namespace quillmar::automation::enginetesting {
namespace {

using Kind = RunVerdict::Kind;
using E = WorkflowEvent;
using Signal = workflow::WorkflowMachineSignal;

// A state that hands its work to the agent executor and leaves on stepDone alone. A test drives it
// on by reporting the worker through workerFinished, which the run sees as step.done.
WorkflowMachine::State jobState(const char* onDone)
{
    return WorkflowMachine::State{WorkflowMachine::Invoke{JobExecutor::agent(), std::nullopt, std::nullopt},
                                  {{rawValue(E::stepDone), {WorkflowMachine::Transition{str(onDone), std::nullopt}}}},
                                  {},
                                  false,
                                  std::nullopt};
}

// Nothing is invoked here, so a run that enters this state stays in it until the given event
// arrives from outside. That makes it the means of parking a run in the tests below.
WorkflowMachine::State humanState(E event, const char* target)
{
    return WorkflowMachine::State{std::nullopt,
                                  {{rawValue(event), {WorkflowMachine::Transition{str(target), std::nullopt}}}},
                                  {},
                                  false,
                                  std::nullopt};
}

// The end of each machine here: no work, no way out, and the flag set to true marks it final. The
// states above pass false in the same place.
WorkflowMachine::State finalState()
{
    return WorkflowMachine::State{std::nullopt, {}, {}, true, std::nullopt};
}

// work (a job) → end.
WorkflowMachine jobMachine()
{
    // The id must equal the key under which SetUp files the machine, and the third argument must
    // name one of the states, since that is where a run begins.
    return WorkflowMachine(str("job"), str("One job"), str("work"),
                           {{str("work"), jobState("end")}, {str("end"), finalState()}});
}

// review (an approval) → end, whatever the answer.
WorkflowMachine approvalMachine()
{
    // A copy of the state is widened here, so approved, declined and expired each lead to the same
    // end. A declined run therefore still finishes as done, which the approval test relies on.
    WorkflowMachine::State review = humanState(E::approvalApproved, "end");
    review.on.insert(rawValue(E::approvalDeclined), {WorkflowMachine::Transition{str("end"), std::nullopt}});
    review.on.insert(rawValue(E::approvalExpired), {WorkflowMachine::Transition{str("end"), std::nullopt}});
    return WorkflowMachine(str("approval"), str("Approve"), str("review"),
                           {{str("review"), review}, {str("end"), finalState()}});
}

// wait (for a person) → end.
WorkflowMachine humanMachine()
{
    // Nothing answers this state by itself, so a run of it stays suspended until a test calls
    // resolveHuman. The restart and stop tests need exactly such a run.
    return WorkflowMachine(str("human"), str("Ask a person"), str("wait"),
                           {{str("wait"), humanState(E::humanResolved, "end")}, {str("end"), finalState()}});
}

// Adds a catalog of three machines to the engine fixture, and two readers that turn records and
// observer signals into values a test can compare.
class RunTest : public EngineTest {
public:
    void SetUp() override
    {
        // The catalog is set before the base SetUp runs. Tests that reset it and restart get the
        // error that no runner is installed, so it has to be in place by the time the engine is
        // opened.
        machines = QMap<QString, WorkflowMachine>{
            {str("job"), jobMachine()}, {str("human"), humanMachine()}, {str("approval"), approvalMachine()}};
        EngineTest::SetUp();
    }

    // The machine is named by id and not checked here, so a test can also name one that the
    // catalog lacks, such as nowhere.
    static Automation machineAutomation(const char* id, const char* machineID)
    {
        Automation a = automation(id);
        a.action.machineID = str(machineID);
        return a;
    }

    // Keeps the order of runs(), so constLast() is the latest run of this automation even when
    // runs of others were reported after it.
    [[nodiscard]] QList<ExecutionRecord> of(const QString& automationID) const
    {
        QList<ExecutionRecord> out;
        for (const ExecutionRecord& record : runs())
            if (record.automationID == automationID)
                out << record;
        return out;
    }

    // Flattens the signals to one line each, in the order they were observed, so that a single
    // comparison checks content and order together. A signal of another kind adds no line.
    [[nodiscard]] QStringList signalLines() const
    {
        QStringList lines;
        for (const Signal& signal : observer->signals_) {
            if (const auto* entered = std::get_if<Signal::Entered>(&signal.value))
                lines << u"entered " + entered->stateID;
            else if (const auto* human = std::get_if<Signal::NeedsHuman>(&signal.value))
                lines << u"human " + human->stateID;
            else if (const auto* finished = std::get_if<Signal::Finished>(&signal.value))
                lines << u"finished " + finished->error.value_or(rawValue(finished->outcome));
            else if (const auto* abandoned = std::get_if<Signal::Abandoned>(&signal.value))
                lines << u"abandoned " + abandoned->reason;
        }
        return lines;
    }
};

// ---------------------------------------------------------------------------------------------
// Hand-off retries

TEST_F(RunTest, TheHandOffIsTriedThreeTimesWithJitteredWaits)
{
    struct Case {
        const char* name;
        int failures;
        bool stopDuringWait;
        std::optional<Kind> verdict; // none: in flight
        QList<double> sleeps;
    };
    // Three attempts have at most two waits between them. With the jitter held at 0.5 the first
    // wait is 0.25 and the second 0.5, so two failures and three failures give the same list of
    // sleeps: the third failure ends the run instead of waiting again.
    const QList<Case> cases = {
        {"succeeds first", 0, false, std::nullopt, {}},
        {"fails twice", 2, false, std::nullopt, {0.25, 0.5}},
        {"fails three times", 3, false, Kind::failed, {0.25, 0.5}},
        {"stopped during a wait", 1, true, Kind::cancelled, {0.25}},
    };
    // A fixed jitter makes the waits exact numbers that can be compared.
    jitter->value = 0.5;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an automation with its own id. The first two cases leave their run in
        // flight, and under a shared id that run would hold the slot the next case needs.
        const Automation a = saved(automation(QByteArray::number(++index).constData()));
        dispatcher->log.clear();
        dispatcher->workers.clear();
        clock->sleeps.clear();
        // Reports still on their way belong to what came before.
        spin();
        updates.clear();
        // One scripted failure for each attempt that should fail. Once the script is used up, the
        // next hand-off succeeds. The third failure carries its own text, so the check on the
        // record's error shows that the last failure is kept and not the first.
        for (int i = 0; i < c.failures; ++i)
            dispatcher->script.push_back({false, ScriptedDispatcher::invalid(i == 2 ? "third" : "earlier")});
        // The task is held, not awaited, because it suspends in the wait between two attempts and
        // the test itself has to end that wait.
        QCoro::Task<> submitted = engine->submit(a, event("one"));
        spin();
        // The first attempt has failed by now and its wait is pending. Stopping here must end the
        // run as cancelled, with no second attempt.
        if (c.stopDuringWait)
            engine->stop();
        // No case waits more than twice, so three releases are enough to let every submit come to
        // its end.
        for (int i = 0; i < 3; ++i)
            release();
        await(std::move(submitted));
        spin();
        EXPECT_EQ(clock->sleeps, c.sleeps);
        const ExecutionRecord record = of(a.id).constLast();
        EXPECT_EQ(kind(record), c.verdict);
        // The step dispatch-failed belongs to a failed run alone. An attempt that was retried, or
        // a run that was cancelled, must not leave it in the record.
        EXPECT_FALSE(stepNames(record).join(u' ').contains(u"dispatch-failed") && c.verdict != Kind::failed);
        if (c.verdict == Kind::failed) {
            EXPECT_EQ(dispatcher->log.size(), 3);
            EXPECT_EQ(record.error, str("invalid(\"third\")"));
            EXPECT_EQ(find(a.id)->lastError, record.error);
        } else if (c.verdict == Kind::cancelled) {
            EXPECT_EQ(dispatcher->log.size(), 1);
            // This automation has run nothing else, so both fields are still unset: a cancelled
            // hand-off counts neither as a run nor as an error.
            EXPECT_FALSE(find(a.id)->lastRunAt);
            EXPECT_FALSE(find(a.id)->lastError);
            // This case stopped the engine, so it is started again before the loop goes on.
            await(engine->start());
        } else {
            // The record must name the worker of the attempt that succeeded, which is the latest
            // one the dispatcher gave out.
            EXPECT_EQ(record.workerID, dispatcher->workers.constLast());
        }
        // No worker reports back in this test, so a run without a verdict still holds its slot,
        // while a failed or cancelled one has given it back.
        EXPECT_EQ(engine->runningCount(a.id), c.verdict ? 0 : 1);
        dispatcher->script.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Result handlers and gates

TEST_F(RunTest, HandlersRunInOrderAndADeclinedGateFailsClosed)
{
    struct Case {
        const char* name;
        std::optional<bool> approval; // none: the conformer throws
        QStringList steps;
        QStringList calls;
        Kind verdict;
    };
    const QStringList approvedSteps = {str("handler:notify"), str("handler:gate approved"), str("handler:knowledge")};
    // The gate splits the list. The notify before it has already run, and what follows is replaced
    // by a single skipped step.
    const QStringList declinedSteps = {str("handler:notify"), str("handler:gate declined (fail closed)"),
                                       str("handler:skipped (gate declined)")};
    // A conformer that throws must give the same steps, calls and verdict as one that answers no.
    // Knowledge is missing from the calls in both cases, so nothing behind the gate has run.
    const QList<Case> cases = {
        {"approved", true, approvedSteps, {str("notify Paid after 4"), str("approval"), str("knowledge paid")},
         Kind::succeeded},
        {"declined", false, declinedSteps, {str("notify Paid after 4"), str("approval")}, Kind::gateDeclined},
        {"conformer throws", std::nullopt, declinedSteps, {str("notify Paid after 4"), str("approval")},
         Kind::gateDeclined},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Automation a = automation(QByteArray::number(++index).constData());
        // The order matters: one handler in front of the gate, which runs whatever the answer, and
        // one behind it, which needs the approval.
        a.resultHandlers = {ResultHandler::notify(str("Paid"), std::nullopt), ResultHandler::requireApproval(std::nullopt),
                            ResultHandler::writeKnowledge()};
        saved(a);
        // An earlier failure, which the run's end clears whatever the gate said.
        dispatcher->script.push_back({false, ScriptedDispatcher::invalid("x")});
        // With no jitter the submit below can be awaited directly. The retry test above, which
        // uses 0.5, has to release its waits.
        jitter->value = 0;
        dispatcher->script.push_back({false, ScriptedDispatcher::invalid("x")});
        dispatcher->script.push_back({false, ScriptedDispatcher::invalid("x")});
        await(engine->submit(a, event("one")));
        // Checks the starting point: without an error set here, the check further down that it is
        // cleared would prove nothing.
        ASSERT_TRUE(find(a.id)->lastError);
        handling->log.clear();
        handling->approvals = {c.approval};
        // Reports still on their way belong to what came before.
        spin();
        updates.clear();
        await(engine->submit(a, event("two")));
        await(engine->workerFinished(dispatcher->workers.constLast(), {true, str("paid"), {}, {}, {}, false}));
        spin();
        const ExecutionRecord record = of(a.id).constLast();
        // The first four steps are trigger, admitted, dispatch and finished, so what remains from
        // index 4 on are the handlers' steps.
        EXPECT_EQ(stepNames(record).mid(4), c.steps);
        EXPECT_EQ(handling->log, c.calls);
        EXPECT_EQ(kind(record), c.verdict);
        // The job itself succeeded, so a declined gate shows in the verdict of the run but leaves
        // the automation without an error and waiting for its next event.
        EXPECT_FALSE(find(a.id)->lastError);
        EXPECT_EQ(find(a.id)->status, AutomationStatus::waiting);
    }
}

TEST_F(RunTest, HandlersThatDoNotApplySayWhy)
{
    Automation a = automation("a");
    // The condition reads the worker's output and asks for the status error. None of the outputs
    // below meets it, so the notify and the gate that carry it do not apply.
    const Condition failing = Condition::field(str("output.status"), Condition::Op::eq, JSONValue(u"error"));
    // Two handlers with the failing condition come first, then two without one. A gate that is not
    // triggered must not block those behind it, so the knowledge handler still runs each time.
    a.resultHandlers = {ResultHandler::notify(std::nullopt, failing), ResultHandler::requireApproval(failing),
                        ResultHandler::notify(std::nullopt, std::nullopt), ResultHandler::writeKnowledge()};
    saved(a);
    JSONValue::Object object;
    object.insert(str("status"), JSONValue(u"ok"));
    // An output that is no object holds no path: its conditions are false.
    const QList<std::optional<JSONValue>> outputs = {JSONValue(std::move(object)),
                                                     JSONValue(JSONValue::Array{JSONValue(u"error")}), std::nullopt};
    for (const std::optional<JSONValue>& output : outputs) {
        handling->log.clear();
        // One automation serves all three rounds. Each round finishes its worker, so the slot is
        // free again when the next event comes in.
        await(engine->ingest(event("one")));
        // The final true marks a tick with nothing to report. It silences the notify that has no
        // condition, while the knowledge handler is still called.
        await(engine->workerFinished(dispatcher->workers.constLast(), {true, str("nothing new"), {}, output, {}, true}));
        spin();
        // Each handler leaves a step even when it does nothing, and the two notifies give
        // different reasons: the first was stopped by its condition, the second by the silent
        // tick.
        EXPECT_EQ(stepNames(runs().constLast()).mid(4),
                  (QStringList{QString::fromUtf8("handler:notify=skipped — nothing worth reporting"),
                               str("handler:gate not triggered"),
                               QString::fromUtf8("handler:notify=silent tick — the job ran and had nothing to report"),
                               str("handler:knowledge")}));
        EXPECT_EQ(handling->log, QStringList{str("knowledge nothing new")});
        EXPECT_EQ(kind(runs().constLast()), Kind::succeeded);
    }
    handling->log.clear();

    // Without result handling: one step saying so, and the run succeeds.
    engine->setResultHandling(nullptr);
    await(engine->ingest(event("two")));
    await(engine->workerFinished(dispatcher->workers.constLast(), {true, str("x"), {}, {}, {}, false}));
    spin();
    // The four handlers give one step between them here, not one each.
    EXPECT_EQ(stepNames(runs().constLast()).mid(4), QStringList{str("handler:skipped (no handler installed)")});
    EXPECT_TRUE(handling->log.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Machine runs

TEST_F(RunTest, AMachineRunGoesThroughTheRunnerAndFinishesTheRecord)
{
    saved(machineAutomation("a", "job"));
    await(engine->runNow(str("a")));
    // A machine's job reaches the dispatcher as a step named after its state, not as a plain
    // dispatch. The run stays counted as running until that worker reports.
    EXPECT_EQ(dispatcher->log, QStringList{str("step work #1")});
    EXPECT_EQ(engine->runningCount(str("a")), 1);
    await(engine->workerFinished(dispatcher->workers[0], {true, str("ignored"), 0.25, {}, {}, false}));
    spin();
    const ExecutionRecord record = runs().constLast();
    // A machine run has no dispatch or finished step of its own. The worker's text "ignored"
    // appears nowhere, but its cost of 0.25 is carried into the record.
    EXPECT_EQ(stepNames(record), (QStringList{str("trigger"), str("admitted"), str("machine=job"),
                                              str("state:work=attempt 1"), str("event:step.done=end"),
                                              str("machine:finished=done")}));
    EXPECT_EQ(kind(record), Kind::succeeded);
    EXPECT_EQ(record.costUSD, 0.25);
    EXPECT_EQ(signalLines(), (QStringList{str("entered work"), str("finished done")}));
    EXPECT_EQ(engine->runningCount(str("a")), 0);
    // Writes may still be on their way, so the store is left to settle before it is read. The
    // machine row must then be gone, since a row that stayed would be taken up as a suspended run
    // at the next start.
    await(store->settled());
    EXPECT_TRUE(await(store->loadMachineRuns()).isEmpty());
    EXPECT_EQ(kind(*await(store->loadRun(record.id))), Kind::succeeded);
}

// The approval of a machine state is asked of the application and answered to the runner.
TEST_F(RunTest, AMachineApprovalGoesToTheApplicationAndBackToTheRun)
{
    saved(machineAutomation("a", "approval"));
    handling->machineAnswer = E::approvalDeclined;
    await(engine->runNow(str("a")));
    // The question and its answer travel without the test holding a task for them, so it waits for
    // the slot to come free.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return engine->runningCount(str("a")) == 0; }, 60000));
    spin();
    EXPECT_EQ(handling->log, QStringList{str("machine approval review")});
    const ExecutionRecord record = runs().constLast();
    // Dropped are trigger, admitted and the machine step. The declined answer is recorded as an
    // event and leads to the end state, so the run closes as done.
    EXPECT_EQ(stepNames(record).mid(3), (QStringList{str("state:review=attempt 1"), str("gate:review"),
                                                      str("event:approval.declined=end"),
                                                      str("machine:finished=done")}));
    EXPECT_EQ(signalLines(), (QStringList{str("entered review"), str("human review"), str("finished done")}));
}

TEST_F(RunTest, AMachineRunThatCannotStartEndsAtOnceAndFreesItsSlot)
{
    saved(machineAutomation("unknown", "nowhere"));
    await(engine->runNow(str("unknown")));
    // The second launch is the real check: if the first run still held the slot, this one would be
    // queued and there would be one record, not two.
    await(engine->runNow(str("unknown")));
    spin();
    const QList<ExecutionRecord> all = of(str("unknown"));
    ASSERT_EQ(all.size(), 2);
    for (const ExecutionRecord& record : all) {
        EXPECT_EQ(kind(record), Kind::failed);
        EXPECT_EQ(record.error, str("machine 'nowhere' is not in the catalog"));
    }
    EXPECT_EQ(engine->runningCount(str("unknown")), 0);

    // Without a catalog the restarted engine has no runner, which is a different error from a
    // runner that does not know the machine.
    machines.reset();
    restart();
    saved(machineAutomation("b", "job"));
    await(engine->runNow(str("b")));
    spin();
    EXPECT_EQ(of(str("b")).constLast().error,
              str("automation names workflow machine 'job' but no runner is installed"));
}

TEST_F(RunTest, ASuspendedRunResumesAfterARestartAndFinishes)
{
    saved(machineAutomation("a", "human"));
    await(engine->runNow(str("a")));
    spin();
    // The id is taken before the restart, so the checks below can tell that the same run goes on
    // and no new one was started.
    const QString runID = runs().constLast().id;
    EXPECT_EQ(stepNames(runs().constLast()).constLast(), str("human:wait"));

    restart();
    spin();
    // The slot and the running status are rebuilt from the suspended run. Otherwise a new event
    // could start beside it.
    EXPECT_EQ(engine->runningCount(str("a")), 1);
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::running);
    ASSERT_TRUE(runner->run(runID));
    // The answer goes straight to the runner. The engine learns of it as the run moves on, and
    // then closes the record and frees the slot.
    await(runner->resolveHuman(runID, true, *find(str("a"))));
    spin();
    const ExecutionRecord record = runs().constLast();
    EXPECT_EQ(record.id, runID);
    // The five steps dropped are from before the restart: trigger, admitted, the machine, the
    // state and the human step. No event had arrived by then, so 0 are replayed, and the state is
    // entered again still as attempt 1.
    EXPECT_EQ(stepNames(record).mid(5), (QStringList{str("machine:rehydrated=0 event(s) replayed"),
                                                      str("state:wait=attempt 1"), str("human:wait"),
                                                      str("event:human.resolved=end"),
                                                      str("machine:finished=done")}));
    EXPECT_EQ(kind(record), Kind::succeeded);
    EXPECT_EQ(engine->runningCount(str("a")), 0);
}

TEST_F(RunTest, AStartAfterAStopLeavesTheLiveMachineRunsAlone)
{
    saved(machineAutomation("a", "human"));
    await(engine->runNow(str("a")));
    spin();
    const ExecutionRecord before = runs().constLast();
    engine->stop();
    // The engine object and its runner live on here, unlike after restart(), so this start meets a
    // run that is already live.
    await(engine->start());
    spin();
    EXPECT_EQ(engine->runningCount(str("a")), 1);
    // Taking the run up a second time would add steps such as machine:rehydrated, so an equal
    // record shows that it was left alone.
    EXPECT_EQ(runs().constLast(), before);
    EXPECT_TRUE(runner->run(before.id));
}

TEST_F(RunTest, SuspendedRunsThatCannotGoOnAreAbandonedWithTheirReason)
{
    saved(machineAutomation("a", "job"));
    saved(machineAutomation("b", "job"));
    const QString hash = jobMachine().contentHash();
    // Oldest first: each row is taken in start order.
    const QList<MachineRunRecord> rows = {
        {str("R1"), str("ghost"), str("job"), hash, event("1"), {}, manual.now().addingSeconds(1), false},
        {str("R2"), str("a"), str("gone"), hash, event("2"), {}, manual.now().addingSeconds(2), false},
        {str("R3"), str("a"), str("job"), str("stale"), event("3"), {}, manual.now().addingSeconds(3), false},
        {str("R4"), str("b"), str("job"), hash, event("4"), {}, manual.now().addingSeconds(4), true},
    };
    for (const MachineRunRecord& row : rows)
        await(store->saveMachineRun(row));
    // R3 uses one lookup, R4 its check: the machine is gone when the runner rebuilds R4.
    lookupsLeft = 2;
    observer->signals_.clear();
    // Reports still on their way belong to what came before.
    spin();
    updates.clear();
    restart();
    spin();
    const QStringList reasons = {
        str("automation was deleted while its machine run was suspended"),
        str("machine 'gone' is no longer in the catalog"),
        str("machine 'job' changed while the run was suspended; a run is not re-shaped by a catalog update"),
        str("machine 'job' could not be resumed"),
    };
    QStringList expected;
    for (const QString& reason : reasons)
        expected << u"abandoned " + reason;
    // Compares the order too: the signals must come in the rows' start order.
    EXPECT_EQ(signalLines(), expected);
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id.toStdString());
        // The test saved machine rows and no run records, so a record found under these ids was
        // written when the run was abandoned.
        const ExecutionRecord record = *await(store->loadRun(rows[i].id));
        EXPECT_EQ(kind(record), Kind::failed);
        EXPECT_EQ(record.error, reasons[i]);
        EXPECT_EQ(stepNames(record).constLast(), u"machine:unresumable=" + reasons[i]);
    }
    // There is no automation left to take a name from, so its id stands in as the name.
    EXPECT_EQ(await(store->loadRun(str("R1")))->automationName, str("ghost"));
    EXPECT_EQ(find(str("b"))->lastError, reasons[3]);
    EXPECT_EQ(engine->runningCount(str("b")), 0);
    // Abandoned rows are deleted, so a later start does not report them a second time.
    EXPECT_TRUE(await(store->loadMachineRuns()).isEmpty());

    // Without a runner every suspended run is abandoned for that.
    const MachineRunRecord left{str("R5"), str("a"), str("job"), hash, event("5"), {}, manual.now(), false};
    await(store->saveMachineRun(left));
    machines.reset();
    observer->signals_.clear();
    restart();
    spin();
    EXPECT_EQ(signalLines(), QStringList{str("abandoned machine run cannot resume: no runner is installed")});
}

// A machine run whose row does not decode (here a journal entry that is no object) is skipped by
// the store and its row stays; its open run record is closed at launch like any run left open.
TEST_F(RunTest, AnUnreadableMachineRunIsClosedAsInterrupted)
{
    saved(machineAutomation("a", "job"));
    // This record has no verdict and shares the id R9 with the machine row written below. If that
    // row could be read, the record would be left to the resumption.
    ExecutionRecord left = ExecutionRecord::make(str("R9"), str("a"), str("a"), str("E9"), manual.now(), std::nullopt,
                                                 std::nullopt, str("container"), std::nullopt, std::nullopt, {},
                                                 std::nullopt, 1, std::nullopt);
    await(store->saveRun(left));
    engine.reset();
    runner.reset();
    spin();
    // The engine, the runner and the store let go of the file first, because the row is then
    // written through a separate connection.
    store->close();
    {
        // The block ends the life of this connection before open() brings the store back on the
        // same file.
        const database::Database database = database::Database::open(path);
        database.write([](database::WriteTransaction& tx) {
            tx.execute(u"INSERT INTO machine_runs (id, automationID, json, startedAt) VALUES "
                       u"('R9', 'a', CAST('{\"id\":\"R9\",\"journal\":[1]}' AS BLOB), '2026-01-01 00:00:00.000')");
        });
    }
    observer->signals_.clear();
    // Reports still on their way belong to what came before.
    spin();
    updates.clear();
    open();
    spin();
    await(store->settled());
    const ExecutionRecord closed = *await(store->loadRun(str("R9")));
    // The verdict is exhausted, as for an interrupted run, and not failed, as for an abandoned
    // one. No signal is expected either, as the row never reached the resumption.
    EXPECT_EQ(kind(closed), Kind::exhausted);
    EXPECT_EQ(stepNames(closed).constLast(), u"interrupted=" + AutomationEngine::kInterruptedNote.toString());
    EXPECT_TRUE(observer->signals_.isEmpty());
    EXPECT_EQ(engine->runningCount(str("a")), 0);
}

TEST_F(RunTest, AReplayRunsTheSameMachineToTheSameState)
{
    saved(machineAutomation("a", "job"));
    await(engine->runNow(str("a")));
    await(engine->workerFinished(dispatcher->workers[0], {true, QString(), {}, {}, {}, false}));
    spin();
    const QString first = runs().constLast().id;
    // A switched-off automation is replayed all the same.
    await(engine->setEnabled(str("a"), false));
    EXPECT_TRUE(await(engine->replay(first)));
    await(engine->workerFinished(dispatcher->workers[1], {true, QString(), {}, {}, {}, false}));
    spin();
    const ExecutionRecord second = runs().constLast();
    // A replay points back at the run it repeats but counts as a first attempt, unlike the
    // automatic retry of a transient failure, which is attempt 2.
    EXPECT_EQ(second.retryOf, first);
    EXPECT_EQ(second.attempt, 1);
    EXPECT_EQ(kind(second), Kind::succeeded);

    // The journals come from the finished signals, so they are in the order of the runs: the
    // original first, then its replay.
    QList<QList<WorkflowJournalEntry>> journals;
    for (const Signal& signal : observer->signals_)
        if (const auto* finished = std::get_if<Signal::Finished>(&signal.value))
            journals << finished->journal;
    ASSERT_EQ(journals.size(), 2);
    // What is compared is the state each journal leads to, not the journals entry by entry. The
    // check after it makes sure that both did reach the end and are not merely equal halfway.
    EXPECT_EQ(WorkflowRunState::replay(journals[0], jobMachine()), WorkflowRunState::replay(journals[1], jobMachine()));
    EXPECT_TRUE(WorkflowRunState::replay(journals[1], jobMachine()).isFinal);

    // An unknown run id is answered with false and does not throw.
    EXPECT_FALSE(await(engine->replay(str("NO-SUCH-RUN"))));
}

} // namespace
} // namespace quillmar::automation::enginetesting
