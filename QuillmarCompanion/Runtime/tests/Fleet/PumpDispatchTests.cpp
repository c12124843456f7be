// What the event pump does with each event once it is published: the journal pages, the
// end-of-turn chain in its order, the acknowledgements workers print and the tear-down at the
// stream's end, over a started runtime with scripted agents, command jobs and the real claude.

#include "PumpFixture.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using workspaces::WorkspacePublishAck;

// The kinds the store holds of the worker, oldest first, comma-separated.
QCoro::Task<QString> storedAt(std::optional<eventstore::EventStore> store, WorkerID worker)
{
    if (!store)
        co_return QString();
    QList<WorkerEvent> events = co_await store->recentEvents(300);
    std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
    QStringList kinds;
    for (const WorkerEvent& event : std::as_const(events)) {
        if (event.workerID == worker)
            kinds.append(event.kind.caseName());
    }
    co_return kinds.join(u',');
}

class PumpDispatchTest : public ::testing::Test, protected PumpFixture {
protected:
    void SetUp() override { ASSERT_TRUE(startWithRecordingSteps()); }

    // Emits the events and waits until the store holds them all.
    void emitAndStore(const WorkerID& worker, ScriptedAgent& agent, const QList<WorkerEventKind>& kinds)
    {
        const qsizetype before = storedKinds(worker).size();
        for (const WorkerEventKind& kind : kinds)
            agent.emitFor(worker, kind);
        ASSERT_TRUE(waitUntil([&] { return storedKinds(worker).size() == before + kinds.size(); }));
    }
};

TEST_F(PumpDispatchTest, aFailedTurnRunsTheWholeChainInOrderWithTheEventsArguments)
{
    const WorkerID worker = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    attach(worker, agent);

    agent->emitFor(worker, WorkerEventKind::finishedTask(false, u"tests failed"_s, std::nullopt, std::nullopt, true,
                                                         u"quota"_s, u"in an hour"_s));

    ASSERT_TRUE(waitUntil([&] { return pumped->size() == TurnEndChain::kSteps; }));
    QTest::qWait(20);
    EXPECT_EQ(*pumped, chainLines(worker, u"failed tests failed retryable quota in an hour"_s));
}

TEST_F(PumpDispatchTest, aStepThatThrowsIsLoggedAndOnlyAStepThatEndsTheChainStopsIt)
{
    struct Case {
        const char* what;
        TurnEndSlot slot;
        bool throws;
        int stepsRun;
    };
    const QList<Case> cases{
        {"throws", TurnEndSlot::foldFinishedRun, true, TurnEndChain::kSteps},
        {"ends the chain", TurnEndSlot::autoContinueIfIncomplete, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pumped->clear();
        steps[c.slot]->throws = c.throws;
        steps[c.slot]->ends = !c.throws;
        RuntimeLogCapture log;
        const WorkerID worker = WorkerID::random();
        const auto agent = std::make_shared<ScriptedAgent>();
        attach(worker, agent);

        agent->emitFor(worker, WorkerEventKind::finishedTask(true, u"done"_s));
        agent->emitFor(worker, WorkerEventKind::progress(0.5));

        // The next event is handled once the chain is over.
        ASSERT_TRUE(waitUntil([&] { return storedKinds(worker).size() == 2; }));
        QTest::qWait(20);
        EXPECT_EQ(*pumped, chainLines(worker, u"ok done - - -"_s, c.stepsRun));
        EXPECT_EQ(log.lines.filter(u"turn-end step "_s + TurnEndChain::slotName(c.slot) + u" of worker "_s +
                                   worker.description() + u" failed: "_s + TurnEndChain::slotName(c.slot) + u" broke"_s)
                      .size(),
                  c.throws ? 1 : 0)
            << log.lines.join(u'\n').toStdString();
        steps[c.slot]->throws = false;
        steps[c.slot]->ends = false;
    }
}

TEST_F(PumpDispatchTest, eachKindActsAsItsRowSaysAndOnlyWorkersWithAContextGetPages)
{
    const WorkerID worker = WorkerID::random();
    const WorkerID external = WorkerID::random();
    journal->contexts.insert(worker, u"/journals/"_s + shortID(worker));
    const auto agent = std::make_shared<ScriptedAgent>();
    const auto externalAgent = std::make_shared<ScriptedAgent>();
    attach(worker, agent);
    attach(external, externalAgent);
    const QString at = QString::number(clock.now().unixSeconds());

    emitAndStore(external, *externalAgent,
                 {WorkerEventKind::startedTask(u"Elsewhere"_s), WorkerEventKind::idle()});
    // A task start's pages are written from the record once it holds the start; the pump
    // does not wait for them before it goes on.
    const QString id = shortID(worker);
    emitAndStore(worker, *agent, {WorkerEventKind::startedTask(u"Write the report"_s)});
    ASSERT_TRUE(waitUntil([&] { return pumped->contains(u"writeCurrentTask "_s + id + u" (none) 1"_s); }))
        << pumped->join(u'\n').toStdString();
    emitAndStore(worker, *agent,
                 {WorkerEventKind::progress(0.3), WorkerEventKind::toolInvoked(u"t1"_s, u"Bash"_s),
                  WorkerEventKind::unknown(u"thinking aloud"_s), WorkerEventKind::idle()});
    ASSERT_TRUE(waitUntil([&] { return pumped->contains(u"writeCurrentTask "_s + id + u" (none) 5"_s); }))
        << pumped->join(u'\n').toStdString();
    QTest::qWait(20);

    EXPECT_EQ(*pumped, (QStringList{
                           u"writeHistory "_s + id + u" [startedTask] at "_s + at,
                           u"writeCurrentTask "_s + id + u" (none) 1"_s,
                           u"receiveHandoffAck "_s + id + u" thinking aloud"_s,
                           u"writeHistory "_s + id + u" [startedTask,progress,toolInvoked,unknown,idle] at "_s + at,
                           u"writeCurrentTask "_s + id + u" (none) 5"_s,
                       }));
}

TEST_F(PumpDispatchTest, aPublishAcknowledgementResumesTheWaitingPublishOnce)
{
    const WorkerID worker = WorkerID::random();
    const WorkerID idle = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    const auto idleAgent = std::make_shared<ScriptedAgent>();
    attach(worker, agent);
    attach(idle, idleAgent);
    QList<std::optional<WorkspacePublishAck>> resumed;
    auto& waits = hub->supervision().pendingWorkspacePublishAcks();
    // Like a publish, the wait drops itself once it took its answer.
    waits.insert(worker, [&](const WorkspacePublishAck& ack) {
        resumed.append(ack);
        waits.remove(worker);
        return true;
    });

    // Agent text over 4 KiB is not read as an acknowledgement, however it starts.
    const QString oversized = u"Workspace publish failed: "_s + QString(5000, u'x');
    emitAndStore(worker, *agent,
                 {WorkerEventKind::unknown(oversized), WorkerEventKind::unknown(u"no acknowledgement"_s),
                  WorkerEventKind::unknown(u"Workspace: published 3f2a9c1 to main"_s),
                  WorkerEventKind::unknown(u"Workspace: published 3f2a9c1 to main"_s)});
    // Nobody waits for this one.
    emitAndStore(idle, *idleAgent, {WorkerEventKind::unknown(u"Workspace publish failed: denied"_s)});
    QTest::qWait(20);

    EXPECT_EQ(resumed, (QList<std::optional<WorkspacePublishAck>>{
                           WorkspacePublishAck::published(u"3f2a9c1"_s, u"main"_s)}));
    EXPECT_TRUE(waits.isEmpty());
    // Every label reached the hand-off first.
    EXPECT_EQ(pumped->filter(u"receiveHandoffAck"_s).size(), 5);
}

TEST_F(PumpDispatchTest, theJournalIsWrittenFromTheWorkersEventsAndItsCurrentTaskInTheDirectory)
{
    const WorkerID worker = WorkerID::random();
    journal->contexts.insert(worker, u"/journals/"_s + shortID(worker));
    const eventstore::EventStore store = *hub->stores().store();

    // An empty store: no events and no task.
    runWithin(hub->supervision().refreshWorkerJournal(worker));
    const QString id = shortID(worker);
    const QString at = QString::number(clock.now().unixSeconds());
    EXPECT_EQ(*pumped, (QStringList{u"writeHistory "_s + id + u" [] at "_s + at, u"writeCurrentTask "_s + id + u" (none) 0"_s}));

    // The directory names the current task; another worker's events are left out.
    WorkerTask task;
    task.id = TaskID::random();
    task.workerID = worker;
    task.title = u"Write the report"_s;
    runWithin(store.upsertTask(task));
    Worker listed = makeWorker(u"Writer"_s);
    listed.id = worker;
    listed.currentTaskID = task.id;
    hub->fleet().directory().setWorkers({listed});
    const WorkerID other = WorkerID::random();
    for (const WorkerID& owner : {worker, other, worker}) {
        WorkerEvent event{QUuid::createUuid(), owner, std::nullopt, WorkerEventKind::progress(0.5), clock.now(), 0};
        runWithin(store.append(event));
    }
    pumped->clear();
    runWithin(hub->supervision().refreshWorkerJournal(worker));
    EXPECT_EQ(*pumped, (QStringList{u"writeHistory "_s + id + u" [progress,progress] at "_s + at,
                                    u"writeCurrentTask "_s + id + u" Write the report 2"_s}));

    // The store holds the turn's end while the directory, behind it, still names the task:
    // the page reads idle.
    runWithin(store.append(WorkerEvent{QUuid::createUuid(), worker, std::nullopt,
                                       WorkerEventKind::finishedTask(true, std::nullopt), clock.now(), 0}));
    pumped->clear();
    runWithin(hub->supervision().refreshWorkerJournal(worker));
    EXPECT_EQ(pumped->value(1), u"writeCurrentTask "_s + id + u" (none) 3"_s);

    // Of two refreshes of one worker, the older one still reading writes nothing more once
    // the newer one began: the newer pair of pages comes last, never a stale page after it.
    // (When the store answers at once, the older one may be done before the newer begins.)
    pumped->clear();
    auto first = hub->supervision().refreshWorkerJournal(worker);
    auto second = hub->supervision().refreshWorkerJournal(worker);
    runWithin(std::move(first));
    runWithin(std::move(second));
    QStringList writes;
    for (const QString& line : std::as_const(*pumped))
        writes.append(line.section(u' ', 0, 0));
    const QStringList superseded{u"writeHistory"_s, u"writeCurrentTask"_s};
    EXPECT_TRUE(writes == superseded || writes == QStringList{u"writeHistory"_s} + superseded ||
                writes == superseded + superseded)
        << pumped->join(u'\n').toStdString();

    // A store that cannot be read: pages with no events and no task.
    store.close();
    pumped->clear();
    runWithin(hub->supervision().refreshWorkerJournal(worker));
    EXPECT_EQ(*pumped, (QStringList{u"writeHistory "_s + id + u" [] at "_s + at, u"writeCurrentTask "_s + id + u" (none) 0"_s}));
}

TEST_F(PumpDispatchTest, theStreamsEndTearsDownTheCurrentAttachmentOnly)
{
    const QString tagged = folder.filePath(u"tagged"_s);
    const auto tagFlag = [&] {
        const QString flag = NativeStarts::tagFlagURL(tagged);
        QDir().mkpath(QFileInfo(flag).absolutePath());
        QFile file(flag);
        file.open(QIODevice::WriteOnly);
        return flag;
    };

    // Attached again meanwhile: the old pump's end leaves everything alone.
    const WorkerID rebound = WorkerID::random();
    terminals->sessions.insert(rebound, {});
    const auto old = std::make_shared<ScriptedAgent>();
    attach(rebound, old);
    const auto replacement = std::make_shared<AttachedAgent>(std::make_shared<ScriptedAgent>());
    hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(rebound, AttachedRuntime{replacement, RuntimeLifecycle::running, RuntimeHealth::unknown});
    });
    hub->gateways().setTagLaunchedWorker(tagged, rebound);
    const QString reboundFlag = tagFlag();
    runWithin(old->stop());
    ASSERT_TRUE(waitUntil([&] { return hub->supervision().runningPumps() == 0; }));
    QTest::qWait(20);
    EXPECT_TRUE(pumped->isEmpty()) << pumped->join(u'\n').toStdString();
    EXPECT_EQ(hub->fleet().adapters().value(rebound).adapter, replacement);
    EXPECT_EQ(hub->gateways().tagLaunchedWorkers().value(tagged), rebound);
    EXPECT_TRUE(QFileInfo::exists(reboundFlag));

    // The current attachment: its entry, context, container terminals and tag all go.
    const WorkerID worker = WorkerID::random();
    terminals->sessions.insert(worker, {});
    journal->contexts.insert(worker, u"/journals/"_s + shortID(worker));
    const auto agent = std::make_shared<ScriptedAgent>();
    attach(worker, agent);
    hub->gateways().setTagLaunchedWorker(tagged, worker);
    const QString flag = tagFlag();
    runWithin(agent->stop());
    ASSERT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(worker); }));
    ASSERT_TRUE(waitUntil([&] { return pumped->size() == 2; }));
    // The closing is started, not awaited: it runs up to its first wait at once.
    EXPECT_EQ(*pumped, (QStringList{u"closeContainerTerminals "_s + shortID(worker), u"forget "_s + shortID(worker)}));
    EXPECT_TRUE(hub->gateways().tagLaunchedWorkers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(flag));
}

TEST_F(PumpDispatchTest, aRuntimeGoneMidChainRunsNoneOfTheRest)
{
    const WorkerID worker = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    attach(worker, agent);
    const std::shared_ptr<RecordingStep> holding = steps[TurnEndSlot::captureTurnMemory];
    *holding->held = true;
    const auto lastStep = steps[TurnEndSlot::completeInstallEval];

    agent->emitFor(worker, WorkerEventKind::finishedTask(true, u"done"_s));
    ASSERT_TRUE(waitUntil([&] { return holding->runs == 1; }));
    hub.reset();
    *holding->held = false;

    // The launched tasks' token went with the runtime: the pump ends its agent and itself.
    EXPECT_TRUE(waitUntil([&] { return agent->stops == 1; }, 60000));
    QTest::qWait(20);
    EXPECT_EQ(*pumped, chainLines(worker, u"ok done - - -"_s, 4));
    EXPECT_EQ(lastStep->runs, 0);
}

// --- Command jobs and the real claude

class PumpJobTest : public ::testing::Test, protected PumpFixture {};

TEST_F(PumpJobTest, aJobStoppedMidwayKeepsWhatWasStoredInOrderAndRunsNoStep)
{
    ASSERT_TRUE(startWithRecordingSteps());
    RuntimeLogCapture log;
    const QString tree = gitWorkTree();
    // Each line is printed, then counted in "printed".
    const auto id = launch(job(u"i=1; while [ $i -le 1000 ]; do echo \"@@STAGE 0.5 line $i\" >&2; echo $i >> printed; "
                               "i=$((i+1)); sleep 0.002; done"_s),
                           {.name = u"Printer"_s, .folder = tree});
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitUntil([&] { return storedKinds(*id).size() > 50; }, 30000));
    const qsizetype storedBefore = storedKinds(*id).count(u"progress"_s);

    EXPECT_EQ(runWithin(hub->startup().shutDown()), 0);

    QFile printedFile(tree + u"/printed");
    ASSERT_TRUE(printedFile.open(QIODevice::ReadOnly));
    const qsizetype printed = printedFile.readAll().count('\n');
    ASSERT_LT(printed, 1000);
    const eventstore::EventStore reopened = runWithin(eventstore::EventStore::open(dataFolder() + u"/quillmar.sqlite"));
    QList<WorkerEvent> events = runWithin(reopened.recentEvents(5000));
    std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
    QStringList labels;
    for (const WorkerEvent& event : std::as_const(events)) {
        if (const auto* progress = event.kind.as<WorkerEventKind::Progress>(); progress && event.workerID == *id)
            labels.append(progress->label.value_or(QString()));
    }
    reopened.close();
    // What was stored stays, in order and without gaps. A line still in the pipe when the job
    // was stopped goes with it, and the job may be stopped between printing a line and counting it.
    ASSERT_GE(labels.size(), storedBefore);
    ASSERT_LE(labels.size(), printed + 1);
    for (qsizetype line = 0; line < labels.size(); ++line)
        ASSERT_EQ(labels[line], u"line "_s + QString::number(line + 1));
    // No step ran; the stream's end forgot the worker's context.
    EXPECT_EQ(*pumped, QStringList{u"forget "_s + shortID(*id)});
    // The job's end is reported while the program stops (its chain skipped with one line), or
    // not at all when the stream ended first.
    EXPECT_LE(log.lines.filter(u"the program is stopping; 15 turn-end steps of worker "_s + id->description() + u" skipped"_s)
                  .size(),
              1)
        << log.lines.join(u'\n').toStdString();
}

TEST_F(PumpJobTest, aRealClaudeTurnReachesTheChainOnceAfterItsEventsAreStored)
{
    quillmar::testing::ScriptedModelServer server;
    server.start();
    quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::claude, server);
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello from the scripted model."_s));
    ASSERT_TRUE(startWithRecordingSteps());
    // The first step notes what the store held of the worker when the chain reached it.
    steps[TurnEndSlot::surfaceOutbox]->probe = [this](WorkerID worker) -> QCoro::Task<QString> {
        return storedAt(hub->stores().store(), worker);
    };

    adapters::AgentProcessSettings settings;
    settings.killGrace = std::chrono::milliseconds(1500);
    const auto adapter = claude::ClaudeCodeAdapter::create(
        quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude), SystemClock::shared(), settings);
    adapter->setExtraEnvironment(quillmar::tests::environmentMap(run.environment()));
    const std::optional<WorkerID> id = launch(adapter, {.name = u"Writer"_s, .folder = run.workFolder()});
    ASSERT_TRUE(id);
    const std::shared_ptr<IAgentAdapter> attached = hub->fleet().adapters().value(*id).adapter;
    runWithin(attached->send(u"Say hello"_s), std::chrono::seconds(30));

    ASSERT_TRUE(waitUntil([&] { return pumped->size() >= TurnEndChain::kSteps; }, 90000))
        << storedKinds(*id).join(u' ').toStdString();
    QTest::qWait(200);
    const QStringList surfaced = pumped->filter(u"surfaceOutbox"_s);
    ASSERT_EQ(surfaced.size(), 1) << pumped->join(u'\n').toStdString();
    EXPECT_EQ(steps[TurnEndSlot::completeInstallEval]->runs, 1);
    // Everything up to the finished turn was stored before the chain began.
    const QString seen = surfaced.first().section(u" | "_s, 1);
    const QStringList stored = storedKinds(*id);
    const qsizetype finished = stored.indexOf(u"finishedTask"_s);
    ASSERT_GE(finished, 0);
    EXPECT_EQ(seen, stored.mid(0, finished + 1).join(u','));
    EXPECT_EQ(stored.count(u"finishedTask"_s), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
