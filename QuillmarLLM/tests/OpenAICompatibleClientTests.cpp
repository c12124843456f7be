#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarLLM/AgentLoop.h"
#include "QuillmarLLM/LLMError.h"

#include "ChatChunks.h"
#include "ProviderTestSupport.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;
using quillmar::tests::collect;
using quillmar::tests::CollectedStream;
using quillmar::tests::texts;
using quillmar::tests::bodyOf;
using namespace quillmar::tests::chat;
using namespace std::chrono_literals;

namespace openai_client_tests {

const QByteArray kTarget = "/v1/chat/completions";


class OpenAICompatibleClientTest : public tests::ScriptedProviderTest {
protected:
    OpenAICompatibleClientTest() : ScriptedProviderTest(kTarget) {}

    OpenAICompatibleClient client(std::optional<QString> key = std::nullopt)
    {
        return OpenAICompatibleClient(server.url(QStringLiteral("/v1")).toString(), std::move(key),
                                      QStringLiteral("https://quillmar.example"), QStringLiteral("Quillmar"),
                                      std::nullopt, 1024, recordUsage());
    }
};

} // namespace openai_client_tests

using namespace openai_client_tests;

TEST_F(OpenAICompatibleClientTest, UrlFromThePaddedBaseAndBasesThatAreNoUrl)
{
    scriptStream({{textChunk("ok") + kDone}});
    OpenAICompatibleClient padded(u"  " + server.url(QStringLiteral("/v1/")).toString() + u" \t", std::nullopt, {},
                                  {}, std::nullopt, 16, {});
    const CollectedStream ok = tests::runWithin(collect(padded.stream(hello(), QStringLiteral("m"))));
    EXPECT_EQ(ok.events, texts({"ok"}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, kTarget);

    for (const QString& base : {QStringLiteral("/"), QStringLiteral("   "), QString()}) {
        SCOPED_TRACE(base.toStdString());
        OpenAICompatibleClient bad(base, QStringLiteral("sk-x"), {}, {}, std::nullopt, 16, {});
        EXPECT_THROW((void)bad.makeRequest(hello(), QStringLiteral("m"), std::nullopt, {}), LLMError);
        const CollectedStream failed = tests::runWithin(collect(bad.stream(hello(), QStringLiteral("m"))));
        EXPECT_EQ(failed.error, LLMErrorCode::invalidURL);
    }
    // A tool whose schema is not an object fails the request before it is sent.
    const LLMToolSpec broken{QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("[1]")};
    const CollectedStream refused = tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("m"), {broken})));
    EXPECT_EQ(refused.error, LLMErrorCode::notConfigured);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(OpenAICompatibleClientTest, HeadersForEachKindOfKey)
{
    scriptStream({{kDone}});
    struct Case {
        std::optional<QString> key;
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> beta;
    };
    const QList<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {QString(), std::nullopt, std::nullopt},
        {QStringLiteral("sk-proj-abc"), "Bearer sk-proj-abc", std::nullopt},
        {QStringLiteral("sk-ant-oat01-xyz"), "Bearer sk-ant-oat01-xyz", "oauth-2025-04-20"},
        {QStringLiteral("sk-ant-api03-xyz"), "Bearer sk-ant-api03-xyz", std::nullopt},
    };
    for (const Case& c : cases) {
        OpenAICompatibleClient keyed = client(c.key);
        keyed.referer.clear();
        keyed.appTitle.clear();
        (void)tests::runWithin(collect(keyed.stream(hello(), QStringLiteral("m"))));
    }
    const auto records = server.requests();
    ASSERT_EQ(records.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].header("content-type"), "application/json");
        EXPECT_EQ(records[i].header("authorization"), cases[i].authorization);
        EXPECT_EQ(records[i].header("anthropic-beta"), cases[i].beta);
        EXPECT_EQ(records[i].header("http-referer"), QByteArray(""));
        EXPECT_EQ(records[i].header("x-title"), QByteArray(""));
    }

    // The OAuth prefix is a setting of the client.
    OpenAICompatibleClient custom = client(QStringLiteral("tok-123"));
    custom.oauthTokenPrefix = QStringLiteral("tok-");
    (void)tests::runWithin(collect(custom.stream(hello(), QStringLiteral("m"))));
    EXPECT_EQ(server.requests().last().header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(server.requests().last().header("http-referer"), "https://quillmar.example");
    EXPECT_EQ(server.requests().last().header("x-title"), "Quillmar");
}

TEST_F(OpenAICompatibleClientTest, BodyOfARequestWithToolsAndEveryMessageShape)
{
    scriptStream({{kDone}});
    OpenAICompatibleClient withEffort = client();
    withEffort.reasoningEffort = QString();
    const QList<LLMMessage> messages{
        {LLMRole::system, QStringLiteral("be brief"), {}, {}, {}},
        {LLMRole::user, QStringLiteral("look"), {"AB", "CD"}, {}, {}},
        {LLMRole::user, QString(), {"EF", "GH"}, {}, {}},
        {LLMRole::assistant, QString(), {"ignored"}, {{QStringLiteral("c1"), QStringLiteral("read"), QString()}}, {}},
        {LLMRole::tool, QStringLiteral("result"), {}, {}, std::nullopt},
    };
    const LLMToolSpec tool = LLMToolSpec::withoutParameters(QStringLiteral("read"), QStringLiteral("Reads."));
    (void)tests::runWithin(collect(withEffort.streamWithTools(messages, QStringLiteral("gpt-x"), {tool})));
    (void)tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("gpt-x"), {})));

    const auto records = server.requests();
    ASSERT_EQ(records.size(), 2);
    const QJsonObject body = bodyOf(records[0]);
    EXPECT_EQ(body.value(u"model"), QStringLiteral("gpt-x"));
    EXPECT_EQ(body.value(u"stream"), true);
    EXPECT_EQ(body.value(u"max_tokens"), 1024);
    EXPECT_EQ(body.value(u"stream_options"), (QJsonObject{{QStringLiteral("include_usage"), true}}));
    EXPECT_EQ(body.value(u"reasoning_effort"), QString());
    EXPECT_EQ(body.value(u"tools"), QJsonArray{tool.functionObject()});
    EXPECT_EQ(body.value(u"tool_choice"), QStringLiteral("auto"));
    EXPECT_FALSE(body.contains(u"response_format"));

    const QJsonArray wire = body.value(u"messages").toArray();
    ASSERT_EQ(wire.size(), 5);
    EXPECT_EQ(wire[0], (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                    {QStringLiteral("content"), QStringLiteral("be brief")}}));
    const auto imagePart = [](const char* base64) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                           {QStringLiteral("image_url"),
                            QJsonObject{{QStringLiteral("url"), QString(u"data:image/png;base64," + QString::fromLatin1(base64))}}}};
    };
    const QJsonObject textPart{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("look")}};
    QJsonArray withText;
    withText << textPart << imagePart("QUI=") << imagePart("Q0Q=");
    EXPECT_EQ(wire[1].toObject().value(u"content"), withText);
    QJsonArray imagesOnly;
    imagesOnly << imagePart("RUY=") << imagePart("R0g=");
    EXPECT_EQ(wire[2].toObject().value(u"content"), imagesOnly);
    EXPECT_EQ(wire[3], (QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("content"), QJsonValue::Null},
                                    {QStringLiteral("tool_calls"),
                                     QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
                                                            {QStringLiteral("type"), QStringLiteral("function")},
                                                            {QStringLiteral("function"),
                                                             QJsonObject{{QStringLiteral("name"), QStringLiteral("read")},
                                                                         {QStringLiteral("arguments"), QStringLiteral("{}")}}}}}}}));
    EXPECT_EQ(wire[4], (QJsonObject{{QStringLiteral("role"), QStringLiteral("tool")},
                                    {QStringLiteral("tool_call_id"), QString()},
                                    {QStringLiteral("content"), QStringLiteral("result")}}));

    const QJsonObject plain = bodyOf(records[1]);
    EXPECT_FALSE(plain.contains(u"tools"));
    EXPECT_FALSE(plain.contains(u"tool_choice"));
    EXPECT_FALSE(plain.contains(u"reasoning_effort"));
}

TEST_F(OpenAICompatibleClientTest, TextInPiecesSplitAnywhereWithUsageToldOnce)
{
    const QByteArray first = textChunk("Hel");
    const QByteArray second = textChunk("lo");
    QByteArray crlf = textChunk(", world");
    crlf.replace("\n\n", "\r\n\r\n");
    scriptStream({
        {first.left(10)},
        {first.mid(10), 10ms},
        {": keep-alive comment\n\nevent: message\nid: 7\nretry: 10\n\n"},
        {"data: not json\n\ndata: {\"choices\":[]}\n\ndata: {\"object\":\"x\"}\n\n"},
        {"DATA: {\"choices\":[{\"delta\":{\"content\":\"shouted\"}}]}\n\n"},
        {second, 10ms},
        {crlf.left(crlf.size() - 3)},
        {crlf.right(3), 10ms},
        {usage(90, 5, 95)},
        {data({{QStringLiteral("usage"), QJsonObject{}}})},
        {usage(100, 20, 120, 30)},
        {"data:  [DONE]  \r\n"},
        {textChunk("after the end")},
    });
    const CollectedStream read = tests::runWithin(collect(client().stream(hello(), QStringLiteral("m"))));
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.events, texts({"Hel", "lo", ", world"}));
    ASSERT_EQ(usages.size(), 1);
    EXPECT_EQ(usages[0], (Usage{70, 20, 120, 30, 0}));
}

TEST_F(OpenAICompatibleClientTest, DoneEndsTheStreamWithOrWithoutSpaces)
{
    for (const QByteArray& done : {QByteArray("data:[DONE]\n"), QByteArray("data: [DONE]\n"), QByteArray("data:\t[DONE] \n")}) {
        SCOPED_TRACE(done.toStdString());
        ScriptedHttpServer peer;
        peer.start();
        peer.script("POST", kTarget, ScriptedReply::sse({{textChunk("a") + done + textChunk("b")}}));
        OpenAICompatibleClient reading(peer.url(QStringLiteral("/v1")).toString(), std::nullopt, {}, {}, std::nullopt,
                                       16, {});
        const CollectedStream read = tests::runWithin(collect(reading.stream(hello(), QStringLiteral("m"))));
        EXPECT_FALSE(read.error);
        EXPECT_EQ(read.events, texts({"a"}));
    }
}

TEST_F(OpenAICompatibleClientTest, ToolCallsArriveAsOneEventAfterTheTextAndBeforeTheUsage)
{
    scriptStream({
        {textChunk("Let me look.")},
        {toolFragment(0, "call_a", "read", "{\"pa")},
        {toolFragment(0, "", "", "th\":\"x\"}"), 10ms},
        {toolFragment(1, "", "list", "")},
        {textChunk(" Done.")},
        {finish("tool_calls")},
        {usage(10, 2, 12)},
        {kDone},
    });
    const CollectedStream read = tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("m"), {})));
    EXPECT_FALSE(read.error);
    const QList<LLMStreamEvent> expected{
        LLMStreamEvent::text(QStringLiteral("Let me look.")),
        LLMStreamEvent::text(QStringLiteral(" Done.")),
        LLMStreamEvent::toolCalls({{QStringLiteral("call_a"), QStringLiteral("read"), QStringLiteral("{\"path\":\"x\"}")},
                                   {QStringLiteral("call_1"), QStringLiteral("list"), QString()}}),
        LLMStreamEvent::usage({10, 2, 12, 0, 0}),
    };
    EXPECT_EQ(read.events, expected);
    EXPECT_EQ(usages, QList<Usage>{(Usage{10, 2, 12, 0, 0})});
}

TEST_F(OpenAICompatibleClientTest, FailedAnswers)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        LLMErrorCode code;
        int status = 0;
        QString body;
        std::optional<qint64> retryAfter;
    };
    ScriptedReply limited = ScriptedReply::text(429, "slow down");
    limited.headers.append(http::HttpHeader{"Retry-After", "20"});
    ScriptedReply limitedByDate = ScriptedReply::text(429, "slow down");
    limitedByDate.headers.append(http::HttpHeader{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"});
    const QByteArray longLine(10000, 'e');
    const QList<Case> cases{
        {"retry-after in seconds", limited, LLMErrorCode::rateLimited, 0, {}, 20},
        {"retry-after as a date", limitedByDate, LLMErrorCode::rateLimited, 0, {}, std::nullopt},
        {"three lines joined", ScriptedReply::text(500, "first\nsecond\r\nthird"), LLMErrorCode::http, 500,
         QStringLiteral("firstsecondthird"), std::nullopt},
        {"one long line whole", ScriptedReply::text(500, longLine + "\nmore"), LLMErrorCode::http, 500,
         QString::fromLatin1(longLine), std::nullopt},
        {"cut before the end", ScriptedReply::sse({{textChunk("partial")}}), LLMErrorCode::decoding, 0, {},
         std::nullopt},
        {"a line past 8 MiB", ScriptedReply::sse({{"data: " + QByteArray(http::kMaxLineBytes, 'x') + "\n\n"}}),
         LLMErrorCode::decoding, 0, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer peer;
        peer.start();
        peer.script("POST", kTarget, c.reply);
        usages.clear();
        OpenAICompatibleClient failing(peer.url(QStringLiteral("/v1")).toString(), QStringLiteral("sk-1"), {}, {},
                                       std::nullopt, 16, recordUsage());
        const CollectedStream read = tests::runWithin(collect(failing.streamWithTools(hello(), QStringLiteral("m"), {})));
        ASSERT_EQ(read.error, c.code);
        EXPECT_EQ(read.llmError->status(), c.status);
        if (c.code == LLMErrorCode::http) {
            EXPECT_EQ(read.llmError->body(), c.body);
        }
        EXPECT_EQ(read.llmError->retryAfter(), c.retryAfter);
        EXPECT_TRUE(usages.isEmpty());
        if (c.code == LLMErrorCode::decoding && c.reply.pieces.size() == 1 && c.reply.pieces[0].bytes.size() < 100) {
            EXPECT_EQ(read.events, texts({"partial"}));
            EXPECT_EQ(read.llmError->text(), QStringLiteral("the response ended early"));
        }
    }
}

TEST_F(OpenAICompatibleClientTest, AFinishReasonWithoutDoneEndsNormallyAndACutBodyFails)
{
    scriptStream({{textChunk("all")}, {finish("stop")}, {usage(3, 1, 4)}});
    const CollectedStream read = tests::runWithin(collect(client().stream(hello(), QStringLiteral("m"))));
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.events, texts({"all"}));
    EXPECT_EQ(usages.size(), 1);

    // The connection drops before the declared length: the transport error, unchanged.
    ScriptedHttpServer dropping;
    dropping.start();
    const QByteArray body = textChunk("half") + kDone;
    dropping.script("POST", kTarget, ScriptedReply::cut(200, body, body.size() - 5));
    OpenAICompatibleClient toDropping(dropping.url(QStringLiteral("/v1")).toString(), std::nullopt, {}, {},
                                      std::nullopt, 16, recordUsage());
    const CollectedStream cut = tests::runWithin(collect(toDropping.stream(hello(), QStringLiteral("m"))));
    EXPECT_FALSE(cut.error);
    EXPECT_TRUE(cut.otherFailure);
    EXPECT_EQ(usages.size(), 1);
}

TEST_F(OpenAICompatibleClientTest, KeysGoOverPlainHttpOnlyToThisComputer)
{
    OpenAICompatibleClient remote(QStringLiteral("http://10.255.255.1:8080/v1"), QStringLiteral("sk-secret"), {}, {},
                                  std::nullopt, 16, {});
    const CollectedStream refused = tests::runWithin(collect(remote.stream(hello(), QStringLiteral("m"))));
    ASSERT_EQ(refused.error, LLMErrorCode::notConfigured);
    EXPECT_EQ(refused.llmError->errorDescription(),
              QStringLiteral("A key is only sent over https, or over http to this computer."));

    OpenAICompatibleClient keyless(QStringLiteral("http://10.255.255.1:8080/v1"), std::nullopt, {}, {}, std::nullopt, 16,
                                   {});
    EXPECT_NO_THROW((void)keyless.makeRequest(hello(), QStringLiteral("m"), std::nullopt, {}));

    scriptStream({{textChunk("hi") + kDone}});
    OpenAICompatibleClient local(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.url(QStringLiteral("/")).port()),
                                 QStringLiteral("sk-secret"), {}, {}, std::nullopt, 16, {});
    const CollectedStream allowed = tests::runWithin(collect(local.stream(hello(), QStringLiteral("m"))));
    EXPECT_EQ(allowed.events, texts({"hi"}));
    EXPECT_EQ(server.requests().value(0).header("authorization"), "Bearer sk-secret");
}

TEST_F(OpenAICompatibleClientTest, ConsumerCancellingMidStreamClosesTheConnection)
{
    scriptStream({{textChunk("one")}, {textChunk("two") + usage(1, 1, 2), 50ms}, {kDone, 60s}});
    const CollectedStream read = tests::runWithin(collect(client().streamWithTools(hello(), QStringLiteral("m"), {}), 2));
    EXPECT_EQ(read.error, LLMErrorCode::cancelled);
    ASSERT_TRUE(waitUntil([this] { return server.requests().value(0).clientClosed; }));
    EXPECT_TRUE(usages.isEmpty());
}

TEST_F(OpenAICompatibleClientTest, CompleteJsonSendsTheFormatWithoutToolsAndJoinsThePieces)
{
    scriptStream({{textChunk("{\"ok\":")}, {textChunk("true}"), 10ms}, {kDone}});
    const QJsonObject format{{QStringLiteral("type"), QStringLiteral("json_schema")},
                             {QStringLiteral("json_schema"),
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("r")},
                                          {QStringLiteral("schema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}}}};
    const QString reply = tests::runWithin(client().completeJSON(hello(), QStringLiteral("m"), format, {}));
    EXPECT_EQ(reply, QStringLiteral("{\"ok\":true}"));
    const QJsonObject body = bodyOf(server.requests().value(0));
    EXPECT_EQ(body.value(u"response_format"), format);
    EXPECT_FALSE(body.contains(u"tools"));
    EXPECT_FALSE(body.contains(u"tool_choice"));
}

namespace openai_client_tests {

QCoro::Task<QString> echo(LLMToolCall call) { co_return u"read " + call.string(QStringLiteral("path")).value_or(QString()); }

} // namespace openai_client_tests

TEST_F(OpenAICompatibleClientTest, AnAgentLoopRunsAToolRoundThenAnswers)
{
    scriptStream({{toolFragment(0, "call_1", "read", "{\"path\":\"a.txt\"}")}, {finish("tool_calls")}, {usage(10, 1, 11)}, {kDone}});
    scriptStream({{textChunk("The file")}, {textChunk(" says hi."), 10ms}, {usage(20, 4, 24)}, {kDone}});
    const OpenAICompatibleClient agent = client();
    const LLMToolSpec read{QStringLiteral("read"), QStringLiteral("Reads a file."),
                           QStringLiteral("{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"}}}")};
    QString shown;
    QStringList calledNow;
    const AgentLoop::Outcome outcome = tests::runWithin(AgentLoop::run(
        hello(), {read}, 3,
        [&agent](const QList<LLMMessage>& messages, const QList<LLMToolSpec>& tools) {
            return agent.streamWithTools(messages, QStringLiteral("m"), tools);
        },
        echo, [](const LLMToolCall&) { return true; }, [&shown](const QString& piece) { shown += piece; },
        [&calledNow](const LLMToolCall& call) { calledNow << call.name; }));

    EXPECT_EQ(outcome.rounds, 2);
    EXPECT_FALSE(outcome.hitBudget);
    EXPECT_EQ(outcome.called, QList<QString>{QStringLiteral("read")});
    EXPECT_EQ(calledNow, QStringList{QStringLiteral("read")});
    EXPECT_EQ(shown, QStringLiteral("The file says hi."));
    EXPECT_EQ(outcome.usage, (Usage{30, 5, 35, 0, 0}));
    ASSERT_EQ(outcome.appended.size(), 2);
    EXPECT_EQ(outcome.appended[1], LLMMessage::toolResult(QStringLiteral("call_1"), QStringLiteral("read a.txt")));

    const auto records = server.requests();
    ASSERT_EQ(records.size(), 2);
    const QJsonArray second = bodyOf(records[1]).value(u"messages").toArray();
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[2].toObject().value(u"tool_call_id"), QStringLiteral("call_1"));
    EXPECT_EQ(second[2].toObject().value(u"content"), QStringLiteral("read a.txt"));
    EXPECT_EQ(second[1].toObject().value(u"tool_calls").toArray().first().toObject().value(u"id"),
              QStringLiteral("call_1"));
}
