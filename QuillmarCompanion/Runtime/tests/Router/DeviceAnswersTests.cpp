// The questions of a paired device answered to it alone: run history over the real session
// manager, plugin inspection, the runtime status after the engine start, the answers that
// come from their sources, and the questions served by tasks of their own.

#include "RequestsFixture.h"

#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "models/Catalog/VisionModelPin.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// Calls the handlers of the answerer directly. What a handler sends back collects in `replies`,
// while `calls` logs the questions put to the sources and the replies in one sequence, which lets
// a test check their order.
class DeviceAnswersTest : public ::testing::Test, protected RequestsFixture {
protected:
    // A recurring task in a session of `owner`, with `count` runs a second apart.
    WorkTask recurringTask(const DeviceID& owner, int count)
    {
        // The owner is recorded on the session, and the task and its runs carry only the session's
        // id. Whether a device may read the history therefore hangs on this argument. The stores
        // must be open before the helper is called.
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Case"), owner, std::nullopt, {}, clock.now());
        const WorkTaskID id = WorkTaskID::random();
        const WorkTask task = *sessions->createTask(id, session.id, std::nullopt, QStringLiteral("Nightly"), std::nullopt,
                                                    {}, std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                                    std::nullopt, clock.now());
        for (int i = 0; i < count; ++i) {
            const WorkTaskID runID = WorkTaskID::random();
            // Run i is dated i + 1 seconds after the clock, so 30 runs lie at 1 to 30 seconds and
            // no two share a date. That gives the pages a definite order.
            const Date at = clock.now().addingSeconds(i + 1);
            sessions->createTask(runID, session.id, std::nullopt, QStringLiteral("Run"), std::nullopt, {}, std::nullopt,
                                 WorkTaskStatus::done, std::nullopt, QStringLiteral("schedule"), std::nullopt, at);
            // The link to the recurring task is set in a second step, since the creating call does
            // not pass it. Without runOf the run would be just another task of the session.
            sessions->updateTask(runID, at, [&](WorkTask& run) { run.runOf = task.id; });
        }
        // This copy was taken before the runs were added; the tests use only its id.
        return task;
    }

    // The cursor has two parts, the date and the id of the last run already seen. Left out, they
    // ask for the first page.
    Payload::TaskRunHistoryRequestCase historyRequest(const WorkTaskID& task, qint64 limit,
                                               std::optional<Date> before = std::nullopt,
                                               std::optional<WorkTaskID> beforeID = std::nullopt)
    {
        return Payload::TaskRunHistoryRequestCase{
            .taskID = task, .before = before, .beforeID = beforeID, .limit = limit};
    }

    // Expects exactly one reply. EXPECT is used because ASSERT cannot return from a function with
    // a result. With no reply, or one of another case, a default history comes back, so the
    // caller's comparisons fail instead of a null pointer being read.
    Payload::TaskRunHistoryCase askHistory(const Payload::TaskRunHistoryRequestCase& request,
                                           const DeviceID& from)
    {
        replies.clear();
        runWithin(answerer().taskRunHistoryRequest(request, from, reply()));
        EXPECT_EQ(replies.size(), 1);
        const auto* history = replies.isEmpty() ? nullptr : replies[0].as<Payload::TaskRunHistoryCase>();
        return history ? *history : Payload::TaskRunHistoryCase{};
    }
};

// Thirty runs are more than the largest page of 25, so hasMore must be true for each limit in the
// table, and one further page is enough to reach the end.
TEST_F(DeviceAnswersTest, RunHistoryPagesAreClampedAndFollowTheCursor)
{
    openStores();
    const WorkTask task = recurringTask(device, 30);
    struct Case {
        qint64 limit;
        qsizetype runs;
    };
    // Limits are held to the range 1 to 25: 0 and -3 give one run, 100 gives 25, and 1 and 10 pass
    // unchanged.
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{10, 10}, Case{100, 25}}) {
        SCOPED_TRACE(c.limit);
        const Payload::TaskRunHistoryCase history = askHistory(historyRequest(task.id, c.limit), device);
        EXPECT_EQ(history.taskID, task.id);
        EXPECT_EQ(history.runs.size(), c.runs);
        EXPECT_TRUE(history.hasMore);
    }

    const Payload::TaskRunHistoryCase first = askHistory(historyRequest(task.id, 25), device);
    ASSERT_EQ(first.runs.size(), 25);
    // A reference into `first`, which must stay alive while the cursor is built from it. The next
    // page starts behind this run, so 30 - 25 = 5 runs remain and hasMore turns false.
    const WorkTask& last = first.runs.last();
    const Payload::TaskRunHistoryCase rest =
        askHistory(historyRequest(task.id, 25, last.timelineDate(), last.id), device);
    EXPECT_EQ(rest.runs.size(), 5);
    EXPECT_FALSE(rest.hasMore);
}

// A device must not be able to tell a task it does not own from one that does not exist. Both
// answers are therefore compared as a whole, and differ only in the id that was asked for.
TEST_F(DeviceAnswersTest, RunHistoryOfAnotherDevicesTaskReadsLikeAnUnknownTask)
{
    openStores();
    // Three runs really exist under this task, so an empty answer can only come from the owner
    // being another device.
    const WorkTask foreign = recurringTask(DeviceID::random(), 3);
    const WorkTaskID unknown = WorkTaskID::random();

    const Payload::TaskRunHistoryCase ofForeign = askHistory(historyRequest(foreign.id, 10), device);
    const Payload::TaskRunHistoryCase ofUnknown = askHistory(historyRequest(unknown, 10), device);
    EXPECT_EQ(ofForeign, (Payload::TaskRunHistoryCase{.taskID = foreign.id, .runs = {}, .hasMore = false}));
    EXPECT_EQ(ofUnknown, (Payload::TaskRunHistoryCase{.taskID = unknown, .runs = {}, .hasMore = false}));

    // Before the stores are open nothing is answered.
    stores().setSessions(nullptr);
    replies.clear();
    // Asked directly and not through askHistory(), which would fail on the missing reply.
    runWithin(answerer().taskRunHistoryRequest(historyRequest(unknown, 10), device, reply()));
    EXPECT_TRUE(replies.isEmpty());
}

// A successful inspection is sent as one item per skill, then one per server, then an end message
// with the totals. A failed one sends the end message alone, so the phone can rely on an end
// either way.
TEST_F(DeviceAnswersTest, PluginItemsThenTheEndOrOnlyTheFailure)
{
    const QUuid requestID = randomUuid();
    // The hash asked for here differs on purpose from the one in the inspection below. The end
    // message reports the inspected hash after success and the requested one after failure, and
    // equal values would hide which was used.
    const PluginInstallRequest plugin{.name = QStringLiteral("toolbox"),
                                      .url = QStringLiteral("https://git.example/toolbox.git"),
                                      .sha = QStringLiteral("0123456789abcdef"),
                                      .path = std::nullopt,
                                      .category = std::nullopt,
                                      .description = QString()};
    const Payload::PluginInstallRequestMessageCase request{.requestID = requestID, .request = plugin};
    Skill lint;
    lint.id = QStringLiteral("lint");
    Skill format;
    format.id = QStringLiteral("format");
    MCPServer files;
    files.id = QStringLiteral("files");
    answers->inspection = PluginInspection{.skills = {lint, format},
                                           .mcpServers = {files},
                                           .bots = {},
                                           .skipped = {QStringLiteral("bad.yaml")},
                                           .sha = QStringLiteral("fedcba9876543210")};

    runWithin(answerer().pluginInstallRequest(request, device, reply()));
    // Every item repeats the request id, which ties it to its question among other replies.
    const auto item = [&](PluginItem value) {
        return Payload(Payload::PluginInstallItemCase{.requestID = requestID, .item = std::move(value)});
    };
    // The list fixes the order as well as the content: lint and format as the inspection lists
    // them, then files. The end counts match what was sent, 2 skills, 1 server and 0 bots, and the
    // skipped file is passed on by name.
    const QList<Payload> expected{
        item(PluginItem::skill(lint)), item(PluginItem::skill(format)), item(PluginItem::mcpServer(files)),
        Payload::PluginInstallEndMessageCase{.requestID = requestID,
                                             .end = PluginInstallEnd{.name = QStringLiteral("toolbox"),
                                                                     .sha = QStringLiteral("fedcba9876543210"),
                                                                     .skills = 2,
                                                                     .mcpServers = 1,
                                                                     .bots = 0,
                                                                     .skipped = {QStringLiteral("bad.yaml")},
                                                                     .error = std::nullopt}}};
    EXPECT_EQ(replies, expected);

    replies.clear();
    calls->clear();
    // An empty inspection is how the source reports failure. The handler then asks it for the
    // message in a second call, as the log below shows.
    answers->inspection.reset();
    runWithin(answerer().pluginInstallRequest(request, device, reply()));
    // The totals are zero and the error text is set; in the successful end above the error is
    // empty.
    const Payload failed = Payload::PluginInstallEndMessageCase{
        .requestID = requestID,
        .end = PluginInstallEnd{.name = QStringLiteral("toolbox"),
                                .sha = QStringLiteral("0123456789abcdef"),
                                .skills = 0,
                                .mcpServers = 0,
                                .bots = 0,
                                .skipped = {},
                                .error = QStringLiteral("The repo has more than 5000 files; refused.")}};
    EXPECT_EQ(replies, QList<Payload>{failed});
    // A single reply line proves that no item was sent ahead of the failure.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("inspectPlugin toolbox"),
                                   QStringLiteral("pluginInstallFailureMessage"),
                                   QStringLiteral("reply pluginInstallEnd")}));
}

// The status must describe the engine as it is after the start attempt. Built before it, the
// answer would still say that the engine is not running.
TEST_F(DeviceAnswersTest, RuntimeStatusIsBuiltAfterTheEngineStart)
{
    facts->engineRunning = false;
    // Flips the fact from inside the start call and logs the moment, so the log shows the start
    // finished before the reply was sent.
    answers->onEngineStart = [this] {
        calls->append(QStringLiteral("engine started"));
        facts->engineRunning = true;
    };
    runWithin(answerer().runtimeStatusRequest({}, device, reply()));

    EXPECT_EQ(*calls, (QStringList{QStringLiteral("startContainerEngineIfNeeded"), QStringLiteral("engine started"),
                                   QStringLiteral("reply runtimeStatus")}));
    ASSERT_EQ(replies.size(), 1);
    // as() gives null when the reply is of another case, hence the check before it is read.
    const auto* status = replies[0].as<Payload::RuntimeStatusCase>();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->_0.containerEngineRunning);
}

// Each row asks one question and checks both which source was called, with which arguments, and
// what was sent back. The rows share one fixture, so anything they read is prepared before the
// loop.
TEST_F(DeviceAnswersTest, QuestionsAnsweredFromTheirSources)
{
    const WorkerID worker = WorkerID::random();
    ScreenshotData shot;
    shot.reference = QStringLiteral("shots/1.png");
    shot.workerID = worker;
    answers->screenshots.insert(shot.reference, shot);
    answers->credentials = {QStringLiteral("OPENAI_API_KEY")};
    RoutePick pin;
    pin.provider = QStringLiteral("openai");
    pin.model = QStringLiteral("vision-large");
    // The pin is read from the defaults and not from a source, which is why its row lists no call.
    VisionModelPin::save(pin, *defaults);
    const WorkSessionID session = WorkSessionID::random();
    const VoiceRequest voice{.id = randomUuid(), .transcript = QStringLiteral("status"), .targetWorkerID = std::nullopt,
                             .wakeName = std::nullopt};

    // `calls` lists the calls to the sources, and a reply line only where its place among them
    // matters. An empty `answers` means that the device must receive nothing.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(DeviceReply)> ask;
        QStringList calls;
        QList<Payload> answers;
    };
    // The lambdas in the table hold this reference and the locals above by reference, so the rows
    // can be run only within this test.
    DeviceAnswers& a = answerer();
    // Some rows show how little is filled in. A worker's snapshot has no solution id, while a
    // solution's snapshot has a default worker id. An unknown screenshot reference is passed to
    // the source unchanged and, when nothing is found, produces no reply at all.
    const QList<Case> cases{
        {"voice",
         [&](DeviceReply r) { return a.voiceRequest({._0 = voice}, device, std::move(r)); },
         {QStringLiteral("route status")},
         {Payload::VoiceReplyCase{._0 = VoiceReply{.requestID = voice.id, .workerID = WorkerID(), .text = QStringLiteral("On it")}}}},
        {"sync then terminal signals",
         [&](DeviceReply r) { return a.syncRequest({.lastOrdinal = 42}, device, std::move(r)); },
         {QStringLiteral("handleSyncRequest 42"), QStringLiteral("reply ack"), QStringLiteral("replayTerminalProgress")},
         {Payload::AckCase{._0 = QUuid()}, Payload::TerminalSignalCase{}}},
        {"screenshot",
         [&](DeviceReply r) { return a.screenshotRequest({.reference = shot.reference}, device, std::move(r)); },
         {QStringLiteral("screenshotData shots/1.png")},
         {Payload::ScreenshotDataMessageCase{._0 = shot}}},
        {"unknown screenshot",
         [&](DeviceReply r) { return a.screenshotRequest({.reference = QStringLiteral("../etc")}, device, std::move(r)); },
         {QStringLiteral("screenshotData ../etc")},
         {}},
        {"worker knowledge",
         [&](DeviceReply r) { return a.knowledgeRequest({.workerID = worker}, device, std::move(r)); },
         {u"workerKnowledgeSnapshot " + uuidText(worker.rawValue())},
         {Payload::KnowledgeSnapshotMessageCase{._0 = KnowledgeSnapshot{.workerID = worker, .pages = {},
                                                                        .generatedAt = std::nullopt,
                                                                        .solutionID = std::nullopt}}}},
        {"solution knowledge",
         [&](DeviceReply r) { return a.solutionKnowledgeRequest({.solutionID = QStringLiteral("s1")}, device, std::move(r)); },
         {QStringLiteral("knowledgeSnapshot s1")},
         {Payload::KnowledgeSnapshotMessageCase{._0 = KnowledgeSnapshot{.workerID = WorkerID(), .pages = {},
                                                                        .generatedAt = std::nullopt,
                                                                        .solutionID = QStringLiteral("s1")}}}},
        {"credentials",
         [&](DeviceReply r) { return a.credentialAvailabilityRequest({}, device, std::move(r)); },
         {QStringLiteral("credentialAvailability")},
         {Payload::CredentialAvailabilityCase{.envVars = {QStringLiteral("OPENAI_API_KEY")}}}},
        {"vision pin",
         [&](DeviceReply r) { return a.visionPinRequest({}, device, std::move(r)); },
         {},
         {Payload::VisionPinCase{._0 = pin}}},
        {"knowledge stores",
         [&](DeviceReply r) { return a.knowledgeStoreRequest({}, device, std::move(r)); },
         {QStringLiteral("knowledgeStoreSummaries")},
         {Payload::KnowledgeStoreCase{.stores = {}}}},
        {"session search",
         [&](DeviceReply r) { return a.sessionSearchRequest({.query = QStringLiteral("deploy"), .limit = 7}, device, std::move(r)); },
         {QStringLiteral("searchSessions deploy 7")},
         {Payload::SessionSearchCase{.query = QStringLiteral("deploy"), .hits = {}}}},
        {"automation history",
         [&](DeviceReply r) { return a.automationHistoryRequest({.automationID = QStringLiteral("a1")}, device, std::move(r)); },
         {QStringLiteral("history a1")},
         {Payload::AutomationHistoryCase{.automationID = QStringLiteral("a1"), .records = {}}}},
        {"session journal",
         [&](DeviceReply r) {
             // The expected call carries the id of the asking device and not that of the session,
             // so the row fails if the sender is not handed on to the source.
             return a.sessionJournalRequest(
                 {.sessionID = session, .afterTenure = std::nullopt, .afterOrdinal = 0, .limit = 50}, device, std::move(r));
         },
         {u"answerSessionJournalRequest " + uuidText(device.rawValue())},
         {Payload::SessionJournalCase{.sessionID = session, .entries = {}, .hasMore = false, .gap = 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each row, since the comparisons below are exact and would
        // see the previous row's entries.
        calls->clear();
        replies.clear();
        runWithin(c.ask(reply()));
        QStringList expectedCalls = c.calls;
        // Each answer is logged as it is sent, after the calls that produced it unless the
        // case lists it in between.
        for (const Payload& answer : c.answers) {
            // For the sync row "reply ack" is already listed between the two calls, so only "reply
            // terminalSignal" is appended. The expected log is then handleSyncRequest 42, reply
            // ack, replayTerminalProgress, reply terminalSignal.
            const QString line = u"reply " + QStringView(answer.caseName()).toString();
            if (!expectedCalls.contains(line))
                expectedCalls.append(line);
        }
        EXPECT_EQ(*calls, expectedCalls);
        EXPECT_EQ(replies, c.answers);
    }

    // No voice router yet: no answer.
    answers->hasVoiceRouter = false;
    // This comes after the table because the missing router would also silence the voice row.
    replies.clear();
    runWithin(a.voiceRequest({._0 = voice}, device, reply()));
    EXPECT_TRUE(replies.isEmpty());
}

// These questions can take long, so their handlers only launch a task and return, leaving the
// caller free for the next message. The launched tasks are counted and can be cancelled together.
TEST_F(DeviceAnswersTest, OwnTasksReturnBeforeTheirAnswersAndStopWithTheRuntime)
{
    const QUuid id = randomUuid();
    const WorkerID worker = WorkerID::random();
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(DeviceReply)> ask;
        QString call;
    };
    DeviceAnswers& a = answerer();
    // All rows use the same request id, and the acknowledgement expected below carries it back.
    // Each row names the one source its task must call.
    const QList<Case> cases{
        {"preview",
         [&](DeviceReply r) {
             return a.previewRequest({._0 = PreviewRequest{.requestID = id, .workerID = worker, .method = QStringLiteral("GET"),
                                                           .path = QStringLiteral("/"), .headers = {}, .body = {}}},
                                     device, std::move(r));
         },
         QStringLiteral("forwardPreviewRequest")},
        {"document page",
         [&](DeviceReply r) {
             return a.documentPageRequest(
                 {.requestID = id, .workerID = worker, .file = QStringLiteral("a.pdf"), .page = 1}, device, std::move(r));
         },
         QStringLiteral("answerDocumentPage")},
        {"outbox file",
         [&](DeviceReply r) {
             return a.outboxFileRequest({.requestID = id, .workerID = worker, .filename = QStringLiteral("a.txt")}, device,
                                        std::move(r));
         },
         QStringLiteral("answerOutboxFile")},
        {"session file",
         [&](DeviceReply r) {
             return a.sessionFileRequest(
                 {.requestID = id, .sessionID = WorkSessionID::random(), .filename = QStringLiteral("a.txt")}, device,
                 std::move(r));
         },
         QStringLiteral("answerSessionFile")},
        {"run action",
         [&](DeviceReply r) {
             RunActionRequest action;
             action.id = id;
             action.workerID = worker;
             return a.runAction({.request = action}, device, std::move(r));
         },
         QStringLiteral("forwardRunAction")},
    };
    // Belongs to the runtime's startup service, so a task counted here is one that the runtime can
    // stop.
    async::LaunchedTasks& launched = runtime->startup().launched();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        replies.clear();
        // Waits for the handler only. At this point the task exists but has not called its source,
        // so the log is empty and one task is counted as running.
        runWithin(c.ask(reply()));
        EXPECT_TRUE(calls->isEmpty());
        EXPECT_EQ(launched.running(), 1);
        // Waiting for the task here also keeps the count right for the next row, which again
        // expects exactly one running.
        runWithin(launched.settled());
        EXPECT_EQ(*calls, (QStringList{c.call + u" (stoppable)", QStringLiteral("reply ack")}));
        EXPECT_EQ(replies, QList<Payload>{Payload::AckCase{._0 = id}});
    }

    // Stopped before the task ran: the source is not asked and nothing is answered.
    calls->clear();
    // The handler has returned, so the task is launched but has not had its turn yet.
    runWithin(cases[0].ask(reply()));
    // Cancelling has to come before the wait. The other way round the task would run to its end
    // and log its call.
    launched.cancelAll();
    runWithin(launched.settled());
    EXPECT_TRUE(calls->isEmpty());
}

// The task outlives the handler that launched it, so it can find its runtime destroyed when its
// turn comes. It must then end without calling the source or replying.
TEST_F(DeviceAnswersTest, AnOwnTaskFindingTheRuntimeGoneAnswersNothing)
{
    runWithin(answerer().outboxFileRequest(
        {.requestID = randomUuid(), .workerID = WorkerID::random(), .filename = QStringLiteral("a.txt")}, device,
        reply()));
    // Destroyed between the launch and the first turn of the task, which is the gap this test is
    // about.
    runtime.reset();
    // The list of launched tasks was reached through the runtime and cannot be waited on now. A
    // short sleep lets the event loop run whatever is still queued.
    runWithin(QCoro::sleepFor(std::chrono::milliseconds(5)));

    EXPECT_TRUE(calls->isEmpty());
    EXPECT_TRUE(replies.isEmpty());
}

// Goes through the runtime's own entry point instead of the answerer, once with a question and
// once with a spawn, to show that both kinds of handler are connected.
TEST_F(DeviceAnswersTest, TheRuntimesInboundMessagesReachTheHandlers)
{
    openStores();
    const WorkTaskID unknown = WorkTaskID::random();
    // Supplies the next random id, which makes the worker's name predictable: "Reviewer" in lower
    // case, a hyphen and the first five digits of the id in lower case give reviewer-abcde.
    scriptedUuids = {*parseUuid(u"ABCDE123-0000-4000-8000-000000000001")};

    // An unknown task still gets its empty history, so one reply is logged before the spawn
    // begins.
    runWithin(runtime->handleInbound(historyRequest(unknown, 5), device, reply()));
    const Payload spawn = Payload::SpawnWorkerCase{.recipe = recipeWithRole(QStringLiteral("Reviewer")),
                                                   .name = QStringLiteral("Reviewer"),
                                                   .credentials = std::nullopt,
                                                   .mcpServers = {},
                                                   .skills = {},
                                                   .solutionID = std::nullopt,
                                                   .prompt = std::nullopt,
                                                   .knowledgeBaseIDs = std::nullopt};
    runWithin(runtime->handleInbound(spawn, device, reply()));

    // The place is decided before the launch, and the launch line names the chosen one after the @
    // sign. The spawn logs no reply of its own here.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("reply taskRunHistory"), QStringLiteral("decidePlace auto"),
                                   QStringLiteral("launchPhoneSpawn reviewer-abcde @box-1")}));
}

} // namespace
} // namespace quillmar::runtime::tests
