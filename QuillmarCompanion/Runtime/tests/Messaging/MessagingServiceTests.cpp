// The conversations with workers over the real event store, bus and session manager: a user's
// message sent, queued, parked for a box, handed to a tagged session or refused; the chat
// log; the delivery of queued prompts; the turn memory handed to curation; the prompt of a
// worker behind the ingest gateway; and whether a worker's box is alive.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "HubFixture.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include "QtPrinters.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using ExpectedTurn = sessions::SessionManager::ExpectedTurn;

// The agent end of a conversation. A prompt is recorded before the optional pause and the optional
// failure, so `sent` lists attempts, not successes: a test can tell a prompt that was tried and
// failed from one that never reached the adapter.
class RecordingAdapter : public StubAgent {
public:
    QCoro::Task<> send(QString prompt) override
    {
        sent.append(prompt);
        // The pause keeps this coroutine suspended for 20 ms, which lets a second delivery start
        // while the first is still inside `send`. Without it the two calls would simply run one
        // after the other.
        if (pause)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // `fails` is read after the pause, so a test must let paused sends finish before it sets
        // the flag, or those earlier sends would fail too.
        if (fails)
            throw std::runtime_error("the agent is gone");
    }
    QStringList sent;
    bool fails = false;
    bool pause = false;
};

// An adapter whose worker runs in a terminal the companion types into.
class TerminalAdapter final : public RecordingAdapter, public terminal::TerminalDriver {
public:
    // The terminal calls neither record nor do anything. The terminal row of the status table
    // differs from the plain working row in the adapter's type alone, and its text is still looked
    // for in the inherited `sent`.
    void setOnOutput(OutputHandler) override {}
    void startTerminal() override {}
    void writeInput(QByteArray) override {}
    void resize(qint64, qint64) override {}
    QCoro::Task<QList<TerminalChunk>> replay() override { co_return {}; }
    std::optional<QString> rootDirectory() const override { return std::nullopt; }
    QString backendLabel() const override { return QStringLiteral("pty"); }
    void pauseOutput() override {}
    void resumeOutput() override {}
};

// The three calls write to one shared log, so a test checks their order relative to each other and
// not just that each one happened.
class RecordingTagSessions final : public ITagSessions {
public:
    std::optional<QUuid> takePendingTagAsk(const WorkerID& worker) override
    {
        // Taking the ask removes it, so the next message finds none. The `contains` check is
        // needed because `QHash::take` gives a default value for a missing key, and a null UUID
        // would then pass for a held ask.
        const std::optional<QUuid> ask = asks.contains(worker) ? std::optional(asks.take(worker)) : std::nullopt;
        log.append(u"takePendingTagAsk " + QString::fromLatin1(ask ? "held" : "none"));
        return ask;
    }
    bool answerCommand(const QUuid& requestID, const QString& text, bool ok) override
    {
        log.append(u"answerCommand " + uuidText(requestID) + u" " + text + u" " + QString::number(int(ok)));
        // The answer is logged even when it is refused. False tells the caller that the text did
        // not get through, and by then the ask has already been taken out of `asks`.
        return gatewayRuns;
    }
    void addToTagInbox(const WorkerID&, const QString& text) override { log.append(u"addToTagInbox " + text); }
    QHash<WorkerID, QUuid> asks;
    bool gatewayRuns = true;
    QStringList log;
};

// The preference it is given; a write scope as sessions and solutions choose it.
class RecordingMemoryPolicy final : public IMemoryPolicy {
public:
    QCoro::Task<MemoryPreference> memoryPreference(Worker worker) override
    {
        log.append(u"memoryPreference " + worker.name);
        co_return preference;
    }
    std::optional<MemoryScope> writeScope(const std::optional<QString>& solutionID,
                                          const std::optional<QString>& sessionID,
                                          MemoryPreference chosen) const override
    {
        // The line is written before the scope is chosen, so a call that ends without a scope is
        // logged too. A missing ID is logged as "-".
        log.append(u"writeScope " + solutionID.value_or(u"-"_s) + u" " + sessionID.value_or(u"-"_s) + u" "
                   + QString::number(int(chosen)));
        // The session is tried first: with a preference that includes both and both IDs present,
        // the session wins. The solution is reached when the session is excluded or has no ID, as
        // with a worker that has a solution but no session.
        if (includesSession(chosen) && sessionID)
            return MemoryScope::session(*sessionID);
        if (includesSolution(chosen) && solutionID)
            return MemoryScope::solution(*solutionID);
        return std::nullopt;
    }
    MemoryPreference preference = MemoryPreference::both;
    // Mutable because `writeScope` is const in the interface and still has to log its call.
    mutable QStringList log;
};

// Fails by default, with a code and a message that a test can recognise after the rethrow. The
// text is recorded first, so a failed prompt still shows in `sent`.
class FailingExternalWorkers final : public IExternalWorkers {
public:
    QCoro::Task<void> sendPrompt(WorkerID, QString text) override
    {
        sent.append(text);
        if (fails)
            throw Error(7, QStringLiteral("the gateway dropped it"));
        co_return;
    }
    QStringList sent;
    bool fails = true;
};

class MessagingTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        // The fakes have to be in the environment before it is moved into `composeRuntime`; a
        // change to the local variable after that would not reach the runtime. The fixture keeps
        // its own pointers to them, so tests can set them up and read their logs later.
        Environment environment = hubEnvironment();
        environment.tagSessions = tags;
        environment.memoryPolicy = memory;
        environment.externalWorkers = external;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    MessagingService& messaging() const { return runtime->messaging(); }

    // A listed worker with a session, of the given status and metadata.
    Worker list(const QString& name, WorkerStatus status = WorkerStatus::idle, StringMap metadata = {},
                bool withSession = true)
    {
        // The returned worker is a snapshot. The directory holds its own copy, so a later change
        // to one does not show in the other; tests use the snapshot for its IDs and name.
        Worker worker = makeWorker(name);
        worker.status = status;
        worker.metadata = metadata;
        // Just an ID is set here. Whether a message is also recorded with a session depends on it,
        // so `withSession = false` gives a listed worker whose chat lives in memory alone.
        if (withSession)
            worker.setSessionID(WorkSessionID::random());
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        return worker;
    }

    template <typename Adapter = RecordingAdapter>
    std::shared_ptr<Adapter> attach(const WorkerID& worker)
    {
        auto adapter = std::make_shared<Adapter>();
        // The fleet and the test share the adapter, so `fails` and `pause` can be switched after
        // attaching and take effect on the next prompt.
        fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.insert(worker, {adapter}); });
        return adapter;
    }

    ChatMessage userMessage(const WorkerID& worker, QString text)
    {
        ChatMessage message;
        // Every call makes a new ID, so two messages with equal text are still two messages. To
        // act out a phone's retry, a test must send the same `ChatMessage` object twice.
        message.id = randomUuid();
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::user(phone);
        message.body = ChatMessage::Body::text(std::move(text));
        message.sentAt = clock.now();
        return message;
    }

    void send(const ChatMessage& message) { runWithin(messaging().sendToWorker(message)); }

    QStringList queued(const WorkerID& worker) const
    {
        // A worker without an entry and one with an empty list both give an empty result here.
        // Tests that need to know the entry itself is gone ask `contains` on the queue map.
        QStringList texts;
        for (const QueuedPrompt& prompt : messaging().taskQueueByWorker().value(worker))
            texts.append(prompt.text);
        return texts;
    }

    QStringList chatTexts(const WorkerID& worker) const
    {
        QStringList texts;
        for (const ChatMessage& message : messaging().chatByWorker().value(worker)) {
            const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
            // A placeholder stands in for images and diffs, so the number and positions of the
            // lines still match the chat.
            texts.append(text ? text->text : u"(not text)"_s);
        }
        return texts;
    }

    // The stored events of the worker as "kind" or "finishedTask <summary>".
    QStringList storedEvents(const WorkerID& worker)
    {
        QStringList lines;
        // The limit of 50 is applied before the filter by worker, so events of the other workers
        // in the same test count towards it as well.
        QList<WorkerEvent> events = runWithin(stores().store()->recentEvents(50));
        // Sorted by ordinal here, so the expected lists can be written oldest first whatever order
        // the store returns.
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        for (const WorkerEvent& event : events) {
            if (event.workerID != worker)
                continue;
            QString line = event.kind.caseName();
            // A finished task without a summary still gets the separating blank: the line is
            // "finishedTask " with a trailing space, not "finishedTask".
            if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>())
                line += u' ' + finished->summary.value_or(QString());
            lines.append(line);
        }
        return lines;
    }

    QList<ChatMessage> recorded(const WorkerID& worker)
    {
        // This reads what the session manager has stored, while `chatTexts` reads the service's
        // chat in memory. Comparing the two shows whether a message was kept in both places, in
        // one or in neither.
        return runWithin(sessions->workerMessages(worker, 500));
    }

    // GoogleTest builds a new fixture object for each test, so these fakes start with empty logs
    // and default flags, and they exist before `SetUp` puts them in the environment.
    std::shared_ptr<RecordingTagSessions> tags = std::make_shared<RecordingTagSessions>();
    std::shared_ptr<RecordingMemoryPolicy> memory = std::make_shared<RecordingMemoryPolicy>();
    std::shared_ptr<FailingExternalWorkers> external = std::make_shared<FailingExternalWorkers>();
    const DeviceID phone = DeviceID::random();
};

// --- Sending a message to a worker.

TEST_F(MessagingTest, anAttachedWorkerGetsTheMessageUnlessBusyAndABusyOneQueuesIt)
{
    // `terminal` picks the adapter type and `queues` is the expected outcome: true for a prompt
    // left in the queue, false for one handed to the adapter at once.
    struct Case {
        const char* name;
        WorkerStatus status;
        bool terminal;
        bool queues;
    };
    // Six statuses count as busy and queue the message. Idle, paused, offline and error do not:
    // with an adapter attached, even an offline worker gets the prompt directly. The last row
    // repeats the first one's status with a terminal adapter and goes straight through.
    const QList<Case> cases{
        {"working", WorkerStatus::working, false, true},
        {"searching", WorkerStatus::searching, false, true},
        {"deploying", WorkerStatus::deploying, false, true},
        {"reviewing", WorkerStatus::reviewing, false, true},
        {"waitingApproval", WorkerStatus::waitingApproval, false, true},
        {"waitingClarification", WorkerStatus::waitingClarification, false, true},
        {"idle", WorkerStatus::idle, false, false},
        {"paused", WorkerStatus::paused, false, false},
        {"offline", WorkerStatus::offline, false, false},
        {"error", WorkerStatus::error, false, false},
        {"a terminal while working", WorkerStatus::working, true, false},
    };
    // Surrounding blanks are trimmed from the remembered turn only; it keeps 4000 characters.
    const QString text = u"  \n"_s + QString(5000, u'x') + u"\n"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Worker worker = list(QString::fromUtf8(c.name), c.status);
        // Only the test's pointer is converted to the base type. The fleet was given the
        // `TerminalAdapter` pointer, so the worker still has a terminal.
        const std::shared_ptr<RecordingAdapter> adapter =
            c.terminal ? std::shared_ptr<RecordingAdapter>(attach<TerminalAdapter>(worker.id)) : attach(worker.id);
        RuntimeLogCapture log;

        send(userMessage(worker.id, text));

        // The text has 5004 characters: three blanks, 5000 x and a newline. Trimming has to come
        // before the cut: 5000 x cut to 4000 gives this value, while cutting first would leave
        // 3997 x after the trim. The chat, the queue and the adapter get the text unchanged.
        EXPECT_EQ(messaging().lastUserTurnByID().value(worker.id), QString(4000, u'x'));
        EXPECT_EQ(chatTexts(worker.id), QStringList{text});
        EXPECT_EQ(recorded(worker.id).size(), 1);
        if (c.queues) {
            EXPECT_EQ(queued(worker.id), QStringList{text});
            EXPECT_TRUE(adapter->sent.isEmpty());
            // A queued prompt has no expected turn yet. It gets one when it is delivered; one
            // registered now would wait for a prompt that has not been sent.
            EXPECT_EQ(sessions->expectedTurnCount(worker.id), 0);
            EXPECT_EQ(log.lines, QStringList{u"info task-queue: queued a task for busy worker "_s
                                             + worker.id.description() + u" (1 pending)"_s});
        } else {
            EXPECT_EQ(adapter->sent, QStringList{text});
            EXPECT_EQ(queued(worker.id), QStringList{});
            // Taking the turn checks its kind as well: a user's message counts as chat, not as a
            // dispatched task.
            EXPECT_EQ(sessions->takeExpectedTurn(worker.id), ExpectedTurn::chat());
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
        }
        // Neither route stores a worker event: queueing or sending a prompt to an attached worker
        // does not by itself change its event history.
        EXPECT_EQ(storedEvents(worker.id), QStringList{});
    }
    // A message sent to a worker is not broadcast back to the phones. Broadcasts come from
    // `recordWorkerChat` and from the service's own notes when no runtime is attached.
    EXPECT_TRUE(broadcaster->chatMessages.isEmpty());
}

TEST_F(MessagingTest, aBusyWorkersQueueGrowsInOrderAndARepeatedIdIsHandledOnce)
{
    const Worker busy = list(u"Busy"_s, WorkerStatus::working);
    const std::shared_ptr<RecordingAdapter> busyAdapter = attach(busy.id);
    const ChatMessage first = userMessage(busy.id, u"one"_s);
    send(first);
    // The same object again, so the same ID. Four sends in total leave three prompts, and the log
    // line for "three" says 3 pending, not 4.
    send(first);
    send(userMessage(busy.id, u"two"_s));
    RuntimeLogCapture log;
    send(userMessage(busy.id, u"three"_s));
    EXPECT_EQ(queued(busy.id), (QStringList{u"one"_s, u"two"_s, u"three"_s}));
    EXPECT_EQ(log.lines, QStringList{u"info task-queue: queued a task for busy worker "_s + busy.id.description()
                                     + u" (3 pending)"_s});
    EXPECT_TRUE(busyAdapter->sent.isEmpty());

    // A phone's retry of a message already sent is not sent again.
    const Worker idle = list(u"Idle"_s);
    const std::shared_ptr<RecordingAdapter> idleAdapter = attach(idle.id);
    const ChatMessage message = userMessage(idle.id, u"run the tests"_s);
    send(message);
    send(message);
    EXPECT_EQ(idleAdapter->sent, QStringList{u"run the tests"_s});
    EXPECT_EQ(chatTexts(idle.id), QStringList{u"run the tests"_s});
    EXPECT_EQ(recorded(idle.id).size(), 1);
    // A second expected turn here would have no prompt behind it, and a later turn's end would be
    // matched to the wrong one.
    EXPECT_EQ(sessions->expectedTurnCount(idle.id), 1);
}

TEST_F(MessagingTest, aFailedSendWithdrawsItsTurnAndKeepsTheMessageAtTheHeadOfTheQueue)
{
    const Worker worker = list(u"Flaky"_s);
    const std::shared_ptr<RecordingAdapter> adapter = attach(worker.id);
    // The older prompt makes the position visible: a failed message put back at the end would come
    // after "older" instead of before it.
    messaging().editTaskQueueByWorker(
        [&](MessagingService::QueueByWorker& queues) { queues[worker.id].append({u"older"_s, std::nullopt}); });
    // This turn was expected before the send. After the failure one turn must be left and it must
    // be this one; a withdrawal that removed the oldest turn would leave the same count but the
    // chat turn in its place.
    sessions->expectTurn(ExpectedTurn::unattributed(), worker.id);
    adapter->fails = true;
    RuntimeLogCapture log;

    send(userMessage(worker.id, u"secret instruction"_s));

    EXPECT_EQ(adapter->sent, QStringList{u"secret instruction"_s});
    EXPECT_EQ(queued(worker.id), (QStringList{u"secret instruction"_s, u"older"_s}));
    EXPECT_EQ(sessions->expectedTurnCount(worker.id), 1);
    EXPECT_EQ(sessions->takeExpectedTurn(worker.id), ExpectedTurn::unattributed());
    // The whole line is compared, which also pins that the text of the message stays out of the
    // log. The line names the worker by ID, while the status message below names it for the user.
    EXPECT_EQ(log.lines, QStringList{u"warning task-queue: a message could not be delivered to "_s
                                     + worker.id.description() + u"; it waits at the head of its queue (2 pending)"_s});
    EXPECT_EQ(status().statusMessage(), u"Couldn\u2019t deliver a message to Flaky \u2014 it waits in the queue."_s);
    // The message stays in the chat although it was not delivered, and it is there once. The queue
    // is what brings it to the worker later.
    EXPECT_EQ(chatTexts(worker.id), QStringList{u"secret instruction"_s});
}

TEST_F(MessagingTest, workerAuthoredNonTextAndBlankMessagesChangeNothing)
{
    const Worker worker = list(u"Quiet"_s);
    const std::shared_ptr<RecordingAdapter> adapter = attach(worker.id);
    ChatMessage byWorker = userMessage(worker.id, u"I am done"_s);
    // A worker's own message belongs to the same conversation as the user's. Without the check on
    // the author, the worker would be prompted with its own words.
    byWorker.author = ChatMessage::Author::worker(worker.id);
    ChatMessage image = userMessage(worker.id, QString());
    image.body = ChatMessage::Body::imageReference(u"shot.png"_s);
    ChatMessage diff = userMessage(worker.id, QString());
    diff.body = ChatMessage::Body::diff(u"+1 -1"_s);
    for (const ChatMessage& message : {byWorker, image, diff, userMessage(worker.id, u" \n\t \n"_s)})
        send(message);
    // Even the chat stays empty, so these messages are turned away before anything is kept, not
    // merely before the adapter is called.
    EXPECT_TRUE(messaging().chatByWorker().isEmpty());
    EXPECT_TRUE(messaging().lastUserTurnByID().isEmpty());
    EXPECT_TRUE(adapter->sent.isEmpty());
    EXPECT_TRUE(recorded(worker.id).isEmpty());
}

// An engine that lists one running box.
QString listingEngine(const QTemporaryDir& folder, const QByteArray& listing)
{
    // The file name is fixed, so a second call in the same folder overwrites the first script.
    // Tests that loop over listings rely on this: the engine answers with the latest listing.
    const QString path = folder.filePath(u"engine"_s);
    QFile file(path);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The script ignores its arguments and prints the same listing for any command. The callers
    // write \\t and \\n in C++, so the shell's `printf` receives \t and \n and makes the tab and
    // the newline. A single quote or a percent sign in a listing would break the script.
    file.write("#!/bin/sh\nprintf '" + listing + "'\n");
    // Closed before it is run: the content has to be on disk, and Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

TEST_F(MessagingTest, withoutARuntimeALiveBoxParksTheMessageAndAGoneWorkerIsRefused)
{
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker,
                                                listingEngine(folder, "box-1\\tquillmar-agent\\trunning\\n")};
    runtime->sandbox().setContainerEngine(engine);
    runtime->sandbox().setDockerEngine(engine);
    const Worker boxed =
        list(u"Boxed"_s, WorkerStatus::offline, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"box-1"_s}});
    // This worker differs from the boxed one in its container name: box-2 is not in the engine's
    // listing, box-1 is. Neither has an adapter, so the listing alone decides between parking and
    // refusing.
    const Worker gone =
        list(u"Gone"_s, WorkerStatus::offline, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"box-2"_s}});
    const WorkerID unknown = WorkerID::random();
    RuntimeLogCapture log;

    send(userMessage(boxed.id, u"keep going"_s));
    send(userMessage(gone.id, u"are you there"_s));
    send(userMessage(unknown, u"hello?"_s));

    const QString explanation = u"Boxed hasn\u2019t checked back in since Quillmar restarted, but its box is still "
                                u"running. Your message is queued \u2014 it goes across the moment the runtime "
                                u"reconnects."_s;
    EXPECT_EQ(queued(boxed.id), QStringList{u"keep going"_s});
    // Parking stores an idle event for a worker that was listed as offline, while the refused
    // workers further down get no event at all.
    EXPECT_EQ(storedEvents(boxed.id), QStringList{u"idle"_s});
    EXPECT_EQ(chatTexts(boxed.id), (QStringList{u"keep going"_s, explanation}));
    EXPECT_TRUE(messaging().chatByWorker().value(boxed.id).last().author.isWorker());
    // The box's explanation, then the two refusals.
    ASSERT_EQ(broadcaster->chatMessages.size(), 3);
    EXPECT_EQ(broadcaster->chatMessages[0], messaging().chatByWorker().value(boxed.id).last());
    // Filtered by category, because looking for the box may log lines of its own that this test
    // does not pin.
    EXPECT_EQ(log.lines.filter(u"task-queue"_s),
              QStringList{u"info task-queue: parked a turn for "_s + boxed.id.description()
                          + u" \u2014 box alive, runtime not reattached (1 pending)"_s});

    // The refusal is said in the conversation: no failed turn turns the ended worker to error.
    for (const WorkerID& refused : {gone.id, unknown}) {
        EXPECT_EQ(storedEvents(refused), QStringList{});
        EXPECT_EQ(queued(refused), QStringList{});
        // The user's message is kept even though it was refused, and the refusal follows it in the
        // worker's name. This holds for an ID that is not in the directory too.
        EXPECT_EQ(chatTexts(refused).size(), 2);
        EXPECT_EQ(chatTexts(refused).last(), MessagingService::kNotRunning);
        EXPECT_TRUE(messaging().chatByWorker().value(refused).last().author.isWorker());
    }
    EXPECT_EQ(broadcaster->chatMessages.size(), 3);
}

TEST_F(MessagingTest, aTaggedSessionGetsTheAnswerToItsHeldAskThenAnInboxAndLosesNothingWithoutAGateway)
{
    const Worker tagged = list(u"Tagged"_s, WorkerStatus::offline, {{u"adopted"_s, u"true"_s}});
    const QUuid ask = randomUuid();
    tags->asks.insert(tagged.id, ask);

    send(userMessage(tagged.id, u"yes, go"_s));
    send(userMessage(tagged.id, u"and then stop"_s));
    // The gateway is not running: the held ask goes, the text waits in the inbox.
    const QUuid unanswered = randomUuid();
    tags->asks.insert(tagged.id, unanswered);
    // From here `answerCommand` returns false. The third message therefore goes both ways: first
    // as the answer to the held ask, then into the inbox, because the answer was not accepted.
    tags->gatewayRuns = false;
    send(userMessage(tagged.id, u"one more"_s));

    EXPECT_EQ(tags->log, (QStringList{u"takePendingTagAsk held"_s, u"answerCommand "_s + uuidText(ask) + u" yes, go 1"_s,
                                      u"takePendingTagAsk none"_s, u"addToTagInbox and then stop"_s,
                                      u"takePendingTagAsk held"_s,
                                      u"answerCommand "_s + uuidText(unanswered) + u" one more 1"_s,
                                      u"addToTagInbox one more"_s}));
    // The ask that could not be answered is not put back, so a further message would find none and
    // go to the inbox.
    EXPECT_FALSE(tags->asks.contains(tagged.id));
    // Each of the three messages stores a resumed event, whichever way its text went, and none of
    // them enters the task queue.
    EXPECT_EQ(storedEvents(tagged.id), (QStringList{u"resumed"_s, u"resumed"_s, u"resumed"_s}));
    EXPECT_EQ(queued(tagged.id), QStringList{});
}

// --- The chat log.

TEST_F(MessagingTest, theChatKeepsOneCopyOfAMessageAndItsNewest200)
{
    const Worker worker = list(u"Chatty"_s);
    const ChatMessage first = userMessage(worker.id, u"m0"_s);
    EXPECT_TRUE(runWithin(messaging().appendChat(first)));
    // The result tells the caller whether the message was new. The repeated ID returns false and
    // adds no second record to the session either.
    EXPECT_FALSE(runWithin(messaging().appendChat(first)));
    EXPECT_EQ(recorded(worker.id).size(), 1);
    // With "m0" this makes 201 messages for a chat that keeps 200, so exactly the oldest one falls
    // out and "m1" becomes the first.
    for (int index = 1; index <= 200; ++index)
        runWithin(messaging().appendChat(userMessage(worker.id, u"m"_s + QString::number(index))));
    const QStringList texts = chatTexts(worker.id);
    EXPECT_EQ(texts.size(), 200);
    EXPECT_EQ(texts.first(), u"m1"_s);
    EXPECT_EQ(texts.last(), u"m200"_s);

    // Without a session, or unlisted, nothing is recorded with a session.
    const Worker sessionless = list(u"Loose"_s, WorkerStatus::idle, {}, false);
    const WorkerID unlisted = WorkerID::random();
    for (const WorkerID& id : {sessionless.id, unlisted}) {
        runWithin(messaging().appendChat(userMessage(id, u"kept here only"_s)));
        EXPECT_EQ(chatTexts(id), QStringList{u"kept here only"_s});
        EXPECT_TRUE(recorded(id).isEmpty());
    }
}

TEST_F(MessagingTest, aWorkersMessageIsKeptInItsChatSentToThePhonesAndNotedInItsBooks)
{
    const Worker worker = list(u"Talker"_s);
    const auto said = [&](const QString& text) {
        // Built as a user's message for its ID, conversation and time; the author is then
        // replaced. It is returned so that the ID can be compared with the broadcast copy.
        ChatMessage message = userMessage(worker.id, text);
        message.author = ChatMessage::Author::worker(worker.id);
        runWithin(messaging().recordWorkerChat(message));
        return message;
    };
    const ChatMessage answer = said(u"  The folder holds the notes. <artifact title=\"Notes\">abcdef</artifact>\n"_s);
    EXPECT_EQ(chatTexts(worker.id).size(), 1);
    EXPECT_EQ(recorded(worker.id).size(), 1) << "kept with the worker's case";
    ASSERT_EQ(broadcaster->chatMessages.size(), 1);
    EXPECT_EQ(broadcaster->chatMessages[0].id, answer.id);
    // The prose is trimmed at both ends but keeps the artifact markup. The chat text itself is not
    // changed by this.
    EXPECT_EQ(messaging().lastWorkerProseByID().value(worker.id),
              u"The folder holds the notes. <artifact title=\"Notes\">abcdef</artifact>"_s);
    // Titles are stored in lower case: "Notes" is found under "notes", so later spellings of the
    // same title share one entry.
    const qint64 length = messaging().inlineArtifactTitlesByID().value(worker.id).value(u"notes"_s);
    EXPECT_GT(length, 0);

    // Blank text keeps the last prose; a shorter artifact of the same title keeps the longer
    // length; 5000 characters keep their first 4000.
    said(u" \n "_s);
    EXPECT_EQ(messaging().lastWorkerProseByID().value(worker.id).left(9), u"The folde"_s);
    said(u"<artifact title=\"notes\">a</artifact>"_s);
    EXPECT_EQ(messaging().inlineArtifactTitlesByID().value(worker.id).value(u"notes"_s), length);
    said(QString(5000, u'x'));
    EXPECT_EQ(messaging().lastWorkerProseByID().value(worker.id), QString(4000, u'x'));
    // Four worker messages, the blank one included: blank text leaves the prose alone but is still
    // kept and broadcast.
    EXPECT_EQ(chatTexts(worker.id).size(), 4);
    EXPECT_EQ(broadcaster->chatMessages.size(), 4);

    // A user's message recorded this way is kept and sent too, and changes neither book.
    const ChatMessage user = userMessage(worker.id, u"from the phone"_s);
    runWithin(messaging().recordWorkerChat(user));
    EXPECT_EQ(chatTexts(worker.id).last(), u"from the phone"_s);
    EXPECT_EQ(messaging().lastWorkerProseByID().value(worker.id), QString(4000, u'x'));
    EXPECT_EQ(broadcaster->chatMessages.size(), 5);
}

TEST_F(MessagingTest, aWorkersBooksChangeOnlyWithItsOwnTextAndStayBounded)
{
    const Worker worker = list(u"Writer"_s);
    const auto said = [&](ChatMessage::Body body) {
        ChatMessage message = userMessage(worker.id, u"unused"_s);
        message.author = ChatMessage::Author::worker(worker.id);
        message.body = std::move(body);
        runWithin(messaging().recordWorkerChat(message));
    };
    // Reads the map anew on each call and returns a copy, so a comparison after `said` sees the
    // current state and not an earlier one.
    const auto titles = [&] { return messaging().inlineArtifactTitlesByID().value(worker.id); };
    // The return type is spelled out so that the result is a real `QString`. Where Qt's string
    // builder is enabled, `+` yields an expression that refers to temporaries which end with the
    // lambda.
    const auto artifact = [](const QString& title, qsizetype length) -> QString {
        return u"<artifact title=\""_s + title + u"\">"_s + QString(length, u'b') + u"</artifact>"_s;
    };

    said(ChatMessage::Body::text(u"Plan: "_s + artifact(u"Plan"_s, 10)));
    const qint64 planLength = titles().value(u"plan"_s);
    const QString prose = messaging().lastWorkerProseByID().value(worker.id);
    // Images and diffs are kept and sent and leave both books alone.
    said(ChatMessage::Body::imageReference(u"img-1"_s));
    said(ChatMessage::Body::diff(u"+1 -0"_s));
    EXPECT_EQ(messaging().lastWorkerProseByID().value(worker.id), prose);
    EXPECT_EQ(titles().keys(), QList<QString>{u"plan"_s});
    EXPECT_EQ(chatTexts(worker.id).size(), 3);
    EXPECT_EQ(broadcaster->chatMessages.size(), 3);
    // A text without artifacts keeps the stored titles; a longer body raises the length.
    said(ChatMessage::Body::text(u"no artifacts here"_s));
    EXPECT_EQ(titles().value(u"plan"_s), planLength);
    said(ChatMessage::Body::text(artifact(u"PLAN"_s, 50)));
    // "PLAN" falls on the same key as "Plan", and its body of 50 characters beats the first one's
    // 10.
    EXPECT_GT(titles().value(u"plan"_s), planLength);

    // New titles past the limit are not kept; a kept one still grows.
    QString many;
    // The loop starts at 1 and stops below the limit, so it adds one title fewer than the limit;
    // together with "plan" the book is then exactly full.
    for (int n = 1; n < MessagingService::kArtifactTitleLimit; ++n)
        many += artifact(u"t"_s + QString::number(n), 1);
    said(ChatMessage::Body::text(many));
    ASSERT_EQ(titles().size(), MessagingService::kArtifactTitleLimit);
    // The title that no longer fits comes first in the text. It must be skipped without ending the
    // scan, or the longer "t7" behind it, 30 characters instead of 1, would not be seen.
    said(ChatMessage::Body::text(artifact(u"one too many"_s, 1) + artifact(u"t7"_s, 30)));
    EXPECT_EQ(titles().size(), MessagingService::kArtifactTitleLimit);
    EXPECT_FALSE(titles().contains(u"one too many"_s));
    EXPECT_GT(titles().value(u"t7"_s), 1);

    // Both books go with the worker.
    messaging().forget(worker.id);
    EXPECT_FALSE(messaging().inlineArtifactTitlesByID().contains(worker.id));
    EXPECT_FALSE(messaging().lastWorkerProseByID().contains(worker.id));
}

TEST_F(MessagingTest, aReplyInheritsLocalOnlyFromTheNewestUserMessageAlone)
{
    using P = std::optional<ChatMessage::Portability>;
    const P local = ChatMessage::Portability::localOnly;
    const P portable = ChatMessage::Portability::portable;
    struct Case {
        const char* name;
        QList<P> users;
        P reply;
        P stored;
    };
    // An unset reply after a local-only message becomes local-only, and after a portable one it
    // stays unset instead of becoming portable. In the third row the newest user message has no
    // setting, so the older local-only one no longer counts and the reply keeps its own value.
    const QList<Case> cases{
        {"after a local-only message", {local}, std::nullopt, local},
        {"after a portable message", {portable}, std::nullopt, std::nullopt},
        {"after an older local-only one", {local, std::nullopt}, portable, portable},
        {"into an empty chat", {}, portable, portable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Worker worker = list(QString::fromUtf8(c.name));
        for (const P& portability : c.users) {
            ChatMessage message = userMessage(worker.id, u"said"_s);
            message.portability = portability;
            runWithin(messaging().appendChat(message));
        }
        ChatMessage reply = userMessage(worker.id, u"answered"_s);
        reply.author = ChatMessage::Author::worker(worker.id);
        reply.portability = c.reply;
        runWithin(messaging().appendChat(reply));
        EXPECT_EQ(messaging().chatByWorker().value(worker.id).last().portability, c.stored);
        const QList<ChatMessage> stored = recorded(worker.id);
        // Looked up by ID, since the session also holds the user messages of the row and the order
        // of the stored list is not assumed.
        const auto found = std::find_if(stored.cbegin(), stored.cend(),
                                        [&](const ChatMessage& message) { return message.id == reply.id; });
        ASSERT_NE(found, stored.cend());
        // For the stored copy only local-only or not is compared, so an unset value and a portable
        // one are treated alike here; the exact value is checked on the chat in memory above.
        EXPECT_EQ(found->portability == ChatMessage::Portability::localOnly, c.stored == local);
    }
}

// --- Delivery of the next queued prompt.

TEST_F(MessagingTest, eachTurnEndSendsTheOldestPromptWithItsTurn)
{
    const Worker worker = list(u"Queued"_s);
    const std::shared_ptr<RecordingAdapter> adapter = attach(worker.id);
    const WorkTaskID task = WorkTaskID::random();
    messaging().editTaskQueueByWorker([&](MessagingService::QueueByWorker& queues) {
        // The first prompt belongs to a task and the others do not, which is why the expected
        // turns are a dispatch of that task followed by two chats.
        queues[worker.id] = {{u"first"_s, task}, {u"second"_s, std::nullopt}, {u"third"_s, std::nullopt}};
    });
    RuntimeLogCapture log;
    QList<std::optional<ExpectedTurn>> turns;
    for (int call = 0; call < 3; ++call) {
        runWithin(messaging().deliverNextQueuedPrompt(worker.id));
        // Taken after each delivery, so each turn is paired with the prompt just sent and none is
        // left over for the next round.
        turns.append(sessions->takeExpectedTurn(worker.id));
    }
    EXPECT_EQ(adapter->sent, (QStringList{u"first"_s, u"second"_s, u"third"_s}));
    EXPECT_EQ(turns, (QList<std::optional<ExpectedTurn>>{ExpectedTurn::dispatch(task), ExpectedTurn::chat(),
                                                          ExpectedTurn::chat()}));
    QStringList expected;
    for (const int remaining : {2, 1, 0})
        expected.append(u"info task-queue: delivered next queued task to "_s + worker.id.description() + u" ("_s
                        + QString::number(remaining) + u" remaining)"_s);
    EXPECT_EQ(log.lines, expected);
    // The last delivery removes the worker's entry from the map and does not leave an empty list
    // behind.
    EXPECT_FALSE(messaging().taskQueueByWorker().contains(worker.id));
    // An empty queue: nothing.
    runWithin(messaging().deliverNextQueuedPrompt(worker.id));
    EXPECT_EQ(adapter->sent.size(), 3);
}

TEST_F(MessagingTest, aDeliveryWithoutARuntimeKeepsTheQueueAndOneWithoutSessionsStillSends)
{
    const Worker detached = list(u"Detached"_s);
    messaging().editTaskQueueByWorker(
        [&](MessagingService::QueueByWorker& queues) { queues[detached.id] = {{u"waits"_s, std::nullopt}}; });
    {
        RuntimeLogCapture log;
        runWithin(messaging().deliverNextQueuedPrompt(detached.id));
        EXPECT_TRUE(log.lines.isEmpty());
        // The prompt is left in place, without a warning, and goes out once an adapter is
        // attached, as the second half shows.
        EXPECT_EQ(queued(detached.id), QStringList{u"waits"_s});
    }
    // Before start-up opened the session store.
    const std::shared_ptr<RecordingAdapter> adapter = attach(detached.id);
    // The service loses its session manager here, but the fixture's `sessions` still points to it,
    // so the test can check that no turn was registered there.
    stores().setSessions(nullptr);
    runWithin(messaging().deliverNextQueuedPrompt(detached.id));
    EXPECT_EQ(adapter->sent, QStringList{u"waits"_s});
    EXPECT_EQ(sessions->expectedTurnCount(detached.id), 0);
    EXPECT_FALSE(messaging().taskQueueByWorker().contains(detached.id));
}

TEST_F(MessagingTest, aFailedDeliveryPutsThePromptBackAndTwoDeliveriesTakeDifferentPrompts)
{
    const Worker worker = list(u"Twice"_s);
    const std::shared_ptr<RecordingAdapter> adapter = attach(worker.id);
    adapter->pause = true;
    messaging().editTaskQueueByWorker([&](MessagingService::QueueByWorker& queues) {
        queues[worker.id] = {{u"a"_s, std::nullopt}, {u"b"_s, std::nullopt}, {u"c"_s, std::nullopt}};
    });
    // QCoro tasks start running when they are called. The first has taken "a" and is in the
    // adapter's pause when the second starts, so a prompt has to leave the queue before it is
    // sent; if it left afterwards, both calls would send "a".
    QCoro::Task<void> first = messaging().deliverNextQueuedPrompt(worker.id);
    QCoro::Task<void> second = messaging().deliverNextQueuedPrompt(worker.id);
    runWithin(std::move(first));
    runWithin(std::move(second));
    EXPECT_EQ(adapter->sent, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(queued(worker.id), QStringList{u"c"_s});

    adapter->fails = true;
    RuntimeLogCapture log;
    runWithin(messaging().deliverNextQueuedPrompt(worker.id));
    EXPECT_EQ(queued(worker.id), QStringList{u"c"_s});
    // The two turns belong to "a" and "b", which were sent. The one for "c" was withdrawn along
    // with the failed delivery.
    EXPECT_EQ(sessions->expectedTurnCount(worker.id), 2);
    EXPECT_EQ(log.lines.filter(u"delivered next"_s), QStringList{});
    EXPECT_EQ(log.lines.filter(u"warning task-queue"_s).size(), 1);
}

// --- Turn memory.

TEST_F(MessagingTest, theTurnsExchangeIsCapturedOnlyWhenItSucceededWithProseAndANotebook)
{
    // An absent `summary`, `prose` or `userTurn` means that the row does not set it. `exchange` is
    // what reaches curation, and an empty one means that nothing may reach it.
    struct Case {
        const char* name;
        bool listed;
        StringMap metadata;
        bool withSession;
        MemoryPreference preference;
        bool success;
        std::optional<QString> summary;
        std::optional<QString> prose;
        std::optional<QString> userTurn;
        // "queued <scope> <autonomous> <reply chars> <user chars>", or the skipped line's fields.
        QString line;
        QString exchange;
    };
    (void)stores().knowledgeCuration();
    // The discarded call above is made for its effect on the fixture. `made` is dereferenced in
    // every row, so the test stops here if it is null.
    ASSERT_TRUE(knowledgeCuration->made);
    // The prose field in the skipped line is about the text that would be captured, not the
    // remembered prose alone: the unlisted row has just the summary "Done" and still reads
    // prose=present. In the autonomous row the `automationID` is empty, so it is the key's
    // presence that counts.
    const QList<Case> cases{
        {"an empty summary takes the prose", true, {}, true, MemoryPreference::both, true, u""_s, u"the prose"_s,
         u"do it"_s, u"queued {session} 0 9 5"_s, u"{session} | the prose | do it | autonomous 0"_s},
        {"the summary comes first", true, {}, true, MemoryPreference::both, true, u"Summary"_s, u"the prose"_s,
         std::nullopt, u"queued {session} 0 7 0"_s, u"{session} | Summary | - | autonomous 0"_s},
        {"a failed turn", true, {}, true, MemoryPreference::both, false, u"Summary"_s, u"the prose"_s, u"do it"_s,
         u"skipped success=0 summary=present prose=present worker=found session=ok"_s, {}},
        {"memory off", true, {}, true, MemoryPreference::off, true, std::nullopt, u"the prose"_s, u"do it"_s,
         u"skipped success=1 summary=empty prose=present worker=found session=ok"_s, {}},
        {"no prose", true, {}, true, MemoryPreference::both, true, std::nullopt, std::nullopt, u"do it"_s,
         u"skipped success=1 summary=empty prose=empty worker=found session=ok"_s, {}},
        {"a solution without a session", true, {{u"solutionID"_s, u"sol-1"_s}}, false, MemoryPreference::solution,
         true, u"Done"_s, std::nullopt, std::nullopt, u"queued solution:sol-1 0 4 0"_s,
         u"solution:sol-1 | Done | - | autonomous 0"_s},
        {"an autonomous run", true, {{u"automationID"_s, u""_s}}, true, MemoryPreference::session, true, u"Done"_s,
         std::nullopt, u"go"_s, u"queued {session} 1 4 2"_s, u"{session} | Done | go | autonomous 1"_s},
        {"an unlisted worker", false, {}, false, MemoryPreference::both, true, u"Done"_s, std::nullopt, std::nullopt,
         u"skipped success=1 summary=present prose=present worker=missing session=unset"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Worker worker = makeWorker(QString::fromUtf8(c.name));
        if (c.listed)
            worker = list(worker.name, WorkerStatus::idle, c.metadata, c.withSession);
        const QString sessionKey = worker.sessionID() ? u"session:"_s + worker.sessionID()->description() : QString();
        // The session ID is random, so the table writes {session} and it is filled in once the
        // row's worker exists. The text is taken by value, since `replace` changes the string it
        // is called on.
        const auto fill = [&](QString text) { return text.replace(u"{session}"_s, sessionKey); };
        memory->preference = c.preference;
        memory->log.clear();
        if (c.prose)
            messaging().editLastWorkerProseByID([&](MessagingService::TextByWorker& prose) { prose.insert(worker.id, *c.prose); });
        if (c.userTurn) {
            const std::shared_ptr<RecordingAdapter> adapter = attach(worker.id);
            // The user's turn is recorded through a real send and not set directly, so the row
            // covers the path from a message to the captured exchange. The adapter lets that send
            // succeed.
            send(userMessage(worker.id, *c.userTurn));
        }
        // The same curation object serves all rows, so the exchanges of the row before are dropped
        // first.
        knowledgeCuration->made->exchanges.clear();
        RuntimeLogCapture log;

        runWithin(messaging().captureTurnMemory(worker.id, c.success, c.summary));

        // The fields are split at blanks, which works because no scope holds one. "queued
        // solution:sol-1 0 4 0" gives the scope, autonomous 0, the four characters of "Done" and
        // no user text.
        const QStringList parts = fill(c.line).split(u' ');
        QString expected;
        if (parts[0] == u"queued")
            expected = u"info memory capture queued \u2014 scope="_s + parts[1] + u" autonomous="_s + parts[2]
                       + u" replyChars="_s + parts[3] + u" userTurnChars="_s + parts[4];
        else
            expected = u"info memory capture skipped \u2014 "_s + parts.mid(1).join(u' ');
        EXPECT_EQ(log.lines.filter(u"memory capture"_s), QStringList{expected});
        EXPECT_EQ(knowledgeCuration->made->exchanges, c.exchange.isEmpty() ? QStringList{} : QStringList{fill(c.exchange)});
        // The preference is asked for only after a successful turn of a listed worker with some
        // text to keep. Otherwise the policy is not consulted at all. `first` is used because a
        // `writeScope` line may follow.
        if (c.success && c.listed && !QString(c.summary.value_or(QString()) + c.prose.value_or(QString())).isEmpty())
            EXPECT_EQ(memory->log.first(), u"memoryPreference "_s + worker.name);
        else
            EXPECT_EQ(memory->log, QStringList{});
        // Both remembered texts are dropped whatever the outcome, failed and skipped captures
        // included, so the next turn cannot be captured with words from this one.
        EXPECT_FALSE(messaging().lastUserTurnByID().contains(worker.id));
        EXPECT_FALSE(messaging().lastWorkerProseByID().contains(worker.id));
    }
}

TEST_F(MessagingTest, aUserMessageDuringTheCaptureIsClearedWithTheTurn)
{
    const Worker worker = list(u"Meanwhile"_s);
    attach(worker.id);
    send(userMessage(worker.id, u"before"_s));
    (void)stores().knowledgeCuration();
    ASSERT_TRUE(knowledgeCuration->made);
    // The task starts inside the hook but may outlast it, so it is kept here and run to its end
    // below, before the worker and the fixture go away.
    std::optional<QCoro::Task<void>> during;
    knowledgeCuration->made->during = [&] { during.emplace(messaging().sendToWorker(userMessage(worker.id, u"after"_s))); };

    runWithin(messaging().captureTurnMemory(worker.id, true, u"Done"_s));
    ASSERT_TRUE(during);
    runWithin(std::move(*during));

    // The exchange holds "before": the user's text was read before curation was called, so a
    // message that arrives during the call does not change what is captured.
    EXPECT_EQ(knowledgeCuration->made->exchanges,
              QStringList{u"session:"_s + worker.sessionID()->description() + u" | Done | before | autonomous 0"_s});
    EXPECT_FALSE(messaging().lastUserTurnByID().contains(worker.id));
}

// --- A worker behind the ingest gateway.

TEST_F(MessagingTest, aFailedExternalPromptRemovesExactlyItsTurnAndRethrows)
{
    const WorkerID worker = WorkerID::random();
    const WorkTaskID task = WorkTaskID::random();
    // A dispatch turn is already expected for this worker. A failed chat prompt must take back its
    // own turn and leave this one, so the kind is checked below as well as the count.
    sessions->expectTurn(ExpectedTurn::dispatch(task), worker);
    // A try block and not `EXPECT_THROW`, because the code and the message must come through
    // unchanged, not just an exception of the right type.
    try {
        runWithin(messaging().promptExternalWorkerExpectingChat(u"here is the file"_s, worker));
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.rawCode(), 7);
        EXPECT_EQ(error.message(), u"the gateway dropped it"_s);
    }
    EXPECT_EQ(external->sent, QStringList{u"here is the file"_s});
    EXPECT_EQ(sessions->expectedTurnCount(worker), 1);
    EXPECT_EQ(sessions->takeExpectedTurn(worker), ExpectedTurn::dispatch(task));

    external->fails = false;
    runWithin(messaging().promptExternalWorkerExpectingChat(u"and another"_s, worker));
    // The dispatch turn was taken above, so the turn found here is the one the successful prompt
    // registered and left in place.
    EXPECT_EQ(sessions->takeExpectedTurn(worker), ExpectedTurn::chat());
}

// --- Whether a box is alive.

TEST_F(MessagingTest, aBoxIsAliveUnlessTheEnginesCensusShowsItGone)
{
    struct Case {
        const char* name;
        StringMap metadata;
        QByteArray listing;
        bool parked;
        bool alive;
    };
    const StringMap local{{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"box-1"_s}};
    // The first row is not alive although a box is running, because the worker names no container.
    // The remote box is alive despite an empty listing, since the local engine cannot speak for
    // it. A parked box is alive although the listing lacks it, whereas an unparked one in that
    // position is gone.
    const QList<Case> cases{
        {"no container name", {{u"backend"_s, u"docker:local"_s}}, "box-1\\tquillmar\\trunning\\n", false, false},
        {"a box elsewhere", {{u"backend"_s, u"remote:cloud"_s}, {u"containerName"_s, u"far"_s}}, "", false, true},
        {"listed running", local, "box-1\\tquillmar\\trunning\\n", false, true},
        {"listed stopped", local, "box-1\\tquillmar\\texited\\n", false, false},
        {"not listed", local, "box-9\\tquillmar\\trunning\\n", false, false},
        {"parked", local, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, listingEngine(folder, c.listing)};
        runtime->sandbox().setContainerEngine(engine);
        runtime->sandbox().setDockerEngine(engine);
        if (c.parked)
            runtime->sandbox().addParkedContainer(u"box-1"_s);
        Worker worker = makeWorker(u"Box"_s);
        worker.metadata = c.metadata;
        EXPECT_EQ(runWithin(runtime->sandbox().isBoxAlive(worker)), c.alive);
        // One runtime serves all rows and the check after the loop. If box-1 stayed parked after
        // the last row, that check would pass because of the parking and not because the engine
        // gives no answer.
        runtime->sandbox().removeParkedContainer(u"box-1"_s);
    }
    // No engine answers: nothing shows the box gone.
    const sandbox::ContainerEngineStatus failing{sandbox::ContainerEngine::docker, listingEngine(folder, "") + u"-missing"_s};
    // The path points to a file that does not exist, so the engine cannot be run. That differs
    // from an engine that runs and lists nothing: an empty listing is an answer and shows the box
    // gone, a failure shows nothing.
    runtime->sandbox().setContainerEngine(failing);
    runtime->sandbox().setDockerEngine(failing);
    Worker worker = makeWorker(u"Box"_s);
    worker.metadata = local;
    EXPECT_TRUE(runWithin(runtime->sandbox().isBoxAlive(worker)));
}

// --- Removal.

TEST_F(MessagingTest, forgettingAWorkerDropsItsQueueAndTitlesOnly)
{
    // Neither ID is in the directory: `forget` works on the ID alone and does not need the worker
    // to be listed still.
    const WorkerID worker = WorkerID::random();
    const WorkerID other = WorkerID::random();
    messaging().editTaskQueueByWorker([&](MessagingService::QueueByWorker& queues) {
        queues[worker] = {{u"a"_s, std::nullopt}};
        queues[other] = {{u"b"_s, std::nullopt}};
    });
    messaging().editInlineArtifactTitlesByID(
        [&](MessagingService::ArtifactTitlesByWorker& titles) { titles[worker].insert(u"Report"_s, 12); });
    messaging().forget(worker);
    EXPECT_FALSE(messaging().taskQueueByWorker().contains(worker));
    EXPECT_TRUE(messaging().taskQueueByWorker().contains(other));
    // The whole map is empty and not just without a matching title, because the worker's entry was
    // the only one and is removed together with its contents.
    EXPECT_TRUE(messaging().inlineArtifactTitlesByID().isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
