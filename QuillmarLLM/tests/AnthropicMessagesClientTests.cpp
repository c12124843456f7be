#include "QuillmarLLM/AnthropicMessagesClient.h"

#include "QuillmarLLM/AnthropicWire.h"
#include "QuillmarLLM/LLMError.h"

#include "ProviderTestSupport.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Coding/Coding.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;
using quillmar::tests::collect;
using quillmar::tests::CollectedStream;
using quillmar::tests::StopBy;
using quillmar::tests::texts;
using quillmar::tests::bodyOf;
using namespace std::chrono_literals;

namespace anthropic_client_tests {

const QByteArray kMessagesTarget = "/v1/messages";

// One server-sent event: its name line (which the client ignores) and its data line.
QByteArray event(const char* json)
{
    const QJsonObject object = parseJson(QByteArray(json)).toObject();
    return "event: " + object.value(u"type").toString().toUtf8() + "\ndata: "
        + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray textDelta(const char* piece, int index = 0)
{
    const QJsonObject delta{{QStringLiteral("type"), QStringLiteral("text_delta")},
                            {QStringLiteral("text"), QString::fromUtf8(piece)}};
    return "data: "
        + QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                                    {QStringLiteral("index"), index},
                                    {QStringLiteral("delta"), delta}})
              .toJson(QJsonDocument::Compact)
        + "\n\n";
}

const QByteArray kStart = event(
    R"({"type": "message_start", "message": {"id": "msg_1", "usage": {"input_tokens": 100, "output_tokens": 1,
        "cache_read_input_tokens": 50, "cache_creation_input_tokens": 0}}})");
const QByteArray kEndTurn =
    event(R"({"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 40}})");
const QByteArray kStop = event(R"({"type": "message_stop"})");


class AnthropicMessagesClientTest : public tests::ScriptedProviderTest {
protected:
    AnthropicMessagesClientTest() : ScriptedProviderTest(kMessagesTarget) {}

    AnthropicMessagesClient client(const QString& key = QStringLiteral("sk-ant-api03-key"))
    {
        return AnthropicMessagesClient(server.url(QStringLiteral("/v1")).toString(), key, 1024, recordUsage());
    }
};

} // namespace anthropic_client_tests

using namespace anthropic_client_tests;

TEST_F(AnthropicMessagesClientTest, UrlAndKeyChecksComeBeforeAnythingIsSent)
{
    scriptStream({{textDelta("ok") + kStop}});
    AnthropicMessagesClient padded(u" \t" + server.url(QStringLiteral("/v1/")).toString() + u"  ",
                                   QStringLiteral("sk-ant-api03-key"), 16, {});
    const CollectedStream ok = tests::runWithin(collect(padded.stream(hello(), QStringLiteral("m"))));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.events, texts({"ok"}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, kMessagesTarget);

    EXPECT_EQ(AnthropicMessagesClient(AnthropicMessagesClient::defaultBaseURL(), QStringLiteral("k"), 16, {})
                  .makeRequest(hello(), QStringLiteral("m"), {})
                  .url,
              QUrl(QStringLiteral("https://api.anthropic.com/v1/messages")));

    struct Case {
        QString base;
        QString key;
        LLMErrorCode code;
    };
    const QList<Case> cases{
        {QStringLiteral("/"), QStringLiteral("k"), LLMErrorCode::invalidURL},
        {QStringLiteral(" // "), QString(), LLMErrorCode::invalidURL},
        {QStringLiteral("http://exa mple.com"), QStringLiteral("k"), LLMErrorCode::invalidURL},
        {server.url(QStringLiteral("/v1")).toString(), QString(), LLMErrorCode::missingAPIKey},
        // A key goes over plain http only to this computer.
        {QStringLiteral("http://10.255.255.1:8080/v1"), QStringLiteral("k"), LLMErrorCode::notConfigured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        const AnthropicMessagesClient bad(c.base, c.key, 16, {});
        const CollectedStream failed = tests::runWithin(collect(bad.streamWithTools(hello(), QStringLiteral("m"), {})));
        ASSERT_EQ(failed.error, c.code);
        const CollectedStream failedText = tests::runWithin(collect(bad.stream(hello(), QStringLiteral("m"))));
        ASSERT_EQ(failedText.error, c.code);
    }
    const LLMToolSpec broken{QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("[1]")};
    const CollectedStream refused = tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("m"), {broken})));
    ASSERT_EQ(refused.error, LLMErrorCode::notConfigured);
    EXPECT_EQ(refused.llmError->errorDescription(), QStringLiteral("Tool t has a malformed parameter schema."));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AnthropicMessagesClientTest, HeadersAndBodyForEachKindOfKey)
{
    scriptStream({{kStop}});
    const LLMToolSpec read{QStringLiteral("read"), QStringLiteral("Reads."), QStringLiteral("{\"type\":\"object\"}")};
    (void)tests::runWithin(collect(client(QStringLiteral("sk-ant-api03-console")).streamWithTools(hello(), QStringLiteral("claude-x"), {read})));
    (void)tests::runWithin(collect(client(QStringLiteral("sk-ant-oat01-token")).stream(hello(), QStringLiteral("claude-x"))));
    AnthropicMessagesClient ownPrefix = client(QStringLiteral("tok-1"));
    ownPrefix.oauthTokenPrefix = QStringLiteral("tok-");
    (void)tests::runWithin(collect(ownPrefix.stream(hello(), QStringLiteral("claude-x"))));

    struct Expected {
        std::optional<QByteArray> apiKey;
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> beta;
    };
    const QList<Expected> expected{
        {"sk-ant-api03-console", std::nullopt, std::nullopt},
        {std::nullopt, "Bearer sk-ant-oat01-token", "oauth-2025-04-20"},
        {std::nullopt, "Bearer tok-1", "oauth-2025-04-20"},
    };
    const auto records = server.requests();
    ASSERT_EQ(records.size(), expected.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].method, "POST");
        EXPECT_EQ(records[i].header("content-type"), "application/json");
        EXPECT_EQ(records[i].header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(records[i].header("x-api-key"), expected[i].apiKey);
        EXPECT_EQ(records[i].header("authorization"), expected[i].authorization);
        EXPECT_EQ(records[i].header("anthropic-beta"), expected[i].beta);
    }
    EXPECT_EQ(bodyOf(records[0]), AnthropicWire::requestBody(hello(), QStringLiteral("claude-x"), {read}, 1024));
    EXPECT_FALSE(bodyOf(records[1]).contains(u"tools"));
}

TEST_F(AnthropicMessagesClientTest, TextThenOneToolCallsEventThenTheUsage)
{
    QByteArray name = event(R"({"type": "content_block_start", "index": 1,
        "content_block": {"type": "tool_use", "id": "toolu_a", "name": "read", "input": {}}})");
    scriptStream({
        {kStart.left(20)},
        {kStart.mid(20), 10ms},
        {": comment\n\nevent: ping\ndata: {\"type\": \"ping\"}\n\n"},
        {event(R"({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})")},
        {textDelta("Let me ") + textDelta("") + textDelta("look.")},
        {"data: not json\n\ndata: [1,2]\n\ndata:\n\n"},
        {event(R"({"type": "content_block_stop", "index": 0})") + name},
        {event(R"({"type": "content_block_delta", "index": 1, "delta": {"type": "input_json_delta", "partial_json": "{\"path\":"}})"), 10ms},
        {event(R"({"type": "content_block_delta", "index": 1, "delta": {"type": "input_json_delta", "partial_json": "\"a.txt\"}"}})")},
        {event(R"({"type": "content_block_start", "index": 2, "content_block": {"type": "tool_use", "name": "list"}})")},
        {event(R"({"type": "content_block_delta", "index": 2, "delta": {"type": "input_json_delta", "partial_json": " "}})")},
        {event(R"({"type": "content_block_start", "index": 3, "content_block": {"type": "tool_use", "id": "toolu_c"}})")},
        {textDelta(" Done.", 4)},
        {event(R"({"type": "message_delta", "delta": {"stop_reason": "tool_use"}, "usage": {"output_tokens": 40}})")},
        {kStop},
    });
    const CollectedStream read = tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("m"), {})));
    EXPECT_FALSE(read.error);
    EXPECT_FALSE(read.otherFailure);
    const QList<LLMStreamEvent> expected{
        LLMStreamEvent::text(QStringLiteral("Let me ")),
        LLMStreamEvent::text(QStringLiteral("look.")),
        LLMStreamEvent::text(QStringLiteral(" Done.")),
        LLMStreamEvent::toolCalls({{QStringLiteral("toolu_a"), QStringLiteral("read"), QStringLiteral("{\"path\":\"a.txt\"}")},
                                   {QStringLiteral("toolu_2"), QStringLiteral("list"), QStringLiteral("{}")}}),
        LLMStreamEvent::usage({100, 40, 190, 50, 0}),
    };
    EXPECT_EQ(read.events, expected);
    EXPECT_EQ(usages, QList<Usage>{(Usage{100, 40, 190, 50, 0})});
}

TEST_F(AnthropicMessagesClientTest, ARefusalEndsTheStreamAfterItsCallsAndUsage)
{
    const char* withCategory = R"({"type": "message_delta", "delta": {"stop_reason": "refusal",
        "stop_details": {"category": "cyber"}}, "usage": {"output_tokens": 3}})";
    const char* without = R"({"type": "message_delta", "delta": {"stop_reason": "refusal"}, "usage": {"output_tokens": 3}})";
    for (const auto& [delta, sentence] :
         {std::pair{withCategory, "The model declined this request (cyber). Try rephrasing."},
          std::pair{without, "The model declined this request. Try rephrasing."}}) {
        SCOPED_TRACE(sentence);
        ScriptedHttpServer peer;
        peer.start();
        peer.script("POST", kMessagesTarget,
                    ScriptedReply::sse({{kStart + textDelta("I will not")},
                                        {event(R"({"type": "content_block_start", "index": 1,
                                            "content_block": {"type": "tool_use", "id": "t1", "name": "x"}})")},
                                        {event(delta)}}));
        usages.clear();
        const AnthropicMessagesClient refusing(peer.url(QStringLiteral("/v1")).toString(), QStringLiteral("k"), 16,
                                               recordUsage());
        const CollectedStream read = tests::runWithin(collect(refusing.streamWithTools(hello(), QStringLiteral("m"), {})));
        ASSERT_EQ(read.error, LLMErrorCode::unavailable);
        EXPECT_EQ(read.llmError->errorDescription(), QString::fromUtf8(sentence));
        const QList<LLMStreamEvent> expected{
            LLMStreamEvent::text(QStringLiteral("I will not")),
            LLMStreamEvent::toolCalls({{QStringLiteral("t1"), QStringLiteral("x"), QStringLiteral("{}")}}),
            LLMStreamEvent::usage({100, 3, 153, 50, 0}),
        };
        EXPECT_EQ(read.events, expected);
        EXPECT_EQ(usages.size(), 1);
    }
}

TEST_F(AnthropicMessagesClientTest, FailedAnswers)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        LLMErrorCode code;
        int status = 0;
        QString body;
        std::optional<qint64> retryAfter;
        QList<LLMStreamEvent> delivered;
    };
    const auto limited = [](const QByteArray& retryAfter) {
        ScriptedReply reply = ScriptedReply::text(429, "slow down");
        reply.headers.append(http::HttpHeader{"Retry-After", retryAfter});
        return reply;
    };
    const QList<Case> cases{
        {"retry-after in seconds", limited("20"), LLMErrorCode::rateLimited, 0, {}, 20, {}},
        {"retry-after with a fraction", limited("1.5"), LLMErrorCode::rateLimited, 0, {}, std::nullopt, {}},
        {"retry-after as a date", limited("Wed, 21 Oct 2026 07:28:00 GMT"), LLMErrorCode::rateLimited, 0, {},
         std::nullopt, {}},
        {"three lines joined", ScriptedReply::text(500, "first\nsecond\r\nthird"), LLMErrorCode::http, 500,
         QStringLiteral("firstsecondthird"), std::nullopt, {}},
        {"an error event with a message",
         ScriptedReply::sse({{kStart + textDelta("partial")},
                             {event(R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})")},
                             {kStop}}),
         LLMErrorCode::http, 0, QStringLiteral("Overloaded"), std::nullopt, texts({"partial"})},
        {"an error event without one", ScriptedReply::sse({{event(R"({"type": "error", "error": {}})")}}),
         LLMErrorCode::http, 0, QStringLiteral("The provider reported a stream error."), std::nullopt, {}},
        {"a body cut before the message ends", ScriptedReply::sse({{kStart + textDelta("partial")}}),
         LLMErrorCode::decoding, 0, {}, std::nullopt, texts({"partial"})},
        {"a line past 8 MiB", ScriptedReply::sse({{"data: " + QByteArray(http::kMaxLineBytes, 'x') + "\n\n"}}),
         LLMErrorCode::decoding, 0, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer peer;
        peer.start();
        peer.script("POST", kMessagesTarget, c.reply);
        usages.clear();
        const AnthropicMessagesClient failing(peer.url(QStringLiteral("/v1")).toString(), QStringLiteral("k"), 16,
                                              recordUsage());
        const CollectedStream read = tests::runWithin(collect(failing.streamWithTools(hello(), QStringLiteral("m"), {})));
        ASSERT_EQ(read.error, c.code);
        EXPECT_EQ(read.llmError->status(), c.status);
        if (c.code == LLMErrorCode::http) {
            EXPECT_EQ(read.llmError->body(), c.body);
        }
        EXPECT_EQ(read.llmError->retryAfter(), c.retryAfter);
        EXPECT_EQ(read.events, c.delivered);
        EXPECT_TRUE(usages.isEmpty());
        EXPECT_EQ(peer.requests().size(), 1);
    }
}

TEST_F(AnthropicMessagesClientTest, CompleteJsonPutsTheInstructionInTheSystemPromptAndCutsTheFence)
{
    scriptStream({{kStart + textDelta("```json\n{\"ok\":")}, {textDelta("true}\n```") + kEndTurn, 10ms}, {kStop}});
    const QJsonObject format{{QStringLiteral("type"), QStringLiteral("json_object")}};
    const QString instruction = AnthropicWire::jsonInstruction(format);

    const QString onlyUser = tests::runWithin(client().completeJSON(hello(), QStringLiteral("m"), format, {}));
    EXPECT_EQ(onlyUser, QStringLiteral("{\"ok\":true}"));

    LLMMessage system{LLMRole::system, QStringLiteral("Be exact."), {"img"}, {}, std::nullopt};
    const QList<LLMMessage> withSystem{hello().first(), system, LLMMessage{LLMRole::system, QStringLiteral("later"), {}, {}, {}}};
    (void)tests::runWithin(client().completeJSON(withSystem, QStringLiteral("m"), format, {}));

    const auto records = server.requests();
    ASSERT_EQ(records.size(), 2);
    const QJsonObject first = bodyOf(records[0]);
    EXPECT_EQ(first.value(u"system"),
              (QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                      {QStringLiteral("text"), instruction},
                                      {QStringLiteral("cache_control"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ephemeral")}}}}}));
    EXPECT_FALSE(first.contains(u"response_format"));
    EXPECT_EQ(first.value(u"messages").toArray().size(), 1);
    // The first system message is replaced where it stands (here after the user's message,
    // so it goes as bracketed user text); a later one stays as it is.
    const QJsonArray second = bodyOf(records[1]).value(u"messages").toArray();
    ASSERT_EQ(second.size(), 1);
    const QJsonArray blocks = second[0].toObject().value(u"content").toArray();
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[1].toObject().value(u"text"), QString(u"[Be exact.\n\n" + instruction + u']'));
    EXPECT_EQ(blocks[2].toObject().value(u"text"), QStringLiteral("[later]"));
    EXPECT_EQ(usages.size(), 2);
}

TEST_F(AnthropicMessagesClientTest, CompleteJsonWithASystemPromptFirst)
{
    scriptStream({{kStart + textDelta("{}") + kEndTurn}});
    const QList<LLMMessage> messages{LLMMessage{LLMRole::system, QStringLiteral("Be exact."), {}, {}, {}}, hello().first()};
    const QString reply = tests::runWithin(client().completeJSON(messages, QStringLiteral("m"), {}, {}));
    EXPECT_EQ(reply, QStringLiteral("{}"));
    const QJsonArray system = bodyOf(server.requests().value(0)).value(u"system").toArray();
    ASSERT_EQ(system.size(), 1);
    EXPECT_EQ(system[0].toObject().value(u"text"), QString(u"Be exact.\n\n" + AnthropicWire::jsonInstruction({})));
}

TEST_F(AnthropicMessagesClientTest, DroppingTheTextStreamMidAnswerClosesTheConnection)
{
    scriptStream({{kStart + textDelta("one")}, {textDelta("two"), 50ms}, {kEndTurn + kStop, 60s}});
    const CollectedStream read = tests::runWithin(collect(client().stream(hello(), QStringLiteral("m")), 2, StopBy::dropping));
    EXPECT_EQ(read.events, texts({"one", "two"}));
    ASSERT_TRUE(waitUntil([this] { return server.requests().value(0).clientClosed; }));
    EXPECT_TRUE(usages.isEmpty());
}
