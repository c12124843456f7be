/*
 * Drives the automation engine through the life of its automations and runs: changes to the list,
 * intake of events, admission, queues, retries, history and restarts. Events go in through ingest,
 * submit or runNow, a scripted dispatcher takes the hand-off, and the test plays the worker by
 * calling workerFinished with the id the dispatcher gave out. Results are read from the engine's
 * counts and list, from the reported run records and from the store. Reports arrive later than the
 * call that caused them, so a test spins before it reads or clears them, and some tests hold a
 * task unawaited to keep a hand-off open.
 */
#include "QuillmarCore/Automation/AutomationEngine.h"

#include "AutomationEngineFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::automation::enginetesting {
namespace {

using Kind = RunVerdict::Kind;

// Builds a JSON object from a literal list, so that an event's data or a worker's output can be
// written inline in a test.
JSONValue object(std::initializer_list<std::pair<const char*, JSONValue>> members)
{
    JSONValue::Object out;
    for (const auto& [key, value] : members)
        out.insert(str(key), value);
    return JSONValue(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Automations

TEST_F(EngineTest, ChangesKeepTheListSortedAndPublishIt)
{
    // The status, error and time of last run are filled with stale values on purpose, to show that
    // a save does not take them over.
    Automation b = automation("2", "b");
    b.status = AutomationStatus::error;
    b.lastError = str("old");
    b.lastRunAt = manual.now();
    saved(b);
    saved(automation("9", "a"));
    // Two automations share the name a, so the id has to break the tie: 1 comes before 9. The one
    // named b comes last although its id 2 is lower than 9, so the name counts first.
    Automation off = automation("1", "a");
    off.enabled = false;
    const QList<Automation> list = await(engine->save(off));
    spin();

    QStringList order;
    for (const Automation& a : list)
        order << a.id + u'/' + rawValue(a.status);
    EXPECT_EQ(order, (QStringList{str("1/disabled"), str("9/waiting"), str("2/waiting")}));
    // A save resets what the engine keeps.
    EXPECT_FALSE(find(str("2"))->lastError);
    EXPECT_FALSE(find(str("2"))->lastRunAt);
    // Stops the test here if nothing was published, since the next line reads the last element.
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.constLast(), list);
}

TEST_F(EngineTest, ChangesOfAnUnknownAutomationFailWithNotFoundAndChangeNothing)
{
    saved(automation("a"));
    const QList<Automation> before = engine->automationList();
    // The changes are kept as functions, so that each one is started inside the try block below,
    // one after the other.
    const QList<std::function<QCoro::Task<QList<Automation>>()>> changes = {
        [&] { return engine->update(automation("ghost")); },
        [&] { return engine->setEnabled(str("ghost"), false); },
        [&] { return engine->deleteAutomation(str("ghost")); },
    };
    for (const auto& change : changes) {
        try {
            await(change());
            // Reached when the change did not throw. The failure is noted and the loop goes on, so
            // one wrong change does not hide the others.
            ADD_FAILURE() << "the change did not fail";
        } catch (const automationkit::AutomationEngineError& error) {
            EXPECT_EQ(error.code(), automationkit::AutomationEngineErrorCode::notFound);
            // The error also has to translate to the sentence shown to the user.
            EXPECT_EQ(automationkit::automationChangeStatusLine(error), str("That automation no longer exists."));
        }
    }
    EXPECT_EQ(engine->automationList(), before);
}

TEST_F(EngineTest, UpdateKeepsWhatTheEngineKeptAndSwitchingOffDropsTheQueue)
{
    saved(automation("a"));
    // The leading true holds this hand-off open until release() is called, and the empty second
    // value lets it succeed then.
    dispatcher->script.push_back({true, {}});
    // Both tasks are kept: the first is suspended in its hand-off, and the second finds the slot
    // taken and goes into the queue.
    QCoro::Task<> first = engine->ingest(event("one"));
    QCoro::Task<> second = engine->ingest(event("two"));
    spin();
    EXPECT_EQ(engine->queuedCount(str("a")), 1);

    Automation edited = automation("a", "renamed");
    // The edit arrives with a status of its own. The engine must keep the one it knows, running,
    // and take over the new name.
    edited.status = AutomationStatus::error;
    await(engine->update(edited));
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::running);
    EXPECT_EQ(find(str("a"))->name, str("renamed"));

    // Switching off empties the queue, but the run in flight is not ended: its hand-off is still
    // open and is released just below.
    await(engine->setEnabled(str("a"), false));
    EXPECT_EQ(engine->queuedCount(str("a")), 0);
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::disabled);
    release();
    await(std::move(first));
    await(std::move(second));
    // Switching on starts nothing by itself.
    await(engine->setEnabled(str("a"), true));
    spin();
    // One dispatch in total: event two was dropped with the queue and does not come back when the
    // automation is switched on.
    EXPECT_EQ(dispatcher->log.size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Intake and admission

TEST_F(EngineTest, IngestTakesEnabledMatchesInIdOrderWhoseConditionsAllHold)
{
    // Saved in the order b, a, so that the dispatch order a, b can come from the ids and not from
    // the order of saving.
    Automation b = automation("b");
    b.action.promptTemplate = str("for b");
    Automation a = automation("a");
    a.action.promptTemplate = str("for a");
    Automation glob = automation("c");
    // The event comes from another source than this pattern covers, so the automation is left out
    // although the rest of its trigger is the default.
    glob.trigger.sourceGlob = str("slack://*");
    Automation conditions = automation("d");
    // For the event below the first condition holds and the second does not, as 5 is not greater
    // than 100. One failing condition is enough to leave the automation out.
    conditions.conditions = {Condition::field(str("data.kind"), Condition::Op::eq, JSONValue(u"bill")),
                             Condition::field(str("data.amount"), Condition::Op::gt, JSONValue(100.0))};
    Automation off = automation("e");
    off.enabled = false;
    Automation everything = automation("f");
    // A star as event type takes any event. Its prompt also shows that a placeholder is filled
    // from the event: {{data.kind}} becomes bill.
    everything.trigger = Trigger(str("*"), std::nullopt, std::nullopt);
    everything.action.promptTemplate = str("any {{data.kind}}");
    for (const Automation& one : {b, a, glob, conditions, off, everything})
        saved(one);

    await(engine->ingest(event("mail", object({{"kind", JSONValue(u"bill")}, {"amount", JSONValue(5.0)}}))));
    EXPECT_EQ(dispatcher->log, (QStringList{str("dispatch mail container for a"), str("dispatch mail container for b"),
                                            str("dispatch mail container any bill")}));
}

TEST_F(EngineTest, TheDedupeKeyComesFromTheEventPath)
{
    struct Case {
        const char* name;
        JSONValue first;
        JSONValue second;
        bool duplicate;
    };
    const QList<Case> cases = {
        {"string", JSONValue(u"INV-7"), JSONValue(u"INV-7"), true},
        {"number", JSONValue(7.0), JSONValue(7.0), true},
        {"boolean", JSONValue(true), JSONValue(true), true},
        {"other value", JSONValue(7.5), JSONValue(7.0), false},
        // An object gives no key: the event id, never a duplicate.
        {"object", object({}), object({}), false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Automation a = automation(QByteArray::number(++index).constData());
        // Room for both runs at once, so the running count tells a skipped event (1) from an
        // admitted one (2), and nothing waits in a queue.
        a.concurrency = Concurrency::parallel(10);
        a.rateLimit.dedupeWindowSeconds = 60;
        a.rateLimit.dedupeKeyPath = str("data.key");
        saved(a);
        // Reports still on their way belong to what came before.
        spin();
        updates.clear();
        // The event is submitted to this one automation. Through ingest it would also reach the
        // automations of the earlier cases, which are still saved.
        await(engine->submit(a, event("x", object({{"key", c.first}}))));
        // Half of the 60 second window has passed, so an equal key still counts as a duplicate.
        manual.advanceSeconds(30);
        await(engine->submit(a, event("x", object({{"key", c.second}}))));
        spin();
        const QList<ExecutionRecord> all = runs();
        ASSERT_EQ(all.size(), 2);
        if (c.duplicate) {
            // A skipped event still gets a record, with its reason as the verdict and as its
            // single step. It starts and finishes at the same moment and takes no slot.
            EXPECT_EQ(all[1].verdict, RunVerdict::skipped(str("duplicate within 60s dedupe window")));
            EXPECT_EQ(stepNames(all[1]), QStringList{str("skipped=duplicate within 60s dedupe window")});
            EXPECT_EQ(all[1].startedAt, *all[1].finishedAt);
            EXPECT_EQ(engine->runningCount(a.id), 1);
        } else {
            EXPECT_FALSE(all[1].verdict);
            EXPECT_EQ(engine->runningCount(a.id), 2);
        }
    }
    // A path that finds nothing keys on the event id: two events, two runs.
    Automation missing = automation("missing");
    missing.concurrency = Concurrency::parallel(10);
    missing.rateLimit.dedupeWindowSeconds = 60;
    missing.rateLimit.dedupeKeyPath = str("data.nothing");
    saved(missing);
    // Both events have the same subject and come at the same instant, well inside the window. They
    // differ in their ids, and that alone keeps them apart.
    await(engine->submit(missing, event("x")));
    await(engine->submit(missing, event("x")));
    EXPECT_EQ(engine->runningCount(missing.id), 2);
}

TEST_F(EngineTest, ZeroLimitsMeanNoLimitAndOneAtATime)
{
    Automation a = automation("a");
    // The two zeros mean different things. A rate of 0 switches the limit off, so none of the five
    // events is skipped. A parallel limit of 0 acts as 1, so one event runs and four wait; taken
    // literally, it would let nothing start.
    a.rateLimit.maxPerMinute = 0;
    a.concurrency = Concurrency::parallel(0);
    saved(a);
    for (int i = 0; i < 5; ++i)
        await(engine->ingest(event("x")));
    EXPECT_EQ(engine->runningCount(str("a")), 1);
    EXPECT_EQ(engine->queuedCount(str("a")), 4);

    Automation limited = automation("b");
    limited.rateLimit.maxPerMinute = 1;
    // Five slots are open, so the second event can be turned away by the rate limit and by nothing
    // else. The clock does not move between the two, so both fall within the same minute.
    limited.concurrency = Concurrency::parallel(5);
    saved(limited);
    // Reports still on their way belong to what came before.
    spin();
    updates.clear();
    await(engine->submit(limited, event("x")));
    await(engine->submit(limited, event("x")));
    spin();
    ASSERT_EQ(runs().size(), 2);
    EXPECT_EQ(kind(runs().constFirst()), std::nullopt);
    EXPECT_EQ(runs().constLast().verdict, RunVerdict::skipped(str("rate limit 1/min exceeded")));
}

// ---------------------------------------------------------------------------------------------
// Queues and the running slot

TEST_F(EngineTest, SerializeRunsOneAtATimeInArrivalOrder)
{
    saved(automation("a"));
    for (const char* subject : {"one", "two", "three"})
        await(engine->ingest(event(subject)));
    // The other two events wait in the queue. Nothing of them has reached the dispatcher yet.
    EXPECT_EQ(dispatcher->log, QStringList{str("dispatch one container -")});
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::running);

    // The next queued event is handed off within this call, so the following line can check the
    // log without spinning first.
    await(engine->workerFinished(dispatcher->workers[0], {true, str("done one"), 0.5, {}, {}, false}));
    EXPECT_EQ(dispatcher->log.constLast(), str("dispatch two container -"));
    await(engine->workerFinished(dispatcher->workers[1], {true, str("done two"), {}, {}, {}, false}));
    await(engine->workerFinished(dispatcher->workers[2], {true, str("done three"), {}, {}, {}, false}));
    EXPECT_EQ(dispatcher->log.size(), 3);
    EXPECT_EQ(dispatcher->log.constLast(), str("dispatch three container -"));
    EXPECT_EQ(engine->runningCount(str("a")), 0);
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::waiting);
    spin();
    const ExecutionRecord first = runs().constFirst();
    EXPECT_EQ(kind(first), Kind::succeeded);
    EXPECT_EQ(first.costUSD, 0.5);
    // These are the four steps of a plain run. Other tests skip them by index to get at what comes
    // after.
    EXPECT_EQ(stepNames(first), (QStringList{str("trigger"), str("admitted"), str("dispatch=runtime=container"),
                                             str("finished=done one")}));
}

TEST_F(EngineTest, ParallelStartsUpToItsLimit)
{
    Automation a = automation("a");
    a.concurrency = Concurrency::parallel(2);
    saved(a);
    for (const char* subject : {"one", "two", "three"})
        await(engine->ingest(event(subject)));
    EXPECT_EQ(dispatcher->log.size(), 2);
    EXPECT_EQ(engine->queuedCount(str("a")), 1);
    // The second worker ends first and reports a failure. Neither matters to the slot: the waiting
    // event starts, and the count is back at 2.
    await(engine->workerFinished(dispatcher->workers[1], {false, str("broke"), {}, {}, {}, false}));
    EXPECT_EQ(dispatcher->log.constLast(), str("dispatch three container -"));
    EXPECT_EQ(engine->runningCount(str("a")), 2);
}

// Every way a run ends gives its slot back and starts the next queued event.
TEST_F(EngineTest, EveryEndPathStartsTheNextQueuedEvent)
{
    // The script is laid out before the events are submitted, and the end is called once the first
    // run holds the slot and the second event is queued.
    struct Case {
        const char* name;
        std::function<void(EngineTest&)> script;
        std::function<void(EngineTest&)> end;
        Kind verdict;
    };
    const QList<Case> cases = {
        {"finished", [](EngineTest&) {},
         [](EngineTest& t) {
             t.await(t.engine->workerFinished(t.dispatcher->workers[0], {true, str("ok"), {}, {}, {}, false}));
         },
         Kind::succeeded},
        {"dispatch failed",
         [](EngineTest& t) {
             // The first attempt is held open so that event two has time to queue up behind it.
             // The other two fail at once when their turn comes.
             t.dispatcher->script.push_back({true, ScriptedDispatcher::invalid("spawn failed")});
             t.dispatcher->script.push_back({false, ScriptedDispatcher::invalid("spawn failed")});
             t.dispatcher->script.push_back({false, ScriptedDispatcher::invalid("spawn failed")});
         },
         [](EngineTest& t) {
             // One release ends the held attempt and the others the waits between the attempts.
             for (int i = 0; i < 3; ++i)
                 t.release();
         },
         Kind::failed},
        {"cancelled", [](EngineTest& t) { t.dispatcher->script.push_back({true, ScriptedDispatcher::cancelled()}); },
         [](EngineTest& t) { t.release(); }, Kind::cancelled},
        // The retry of a transient failure whose hand-off fails: nothing else would drain.
        {"retry's dispatch failed",
         [](EngineTest& t) {
             // The first entry lets the original run reach a worker. The three failures after it
             // are meant for the retry, and use up all of its attempts.
             t.dispatcher->script.push_back({});
             for (int i = 0; i < 3; ++i)
                 t.dispatcher->script.push_back({false, ScriptedDispatcher::invalid("spawn failed")});
         },
         [](EngineTest& t) {
             // Reporting a transient failure starts the retry inside this same call, and its
             // hand-off waits between attempts. The task is therefore held while the test releases
             // those waits, and awaited afterwards.
             QCoro::Task<> ended =
                 t.engine->workerFinished(t.dispatcher->workers[0], {false, str("flaky"), {}, {}, true, false});
             for (int i = 0; i < 3; ++i)
                 t.release();
             t.await(std::move(ended));
         },
         Kind::failed},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Automation a = automation(QByteArray::number(++index).constData());
        saved(a);
        dispatcher->log.clear();
        dispatcher->workers.clear();
        // Reports still on their way belong to what came before.
        spin();
        updates.clear();
        c.script(*this);
        // The submits may still be suspended when the end function runs, so their tasks are kept
        // here and awaited once the checks on the queue are done.
        std::vector<QCoro::Task<>> pending;
        pending.push_back(engine->submit(a, event("one")));
        spin();
        pending.push_back(engine->submit(a, event("two")));
        spin();
        // Makes sure that event two really waits. Otherwise its later dispatch would not show that
        // the ended run started it.
        EXPECT_EQ(engine->queuedCount(a.id), 1);
        c.end(*this);
        spin();
        EXPECT_EQ(dispatcher->log.constLast(), str("dispatch two container -"));
        EXPECT_EQ(engine->queuedCount(a.id), 0);
        EXPECT_EQ(engine->runningCount(a.id), 1);
        EXPECT_EQ(find(a.id)->status, AutomationStatus::running);
        for (QCoro::Task<>& task : pending)
            await(std::move(task));
        spin();
        const QList<ExecutionRecord> all = runs();
        // The first run of "one" (its retry, when there was one, ended too).
        const auto ended = std::find_if(all.cbegin(), all.cend(), [&](const ExecutionRecord& r) {
            return r.verdict && r.verdict->kind() == c.verdict;
        });
        EXPECT_NE(ended, all.cend());
        // No answer meant for this case may be left over for the hand-offs of the next one.
        dispatcher->script.clear();
    }
}

TEST_F(EngineTest, HandOffFailuresAreRecordedAndCancellationIsNoError)
{
    saved(automation("a"));
    jitter->value = 0;
    // Three failures, one for each attempt, so the hand-off is given up and the run ends as
    // failed.
    for (int i = 0; i < 3; ++i)
        dispatcher->script.push_back({false, ScriptedDispatcher::invalid("automation dispatch is not wired yet")});
    await(engine->ingest(event("one")));
    EXPECT_EQ(dispatcher->log.size(), 3);
    spin();
    const ExecutionRecord failed = runs().constLast();
    const QString text = str("invalid(\"automation dispatch is not wired yet\")");
    EXPECT_EQ(kind(failed), Kind::failed);
    EXPECT_EQ(failed.error, text);
    EXPECT_EQ(stepNames(failed).constLast(), u"dispatch-failed=" + text);
    EXPECT_EQ(find(str("a"))->lastError, text);
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::error);
    EXPECT_EQ(engine->runningCount(str("a")), 0);

    // The time is remembered and the clock moved on by 5 seconds, so an update of lastRunAt by the
    // cancelled run would show.
    const std::optional<Date> lastRun = find(str("a"))->lastRunAt;
    manual.advanceSeconds(5);
    dispatcher->script.push_back({false, ScriptedDispatcher::cancelled()});
    await(engine->ingest(event("two")));
    spin();
    EXPECT_EQ(kind(runs().constLast()), Kind::cancelled);
    // The cancelled run stops at its dispatch step, with no dispatch-failed step after it.
    EXPECT_EQ(stepNames(runs().constLast()).constLast(), str("dispatch=runtime=container"));
    EXPECT_EQ(find(str("a"))->lastRunAt, lastRun);
    // The error is still that of the first event. A cancelled run neither sets an error nor clears
    // an older one.
    EXPECT_EQ(find(str("a"))->lastError, text);
}

TEST_F(EngineTest, NoRuntimeFailsTheRunAtOnce)
{
    // With no runtime on offer the run ends before any hand-off, so the dispatcher's log stays
    // empty and there is nothing to retry.
    dispatcher->availability = {};
    saved(automation("a"));
    await(engine->ingest(event("one")));
    spin();
    const ExecutionRecord record = runs().constLast();
    EXPECT_EQ(kind(record), Kind::failed);
    ASSERT_TRUE(record.error);
    EXPECT_TRUE(record.error->startsWith(u"no runtime available"));
    EXPECT_EQ(stepNames(record).mid(0, 2), (QStringList{str("trigger"), str("admitted")}));
    // The reason is kept twice, as the error of the record and as the note of its last step, and
    // the two must agree.
    EXPECT_EQ(stepNames(record).constLast(), u"runtime=" + *record.error);
    EXPECT_EQ(engine->runningCount(str("a")), 0);
    EXPECT_TRUE(dispatcher->log.isEmpty());
}

// A transient failure is retried once; the retry failing again ends exhausted, which is an
// error of the automation as much as a plain failure.
TEST_F(EngineTest, ATransientFailureRetriesOnceThenEndsExhaustedWithTheError)
{
    saved(automation("a"));
    await(engine->ingest(event("one")));
    await(engine->workerFinished(dispatcher->workers[0], {false, str("rate limited"), {}, {}, true, false}));
    // The retry is handed off while the failure is being reported, without a new event.
    EXPECT_EQ(dispatcher->log.size(), 2);
    // The automation has not finished yet as long as its retry is running, so the time of the last
    // run is still unset.
    EXPECT_FALSE(find(str("a"))->lastRunAt);
    await(engine->workerFinished(dispatcher->workers[1], {false, str("rate limited again"), {}, {}, true, false}));
    spin();
    const QList<ExecutionRecord> all = runs();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(kind(all[0]), Kind::failed);
    // The failed attempt keeps its own record and says in its last step that a retry follows. The
    // retry gets a second record that points back to it.
    EXPECT_EQ(stepNames(all[0]).mid(3),
              (QStringList{str("finished=rate limited"), str("retrying=attempt 1 failed transiently")}));
    EXPECT_EQ(all[1].attempt, 2);
    EXPECT_EQ(all[1].retryOf, all[0].id);
    EXPECT_EQ(kind(all[1]), Kind::exhausted);
    EXPECT_EQ(find(str("a"))->lastError, str("rate limited again"));
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::error);
    // The second failure is marked transient as well, yet there is still no third dispatch: one
    // retry is the limit.
    EXPECT_EQ(dispatcher->log.size(), 2);

    // A later success clears it; a second report for a worker changes nothing.
    await(engine->ingest(event("two")));
    await(engine->workerFinished(dispatcher->workers[2], {true, QString(), {}, {}, {}, false}));
    // The worker has already been reported, so this failure must neither bring back an error nor
    // add to the record.
    await(engine->workerFinished(dispatcher->workers[2], {false, str("late"), {}, {}, {}, false}));
    EXPECT_FALSE(find(str("a"))->lastError);
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::waiting);
    spin();
    EXPECT_EQ(stepNames(runs().constLast()).constLast(), str("finished="));
}

TEST_F(EngineTest, ADeletedAutomationsRunStillFinishesAndIsRecorded)
{
    saved(automation("a"));
    await(engine->ingest(event("one")));
    await(engine->ingest(event("two")));
    // The deletion also drops event two from the queue, as the single dispatch below shows. The
    // run that already has a worker goes on.
    await(engine->deleteAutomation(str("a")));
    // Reported as transient, which would lead to a retry if the automation still existed.
    await(engine->workerFinished(dispatcher->workers[0], {false, str("broke"), {}, {}, true, false}));
    spin();
    EXPECT_EQ(kind(runs().constLast()), Kind::failed); // no retry without the automation
    EXPECT_EQ(dispatcher->log.size(), 1);
    EXPECT_EQ(engine->runningCount(str("a")), 0);
    EXPECT_TRUE(engine->automationList().isEmpty());
}

TEST_F(EngineTest, DeadlineOfAWorkersRun)
{
    Automation bounded = automation("a");
    bounded.action.maxRuntimeSeconds = 90;
    saved(bounded);
    // Both automations take the same event and are started in id order, so the first worker
    // belongs to a, with its bound of 90 seconds, and the second to b, which has none.
    saved(automation("b"));
    await(engine->ingest(event("one")));
    spin();
    const Date started = runs().constFirst().startedAt;
    // The deadline counts from the start of the run, not from the moment of asking.
    EXPECT_EQ(engine->deadlineForWorker(dispatcher->workers[0]), started.addingSeconds(90));
    EXPECT_FALSE(engine->deadlineForWorker(dispatcher->workers[1]));
    // A worker the engine does not know has no deadline, the same answer as for a run without a
    // bound.
    EXPECT_FALSE(engine->deadlineForWorker(WorkerID::random()));
}

// ---------------------------------------------------------------------------------------------
// History and restart

TEST_F(EngineTest, HistoryIsNewestFirstAndFailedRunsPickTheNewestFailures)
{
    Automation a = automation("a");
    a.concurrency = Concurrency::parallel(20);
    saved(a);
    // Eight runs, failing and succeeding by turns, the newest last.
    const QList<bool> succeed = {false, true, false, true, false, true, false, true};
    for (int i = 0; i < succeed.size(); ++i) {
        // The clock moves between the runs, so each has its own start time and newest first is
        // well defined.
        manual.advanceSeconds(10);
        await(engine->ingest(event(QByteArray::number(i).constData())));
        // Each event starts one run that ends before the next begins, so worker i belongs to run
        // i. Its text is its number, by which the checks below recognise it.
        await(engine->workerFinished(dispatcher->workers[i], {succeed[i], QString::number(i), {}, {}, {}, false}));
    }
    const QList<ExecutionRecord> three = await(engine->runHistory(str("a"), 3));
    ASSERT_EQ(three.size(), 3);
    // Runs 0 to 7 exist, so the three newest are 7, 6 and 5 in that order.
    EXPECT_EQ(three[0].steps.constLast().note, str("7"));
    EXPECT_EQ(three[2].steps.constLast().note, str("5"));
    EXPECT_EQ(await(engine->runHistory(std::nullopt, 100)).size(), 8);
    EXPECT_TRUE(await(engine->runHistory(str("other"), 100)).isEmpty());

    // Failures are the even runs 0, 2, 4 and 6. The limit of 2 counts failures alone: the newer
    // successes 7 and 5 do not use it up, and the result is 6 and 4.
    const QList<ExecutionRecord> failures = await(engine->failedRuns(str("a"), 2));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].error, str("6"));
    EXPECT_EQ(failures[1].error, str("4"));
}

TEST_F(EngineTest, ARestartKeepsTheAutomationsAndClosesRunsLeftInFlight)
{
    Automation a = automation("a", "Invoices");
    a.concurrency = Concurrency::parallel(5);
    saved(a);
    Automation b = automation("b", "Alerts");
    // Another event type, so the events below start runs of a and not of b.
    b.trigger.eventType = str("alert.raised");
    saved(b);
    await(engine->ingest(event("left open")));
    await(engine->ingest(event("finished")));
    await(engine->workerFinished(dispatcher->workers[1], {true, str("ok"), {}, {}, {}, false}));
    EXPECT_EQ(find(str("a"))->status, AutomationStatus::running);
    spin();
    const QString openID = runs()[0].id;
    const QString finishedID = runs()[1].id;
    // A suspended machine run's record is its resumption's to close (here, without a runner,
    // abandoned), never closed as interrupted.
    ExecutionRecord machine = runs()[0];
    // A copy of the open record under another id, paired below with a machine row of the same id.
    // Without that row it would be closed as interrupted like the one it was copied from.
    machine.id = str("MACHINE-RUN");
    await(store->saveRun(machine));
    MachineRunRecord suspended;
    suspended.id = machine.id;
    suspended.automationID = str("b");
    suspended.machineID = str("m");
    await(store->saveMachineRun(suspended));

    // Moves the clock away from the start of the runs, so the finish time checked below can be
    // told to be that of the restart.
    manual.advanceSeconds(60);
    // Reports still on their way belong to what came before.
    spin();
    updates.clear();
    restart();
    spin();
    await(store->settled());
    QStringList names;
    for (const Automation& one : engine->automationList())
        names << one.name + u'/' + rawValue(one.status);
    // The abandoned machine run counts as a failure of b, which its machine row names. The
    // interrupted run of a sets no error there, so a is simply waiting again.
    EXPECT_EQ(names, (QStringList{str("Alerts/error"), str("Invoices/waiting")}));

    const ExecutionRecord closed = *await(store->loadRun(openID));
    EXPECT_EQ(kind(closed), Kind::exhausted);
    EXPECT_EQ(closed.error, AutomationEngine::kInterruptedError.toString());
    EXPECT_EQ(closed.finishedAt, manual.now());
    EXPECT_EQ(stepNames(closed).constLast(), u"interrupted=" + AutomationEngine::kInterruptedNote.toString());
    EXPECT_EQ(kind(*await(store->loadRun(finishedID))), Kind::succeeded);
    const ExecutionRecord abandoned = *await(store->loadRun(str("MACHINE-RUN")));
    EXPECT_EQ(kind(abandoned), Kind::failed);
    EXPECT_EQ(abandoned.error, str("machine run cannot resume: no runner is installed"));
    QStringList updated;
    for (const ExecutionRecord& record : updates)
        updated << record.id;
    // Suspended machine runs are dealt with first, then the runs left open. The finished run is
    // not reported again.
    EXPECT_EQ(updated, (QStringList{str("MACHINE-RUN"), openID}));

    // Closed once: the next launch finds nothing to close.
    // Reports still on their way belong to what came before.
    spin();
    updates.clear();
    restart();
    spin();
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(EngineTest, ASecondStartDoesNothing)
{
    saved(automation("a"));
    spin();
    const qsizetype publishedBefore = published.size();
    await(engine->start());
    spin();
    // Nothing is published again, so the second start did not reload the list.
    EXPECT_EQ(published.size(), publishedBefore);
    engine->stop();
    EXPECT_FALSE(engine->isStarted());
}

TEST_F(EngineTest, ManualLaunchMeetsAdmissionButNoTrigger)
{
    Automation a = automation("a", "Digest");
    a.trigger = Trigger(str("never.happens"), std::nullopt, std::nullopt);
    // Neither the trigger nor this condition could be met by the launch, so a dispatch shows that
    // both were passed over.
    a.conditions = {Condition::field(str("data.never"), Condition::Op::eq, JSONValue(true))};
    saved(a);
    await(engine->runNow(str("a")));
    // Admission still applies: the first run holds the single slot, so this launch is queued.
    await(engine->runNow(str("a")));
    // Launching an automation that does not exist is ignored and does not throw.
    await(engine->runNow(str("ghost")));
    // There is no event to take a subject from, and the automation's name stands in its place.
    EXPECT_EQ(dispatcher->log, QStringList{str("dispatch Digest container -")});
    EXPECT_EQ(engine->queuedCount(str("a")), 1);
}

TEST_F(EngineTest, WithoutAStoreTheEngineWorksFromMemory)
{
    // Replaces the fixture's engine by one without a store. Saving, dispatching and counting must
    // still work, but history is read from the store and so comes back empty.
    engine = std::make_unique<AutomationEngine>(std::nullopt, dispatcher, clock);
    await(engine->start());
    saved(automation("a"));
    await(engine->ingest(event("one")));
    EXPECT_EQ(dispatcher->log.size(), 1);
    EXPECT_TRUE(await(engine->runHistory(std::nullopt, 10)).isEmpty());
}

// A write the store refuses is said once, by id, and the run goes on from memory.
TEST_F(EngineTest, AFailedWriteIsLoggedAndTheRunGoesOn)
{
    // The token is part of what the engine tries to write, so a message that quoted the refused
    // data would give it away.
    Automation a = automation("a");
    a.trigger.webhookToken = str("secret-token");
    saved(a);
    // Closed after the save, so the automation is known while each later write fails.
    store->close();
    quillmar::tests::LogCapture log("com.quillmar.core.automation");
    await(engine->ingest(event("one")));
    await(engine->workerFinished(dispatcher->workers[0], {false, str("broke"), {}, {}, {}, false}));
    spin();
    // The writes fail in their own time, so the test waits for their messages before it looks at
    // them.
    quillmar::tests::waitUntil([&] { return log.lines.size() >= 3; }, 60000);
    ASSERT_FALSE(log.lines.isEmpty());
    for (const QString& line : log.lines) {
        EXPECT_TRUE(line.startsWith(u"warning store: could not write ")) << line.toStdString();
        EXPECT_FALSE(line.contains(u"secret-token"));
    }
    // The verdict comes from the reported records and the error from the engine's list, both of
    // which work without the store.
    EXPECT_EQ(kind(runs().constLast()), Kind::failed);
    EXPECT_EQ(find(str("a"))->lastError, str("broke"));
    EXPECT_TRUE(await(engine->runHistory(std::nullopt, 10)).isEmpty());
}

TEST_F(EngineTest, ARunFinishedWithoutContextOnlyForgetsTheMachineRun)
{
    saved(automation("a"));
    MachineRunRecord orphan;
    orphan.id = str("RUN-X");
    orphan.automationID = str("a");
    // The row is stored while the engine is already running, so the engine holds no context for
    // this run and did not resume it at a start.
    await(store->saveMachineRun(orphan));
    // No record may be reported or written for such a run, and no slot given back: the running
    // count has to stay at 0. The stored row is still removed, or the next start would take it up.
    await(engine->runFinished(str("RUN-X"), automation("a"), WorkflowOutcome::done, std::nullopt));
    spin();
    EXPECT_TRUE(updates.isEmpty());
    EXPECT_FALSE(await(engine->runHistory(std::nullopt, 1)).size());
    EXPECT_FALSE(await(store->loadMachineRun(str("RUN-X"))));
    EXPECT_EQ(engine->runningCount(str("a")), 0);
}

TEST(AutomationEngineArtifacts, CountsWhatTheOutputReports)
{
    // A list of artifacts is counted and comes first. If that member is no list, the number in
    // artifactCount is used, cut toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down
    // would give -3. A number too large for the type is held at its maximum. A count given as
    // text, an output that is no object and a missing output all give 0.
    const QList<std::pair<std::optional<JSONValue>, qint64>> cases = {
        {object({{"artifacts", JSONValue(JSONValue::Array{JSONValue(1.0), JSONValue(2.0), JSONValue(3.0)})}}), 3},
        {object({{"artifacts", JSONValue(u"x")}, {"artifactCount", JSONValue(2.9)}}), 2},
        {object({{"artifactCount", JSONValue(-2.9)}}), -2},
        {object({{"artifactCount", JSONValue(u"4")}}), 0},
        {object({{"artifactCount", JSONValue(1e300)}}), std::numeric_limits<qint64>::max()},
        {JSONValue(JSONValue::Array{}), 0},
        {std::nullopt, 0},
    };
    for (const auto& [output, count] : cases)
        EXPECT_EQ(AutomationEngine::artifactCount(output), count);
}

} // namespace
} // namespace quillmar::automation::enginetesting
