// A brief asked of a model through the real chat-completions and Messages clients against a
// scripted model server: the plan's texts and response format as the provider receives them,
// the answer read back into a brief, and a failed request that leaves no brief.

#include "models/Brief/BriefPrompt.h"
#include "models/Brief/BriefText.h"
#include "models/Brief/tests/FactPackFixture.h"

#include "QuillmarLLM/AnthropicMessagesClient.h"
#include "QuillmarLLM/AnthropicWire.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "TaskWait.h"
#include "TestText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>

namespace quillmar {
namespace {

using namespace tests::factpack;
using namespace std::chrono_literals;
using tests::q;
using Kind = BriefChapter::Kind;

// A blocked worker, a waiting and a running task in a session.
FactPack::Input fleet()
{
    // The last argument of each helper that takes a hex value becomes the tag: 0x10 for Deploy
    // turns up as #00000010 in the scripted answer, and worker 1 as #00000001.
    FactPack::Input input = emptyInput();
    input.workers = {worker(q("Ada"), WorkerStatus::waitingApproval, 1)};
    input.sessions = {session(q("Launch"), WorkSessionStatus::active, 0x50)};
    input.tasks = {task(q("Deploy"), WorkTaskStatus::waiting, 0x10, minutesAgo(5)),
                   task(q("Ship"), WorkTaskStatus::running, 0x30)};
    return input;
}

// The model's answer: prose and a code fence around the object, an invented tag, a known tag in
// the prose, the chapters out of order and a summary far over its budget.
QString scriptedAnswer()
{
    // Eighty words are more than the open-work chapter may hold, so decoding has to cut this
    // summary.
    QStringList long80;
    for (int n = 0; n < 80; ++n)
        long80.append(QStringLiteral("word"));
    // Of the item's tokens #deadbeef names nothing in the plan and is dropped, #00000001 stays,
    // and #00000010 is lifted out of the text and joins behind it.
    return q("Here is the brief you asked for:\n```json\n{\"headline\":\"Deploy waits on you.\",\"chapters\":["
             "{\"chapter\":\"openWork\",\"summary\":\"%1\",\"items\":[]},"
             "{\"chapter\":\"needsAttention\",\"summary\":\"Ada is blocked.\",\"items\":["
             "{\"text\":\"Deploy #00000010 waits for approval.\",\"tokens\":[\"#deadbeef\",\"#00000001\"]}]}]}\n"
             "```\nLet me know if you need more.")
        .arg(long80.join(u' '));
}

// What a caller makes of a model's reply: the brief, or none when the request fails.
QCoro::Task<std::optional<Brief>> askForBrief(const llm::LLMToolClient& client, BriefPlan plan)
{
    // The plan is a by-value parameter, so the coroutine frame owns it across the co_await. The
    // client is only referenced and has to outlive the task.
    const QList<llm::LLMMessage> messages{
        llm::LLMMessage{llm::LLMRole::system, BriefPrompt::system(), {}, {}, {}},
        llm::LLMMessage{llm::LLMRole::user, BriefPrompt::user(plan), {}, {}, {}}};
    try {
        // decode returns an optional itself, so a reply that arrives but holds no usable brief
        // ends as nullopt too, without an exception.
        const QString reply =
            co_await client.completeJSON(messages, QStringLiteral("brief-model"), BriefPrompt::responseFormat(plan), {});
        co_return BriefPrompt::decode(reply, plan, kNow);
    } catch (const llm::LLMError&) {
        // Only an LLMError is turned into "no brief"; another exception would pass on to whoever
        // awaits the task.
        co_return std::nullopt;
    }
}

// Holds the scripted server and one plan for the tests. GoogleTest makes a new fixture for each
// test, so rules and recorded requests do not carry over from one to the next.
class BriefOverClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to run before a test asks it for the URL that its client is built with.
        server.start();
        const EnglishLocale english;
        // With no last brief the window is the last 24 hours. The short budget has room for three
        // chapters, and this fleet fills two of them.
        plan = BriefPlan::make(fleet(), std::nullopt, 100000, BriefBudget::shortBrief());
    }

    void answerWith(std::optional<testing::ModelFault> fault = std::nullopt)
    {
        testing::ModelRule rule;
        // BriefPrompt::user writes this heading for any plan, so the rule matches the brief
        // request of either client. Call answerWith before asking, or no rule is there to answer.
        rule.userTextHolds = QStringLiteral("CHAPTERS TO WRITE");
        rule.text = scriptedAnswer();
        rule.fault = std::move(fault);
        server.addRule(std::move(rule));
    }

    QJsonObject onlyRequestBody(const QByteArray& path) const
    {
        const QList<testing::RecordedRequest> requests = server.requests(path);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The empty object on the next line keeps first() off an empty list and lets the
        // caller's checks fail instead.
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(requests.first().body).object();
    }

    void expectBrief(const std::optional<Brief>& brief) const
    {
        // A fatal failure leaves this helper alone, not the calling test, which still goes on to
        // check the recorded request.
        ASSERT_TRUE(brief);
        EXPECT_EQ(brief->status, Brief::Status::ready);
        EXPECT_EQ(brief->periodStart, plan.periodStart);
        EXPECT_EQ(brief->headline, u"Deploy waits on you.");
        ASSERT_EQ(brief->chapters.size(), 2);
        // The answer names openWork first; the decoded brief follows the plan's order, so
        // needsAttention is at index 0.
        const BriefChapter& attention = brief->chapters[0];
        const BriefChapter& open = brief->chapters[1];
        EXPECT_EQ(attention.type, Kind::needsAttention);
        EXPECT_EQ(open.type, Kind::openWork);
        EXPECT_EQ(open.title, u"Open work");
        const qint64 openBudget = plan.chapterOfKind(Kind::openWork)->wordBudget;
        // Staying under 80 shows that the summary was really cut, which the budget check alone
        // would not prove if the budget were 80 or more.
        EXPECT_LT(open.wordCount(), 80);
        EXPECT_LE(open.wordCount(), openBudget);
        ASSERT_EQ(attention.items.size(), 1);
        EXPECT_EQ(attention.items[0].text, u"Deploy waits for approval.");
        EXPECT_EQ(attention.items[0].referenceTokens, (QStringList{q("#00000001"), q("#00000010")}));
        QStringList references;
        for (const FactPack::Reference& reference : brief->references)
            references.append(reference.token);
        // Sorted because this check is about which references are kept, not about their order.
        references.sort();
        EXPECT_EQ(references, (QStringList{q("#00000001"), q("#00000010")}));
        // The cut summary is appended from the brief itself, as its length depends on the budget.
        // The chapter has no items, so the transcript ends there.
        EXPECT_EQ(brief->transcript, q("Deploy waits on you.\n\nNeeds attention\nAda is blocked.\n"
                                       "\u2022 Deploy waits for approval.\n\nOpen work\n")
                                         + open.summary);
    }

    testing::ScriptedModelServer server;
    BriefPlan plan;
};

TEST_F(BriefOverClientTest, throughChatCompletionsTheFormatGoesAsItIs)
{
    // The scripted answer fills exactly these two chapters; with another plan the checks in
    // expectBrief would not fit.
    ASSERT_EQ(plan.chapterIDs(), (QStringList{q("needsAttention"), q("openWork")}));
    answerWith();
    const llm::OpenAICompatibleClient client(server.url(QStringLiteral("/v1")).toString(), QStringLiteral("dummy-key"),
                                             {}, {}, std::nullopt, 1024, {});
    expectBrief(tests::runWithin(askForBrief(client, plan), 20s));

    const QJsonObject body = onlyRequestBody("/v1/chat/completions");
    // Compared as JSON objects, so the order of keys in the body plays no part.
    EXPECT_EQ(body.value(u"response_format").toObject(), BriefPrompt::responseFormat(plan));
    const QJsonArray messages = body.value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"content").toString(), BriefPrompt::system());
    EXPECT_EQ(messages[1].toObject().value(u"content").toString(), BriefPrompt::user(plan));
}

TEST_F(BriefOverClientTest, throughMessagesTheSchemaEndsTheSystemText)
{
    answerWith();
    const llm::AnthropicMessagesClient client(server.url(QStringLiteral("/v1")).toString(), QStringLiteral("dummy-key"),
                                              1024, {});
    expectBrief(tests::runWithin(askForBrief(client, plan), 20s));

    const QJsonObject body = onlyRequestBody("/v1/messages");
    EXPECT_FALSE(body.contains(u"response_format"));
    // The system text travels as an array of blocks and is joined before comparing. Were it a
    // plain string, toArray() would give nothing and the comparison would fail.
    QString system;
    for (const QJsonValue& block : body.value(u"system").toArray())
        system += block.toObject().value(u"text").toString();
    const QJsonObject format = BriefPrompt::responseFormat(plan);
    EXPECT_EQ(system, BriefPrompt::system() + QStringLiteral("\n\n") + llm::AnthropicWire::jsonInstruction(format));
    EXPECT_TRUE(system.endsWith(QString::fromUtf8(canonicalJson(format.value(u"json_schema").toObject().value(u"schema")))));
    const QJsonArray messages = body.value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    // Searching the whole serialised message keeps the check independent of whether its content is
    // a string or a list of blocks.
    EXPECT_TRUE(QJsonDocument(messages[0].toObject()).toJson().contains("CHAPTERS TO WRITE"));
}

TEST_F(BriefOverClientTest, aFailedRequestLeavesNoBrief)
{
    // One rule serves both clients, since the two requests carry the same user text.
    answerWith(testing::ModelFault::httpStatus(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("overloaded")}}));
    const llm::OpenAICompatibleClient openAI(server.url(QStringLiteral("/v1")).toString(), QStringLiteral("dummy-key"),
                                             {}, {}, std::nullopt, 1024, {});
    EXPECT_FALSE(tests::runWithin(askForBrief(openAI, plan), 20s));
    const llm::AnthropicMessagesClient anthropic(server.url(QStringLiteral("/v1")).toString(),
                                                 QStringLiteral("dummy-key"), 1024, {});
    EXPECT_FALSE(tests::runWithin(askForBrief(anthropic, plan), 20s));
    // One request from each client makes two; a retry after the 500 would raise the count.
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
} // namespace quillmar
