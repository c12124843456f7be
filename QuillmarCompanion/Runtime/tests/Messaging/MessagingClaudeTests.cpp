// A real claude worker against the scripted model server, messaged through the runtime's own
// conversations: a phone's message during a running turn waits in the worker's queue and goes
// across when the turn ends, the phone's retry of it is not sent again, and a message typed on
// this computer once the worker is idle goes straight across.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class ConversationBase : public OwnConversationsBase {
protected:
    void deliver(Payload payload)
    {
        const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
        runWithin(hub->handleInbound(std::move(payload), phone, noReply), kStartLimit);
    }

    qsizetype finishedTurns(const WorkerID& worker) { return storedKinds(worker).count(u"finishedTask"_s); }

    const DeviceID phone = DeviceID::random();
};

using ConversationClaudeTest = ScriptedClaudeTest<ConversationBase>;

// The most times one request to the model holds `text`: a prompt sent twice is in the
// conversation twice.
qsizetype mostTimesSent(const quillmar::testing::ScriptedModelServer& server, const QString& text)
{
    qsizetype most = 0;
    for (const quillmar::testing::RecordedRequest& request : server.requests("/v1/messages"))
        most = std::max(most, request.body.count(text.toUtf8()));
    return most;
}

TEST_F(ConversationClaudeTest, aPhoneMessageDuringATurnWaitsForItsEndAndIsSentOnce)
{
    const QString phoneText = u"Phone asks: summarise the notes"_s;
    const QString macText = u"Mac says: thank you"_s;
    quillmar::testing::ModelRule first = quillmar::tests::textRule(u"Read the notes"_s, u"Read them."_s);
    // The first answer is held back, so the phone's message arrives while the turn runs.
    first.fault = quillmar::testing::ModelFault::slow(1 << 20, 3s);
    server.addRule(quillmar::tests::textRule(macText, u"You are welcome."_s));
    server.addRule(quillmar::tests::textRule(phoneText, u"Summarised."_s));
    server.addRule(first);
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());

    runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt, {},
                                           std::nullopt, u"Read the notes"_s),
              kStartLimit);
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    const WorkerID worker = hub->directory().workers().first().id;
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Worker> listed = listedWorker(hub->directory().workers().first().name);
        return listed && listed->status == WorkerStatus::working;
    }, 60000)) << storedKinds(worker).join(u' ').toStdString();
    ASSERT_EQ(finishedTurns(worker), 0) << "the first turn ended before the phone's message";

    ChatMessage message;
    message.id = randomUuid();
    message.conversationID = worker.rawValue();
    message.author = ChatMessage::Author::user(phone);
    message.body = ChatMessage::Body::text(phoneText);
    message.sentAt = SystemClock::shared().now();
    deliver(Payload::ChatMessageCase{._0 = message});
    deliver(Payload::ChatMessageCase{._0 = message});
    ASSERT_EQ(hub->messaging().taskQueueByWorker().value(worker).size(), 1);
    EXPECT_EQ(mostTimesSent(server, phoneText), 0);

    // The turn's end sends it: the model gets it as the next prompt, once.
    ASSERT_TRUE(waitUntil([&] { return finishedTurns(worker) >= 2; }, 90000)) << storedKinds(worker).join(u' ').toStdString();
    EXPECT_FALSE(hub->messaging().taskQueueByWorker().contains(worker));
    EXPECT_EQ(mostTimesSent(server, phoneText), 1);

    // Typed on this computer while the worker is idle: sent at once, the phone's message
    // still once in the conversation.
    ASSERT_TRUE(waitUntil([&] { return listedWorker(hub->directory().workers().first().name)->status != WorkerStatus::working; }));
    runWithin(hub->sendChatFromMac(u"  "_s + macText + u"\n"_s, worker.rawValue()));
    ASSERT_TRUE(waitUntil([&] { return finishedTurns(worker) >= 3; }, 90000)) << storedKinds(worker).join(u' ').toStdString();
    EXPECT_EQ(mostTimesSent(server, macText), 1);
    EXPECT_EQ(mostTimesSent(server, phoneText), 1);
    QStringList texts;
    for (const ChatMessage& kept : hub->messaging().chatByWorker().value(worker))
        texts.append(chatText(kept));
    EXPECT_EQ(texts.count(phoneText), 1);
    EXPECT_EQ(texts.count(macText), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
