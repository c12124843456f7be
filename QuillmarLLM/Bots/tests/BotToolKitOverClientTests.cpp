// The bot tool catalogue through the real chat-completions client and a scripted model server:
// the tools the server received are the catalogue's, unchanged, and an "ask_question" call the
// model makes comes back through the client into a question.

#include "QuillmarLLM/Bots/BotToolKit.h"

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "BotToolsFixtures.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/tests/ProviderTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

using namespace quillmar;
using namespace quillmar::bots;
using namespace quillmar::llm;
using namespace quillmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Runs the real client against a scripted server that lives as long as one test. A test adds its
// rules to the server, sends a prompt through ask(), and then looks either at the calls that came
// back or, through sentTools(), at what the server received. GoogleTest builds a new fixture for
// each test, so neither rules nor recorded requests carry over.
class BotToolKitOverClientTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    OpenAICompatibleClient client() const
    {
        return OpenAICompatibleClient(server.url(u"/v1"_s).toString(), u"dummy-key"_s, {}, {}, std::nullopt, 256, {});
    }

    // The calls of one streamed turn asking `prompt` with `tools`; the failure when it failed.
    QList<LLMToolCall> ask(const QString& prompt, const QList<LLMToolSpec>& tools) const
    {
        const QList<LLMMessage> messages{LLMMessage{LLMRole::user, prompt, {}, {}, std::nullopt}};
        // Waits for the whole stream, with 20 seconds as the limit.
        const quillmar::tests::CollectedStream read =
            quillmar::tests::runWithin(quillmar::tests::collect(client().streamWithTools(messages, u"bot"_s, tools)), 20s);
        // These are EXPECT checks because the ASSERT macros return without a value, which a
        // function returning a list cannot do. After a failure the list may be empty, so callers
        // check its size before indexing.
        EXPECT_FALSE(read.error.has_value());
        EXPECT_FALSE(read.otherFailure.has_value()) << read.otherFailure.value_or(QString()).toStdString();
        QList<LLMToolCall> calls;
        for (const LLMStreamEvent& event : read.events) {
            // A later event with calls replaces the earlier ones instead of adding to them. A turn
            // without such an event gives an empty list.
            if (const auto* toolCalls = std::get_if<LLMStreamEvent::ToolCalls>(&event.value))
                calls = toolCalls->calls;
        }
        return calls;
    }

    // The "tools" member of each request the server received, in order.
    QList<QJsonArray> sentTools() const
    {
        QList<QJsonArray> out;
        // A request without a "tools" member adds an empty array, so positions still match the
        // order of the requests.
        for (const RecordedRequest& request : server.requests("/v1/chat/completions"))
            out.append(QJsonDocument::fromJson(request.body).object().value(u"tools").toArray());
        return out;
    }

    ScriptedModelServer server;
};

} // namespace

TEST_F(BotToolKitOverClientTest, TheCatalogueReachesTheModelUnchanged)
{
    const QList<LLMToolSpec> everything =
        BotToolKit::specs({u"nightly-backup"_s, u"report"_s}, true, true, true, true, true);
    const QList<LLMToolSpec> nothing = BotToolKit::specs({}, false, false, false, false, false);
    // No rule is set in this test, so the model's answer holds no calls. The two asks matter for
    // the requests they leave: sent[0] is the full catalogue and sent[1] the smallest one.
    EXPECT_TRUE(ask(u"hello"_s, everything).isEmpty());
    EXPECT_TRUE(ask(u"hello"_s, nothing).isEmpty());

    const QList<QJsonArray> sent = sentTools();
    ASSERT_EQ(sent.size(), 2);
    const QByteArray all = bots::tests::golden("tools-everything.json");
    const QByteArray two = bots::tests::golden("tools-nothing.json");
    // An empty golden text would parse to an empty array, so it is caught here, before the
    // comparison.
    ASSERT_FALSE(all.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    // Both sides are parsed JSON: spacing and the order of members do not count, but the order of
    // the tools does.
    EXPECT_EQ(sent[0], QJsonDocument::fromJson(all).array());
    EXPECT_EQ(sent[1], QJsonDocument::fromJson(two).array());
}

TEST_F(BotToolKitOverClientTest, AnAskQuestionCallComesBackAsAQuestion)
{
    ModelRule asks;
    // A rule answers a prompt that holds its text, so "Back up, but which region?" meets this rule
    // and "no question here" the second.
    asks.userTextHolds = u"which region"_s;
    asks.toolName = BotToolKit::Name::askQuestion.toString();
    // The 3 is no text and is skipped, which leaves two choices in their order.
    asks.toolArguments = QJsonObject{{u"question"_s, u"Which region should the backup go to?"_s},
                                     {u"choices"_s, QJsonArray{u"eu-west"_s, 3, u"us-east"_s}}};
    server.addRule(asks);
    ModelRule refuses;
    refuses.userTextHolds = u"no question"_s;
    refuses.toolName = BotToolKit::Name::askQuestion.toString();
    // The two choices would be enough, so the missing question is the one reason for a refusal.
    refuses.toolArguments = QJsonObject{{u"choices"_s, QJsonArray{u"a"_s, u"b"_s}}};
    server.addRule(refuses);

    // Even with no jobs and each switch off, "ask_question" is on offer.
    const QList<LLMToolSpec> tools = BotToolKit::specs({}, false, false, false, false, false);
    const QList<LLMToolCall> calls = ask(u"Back up, but which region?"_s, tools);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, u"ask_question"_s);
    const auto question = BotToolKit::question(calls[0]);
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(question));
    EXPECT_EQ(std::get<BotQuestion>(question).text, u"Which region should the backup go to?"_s);
    EXPECT_EQ(std::get<BotQuestion>(question).choices, (QStringList{u"eu-west"_s, u"us-east"_s}));

    const QList<LLMToolCall> refused = ask(u"no question here"_s, tools);
    ASSERT_EQ(refused.size(), 1);
    const auto refusal = BotToolKit::question(refused[0]);
    ASSERT_TRUE(std::holds_alternative<BotQuestion::Refusal>(refusal));
    EXPECT_EQ(std::get<BotQuestion::Refusal>(refusal), BotQuestion::Refusal::noText);
}
