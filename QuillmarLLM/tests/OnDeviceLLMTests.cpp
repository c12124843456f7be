/*
 * Runs the on-device model against scripted HTTP servers on this machine and checks both what the
 * caller gets and what was sent. A request for a reply first fetches the model list, so the
 * fixture scripts that list in SetUp, and tests add the chat replies with scriptChat before they
 * ask. Streams are read through collect, which hands back the events and the error as values. The
 * remaining tests need no server: they cover the state sentences, the stored endpoint, the
 * splitting of snapshots and the conversion of tool specs to schemas.
 */
#include "QuillmarLLM/OnDeviceLLM.h"

#include "QuillmarLLM/OnDeviceToolBridge.h"

#include "ChatChunks.h"
#include "ProviderTestSupport.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;
using namespace quillmar::tests::chat;
using quillmar::tests::collect;
using quillmar::tests::CollectedStream;
using quillmar::tests::texts;
using quillmar::tests::bodyOf;

namespace on_device_tests {

// A small record the model is asked for.
struct Verdict {
    QString answer;
    qint64 score = 0;

    // generate sends this schema with the request. Its keys and types have to agree with decode
    // below, or a reply that obeys the schema would fail to decode.
    static QJsonObject generationSchema()
    {
        return parseJson(QByteArrayLiteral(R"({"type": "object", "required": ["answer", "score"],
            "properties": {"answer": {"type": "string"}, "score": {"type": "integer"}}})"))
            .toObject();
    }

    void encode(JsonObjectWriter& out) const
    {
        out.write(u"answer", answer);
        out.write(u"score", score);
    }
    // Both keys are required and typed, so a reply such as {"answer": 1} throws here and reaches
    // the caller of generate as a decoding error.
    static Verdict decode(const JsonObjectReader& in) { return {in.required<QString>(u"answer"), in.required<qint64>(u"score")}; }

    QUILLMAR_RECORD_FIELDS(Verdict, answer, score)
};


class OnDeviceLLMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        // This single script has to serve repeated requests, since each availability check fetches
        // the list again. Without a successful answer the model would count as not ready and no
        // chat request would follow.
        server.script("GET", "/v1/models", ScriptedReply::text(200, R"({"data": [{"id": "local-model"}]})"));
    }

    // Reads the server's address, so it may only be called once SetUp has started the server. Each
    // call gives a new model with the same settings, and the instructions become the first message
    // of a request.
    OnDeviceLLM model() const
    {
        OnDeviceLLM llm;
        llm.endpoint = {server.url(QStringLiteral("/v1")).toString(), QStringLiteral("local-model")};
        llm.instructions = QStringLiteral("Be brief.");
        return llm;
    }

    // Scripted replies are used in the order they were added, one for each chat request. A test
    // with a tool call therefore calls this twice: once for the call and once for the answer that
    // follows the tool's result.
    void scriptChat(QList<ScriptedPiece> pieces)
    {
        server.script("POST", "/v1/chat/completions", ScriptedReply::sse(std::move(pieces)));
    }

    ScriptedHttpServer server;
};

} // namespace on_device_tests

using namespace on_device_tests;

TEST(OnDeviceLLMAvailability, SentencesOfEachState)
{
    const QList<std::pair<OnDeviceAvailability, std::optional<QString>>> cases{
        {OnDeviceAvailability::available, std::nullopt},
        {OnDeviceAvailability::deviceNotEligible, QStringLiteral("No on-device model is set up on this computer.")},
        {OnDeviceAvailability::appleIntelligenceNotEnabled,
         QStringLiteral("The on-device model is turned off on this computer.")},
        {OnDeviceAvailability::modelNotReady, QStringLiteral("The on-device model is still downloading. Try again shortly.")},
        {OnDeviceAvailability::unavailableOther, QStringLiteral("The on-device model is unavailable right now.")},
    };
    for (const auto& [state, sentence] : cases) {
        SCOPED_TRACE(rawValue(state).toStdString());
        EXPECT_EQ(OnDeviceLLM::unavailableSentence(state), sentence);
        // Only the available state has no sentence of its own, so it is the one that falls back to
        // the general text.
        EXPECT_EQ(OnDeviceLLM::unavailableError(state).errorDescription(),
                  sentence.value_or(QStringLiteral("On-device model unavailable.")));
    }
}

TEST_F(OnDeviceLLMTest, AvailabilityOfTheEndpoint)
{
    // A second server that can be reached but has no model list yet, to tell "still loading" from
    // "not set up".
    ScriptedHttpServer loading;
    loading.start();
    loading.script("GET", "/v1/models", ScriptedReply::text(503, "loading"));
    struct Case {
        const char* name;
        OnDeviceEndpoint endpoint;
        OnDeviceAvailability expected;
    };
    // An incomplete endpoint, an address on another computer and a scheme other than the web's all
    // count as not set up. An endpoint on this computer that fails to return the list counts as
    // not ready. The last case has a leading space and a trailing slash and must still reach
    // /v1/models; its model "m" is not in the scripted list, so the list's contents do not decide
    // the outcome.
    const QList<Case> cases{
        {"nothing set", {}, OnDeviceAvailability::deviceNotEligible},
        {"no model", {server.url(QStringLiteral("/v1")).toString(), QString()}, OnDeviceAvailability::deviceNotEligible},
        {"another computer", {QStringLiteral("http://10.255.255.1:8080/v1"), QStringLiteral("m")},
         OnDeviceAvailability::deviceNotEligible},
        {"not a web address", {QStringLiteral("file:///tmp/model"), QStringLiteral("m")}, OnDeviceAvailability::deviceNotEligible},
        {"no model list yet", {loading.url(QStringLiteral("/v1")).toString(), QStringLiteral("m")}, OnDeviceAvailability::modelNotReady},
        {"no such route", {server.url(QStringLiteral("/other")).toString(), QStringLiteral("m")}, OnDeviceAvailability::modelNotReady},
        {"answering", {u" " + server.url(QStringLiteral("/v1/")).toString(), QStringLiteral("m")}, OnDeviceAvailability::available},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDeviceLLM llm;
        llm.endpoint = c.endpoint;
        EXPECT_EQ(tests::runWithin(llm.availability()), c.expected);
        EXPECT_EQ(tests::runWithin(llm.isAvailable()), c.expected == OnDeviceAvailability::available);
        EXPECT_EQ(tests::runWithin(llm.unavailableReason()), OnDeviceLLM::unavailableSentence(c.expected));
    }
    // One request for each of the three calls in the loop: the state is not remembered between
    // calls, and a 503 is not tried again.
    EXPECT_EQ(loading.requests().size(), 3);
}

TEST(OnDeviceLLMAvailability, EndpointFromTheUserDefaults)
{
    // Keeps the test away from the real settings. Declared before the defaults, so the folder is
    // removed only after they are destroyed.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    // A key that was never stored reads as an empty address, which the availability check treats
    // as nothing set.
    EXPECT_EQ(OnDeviceEndpoint::load(defaults).baseURL, QString());
    defaults.setString(QStringLiteral("companion.onDeviceBaseURL"), QStringLiteral("http://localhost:11434/v1"));
    defaults.setString(QStringLiteral("companion.onDeviceModel"), QStringLiteral("small"));
    const OnDeviceEndpoint endpoint = OnDeviceEndpoint::load(defaults);
    EXPECT_EQ(endpoint.baseURL, QStringLiteral("http://localhost:11434/v1"));
    EXPECT_EQ(endpoint.model, QStringLiteral("small"));
    EXPECT_TRUE(endpoint.isOnThisComputer());
}

TEST_F(OnDeviceLLMTest, AStreamAskedWhileUnavailableEndsAtOnce)
{
    OnDeviceLLM unset;
    // The failure arrives as the end of the stream and not as an exception from stream() itself,
    // so a caller handles it in the same place as a failure midway.
    const CollectedStream read = tests::runWithin(collect(unset.stream(QStringLiteral("hi"), {})));
    EXPECT_EQ(read.error, LLMErrorCode::unavailable);
    EXPECT_EQ(read.llmError->errorDescription(), QStringLiteral("No on-device model is set up on this computer."));
    EXPECT_TRUE(read.events.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(OnDeviceLLMTest, GenerateAsksForTheRecordsSchemaAndDecodesTheReply)
{
    // The JSON is cut in the middle, so neither piece can be decoded alone; generate has to join
    // the whole reply first.
    scriptChat({{textChunk("{\"answer\": \"yes\",")}, {textChunk(" \"score\": 3}") + finish("stop")}, {kDone}});
    const Verdict verdict = tests::runWithin(model().generate<Verdict>(QStringLiteral("Is it?")));
    EXPECT_EQ(verdict, (Verdict{QStringLiteral("yes"), 3}));

    const auto records = server.requests();
    // The availability check and the chat request. The test stops if the count differs, because
    // the records are indexed below.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].target, "/v1/models");
    // An on-device endpoint has no key, so the header must be absent and not just empty.
    EXPECT_EQ(records[1].header("authorization"), std::nullopt);
    const QJsonObject body = bodyOf(records[1]);
    EXPECT_EQ(body.value(u"model"), QStringLiteral("local-model"));
    const QJsonObject format = body.value(u"response_format").toObject();
    EXPECT_EQ(format.value(u"type"), QStringLiteral("json_schema"));
    EXPECT_EQ(format.value(u"json_schema").toObject().value(u"schema"), Verdict::generationSchema());
    const QJsonArray messages = body.value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"content"), QStringLiteral("Be brief."));
    EXPECT_EQ(messages[1].toObject().value(u"content"), QStringLiteral("Is it?"));

    // A reply that is no JSON, or not the record, is a decoding failure.
    for (const char* reply : {"not json", "{\"answer\": 1}"}) {
        SCOPED_TRACE(reply);
        ScriptedHttpServer peer;
        peer.start();
        // An empty object is enough for the model to count as available: the successful status
        // matters, not the list.
        peer.script("GET", "/v1/models", ScriptedReply::text(200, "{}"));
        peer.script("POST", "/v1/chat/completions", ScriptedReply::sse({{textChunk(reply) + kDone}}));
        OnDeviceLLM llm;
        llm.endpoint = {peer.url(QStringLiteral("/v1")).toString(), QStringLiteral("m")};
        try {
            (void)tests::runWithin(llm.generate<Verdict>(QStringLiteral("?")));
            ADD_FAILURE() << "no error";
        } catch (const LLMError& error) {
            EXPECT_EQ(error.code(), LLMErrorCode::decoding);
        }
    }
}

TEST_F(OnDeviceLLMTest, AToolCallRoundTripsThroughTheOneHandler)
{
    // The arguments arrive in fragments that belong together by index 0. Only the first carries
    // the id and the name; the second just adds text, giving {"term":"owl"}.
    scriptChat({{toolFragment(0, "call_9", "lookup", "{\"term\":")}, {toolFragment(0, "", "", "\"owl\"}")},
                {finish("tool_calls")}, {kDone}});
    scriptChat({{textChunk("Owls ")}, {textChunk("hoot.") + finish("stop")}, {kDone}});
    QList<LLMToolCall> handled;
    // The second tool takes an array, which the bridge cannot convert, so it is left out and one
    // tool remains.
    const QList<LLMToolSpec> specs{
        {QStringLiteral("lookup"), QStringLiteral("Looks a term up."),
         QStringLiteral(R"({"type": "object", "properties": {"term": {"type": "string"}}, "required": ["term"]})")},
        {QStringLiteral("nested"), QStringLiteral("Cannot convert."),
         QStringLiteral(R"({"type": "object", "properties": {"list": {"type": "array"}}})")},
    };
    // The outer lambda is an ordinary function that records the call and then starts a coroutine.
    // That coroutine captures nothing and takes its text by value, so the task stays valid after
    // the lambda has returned. The list is captured by reference and has to outlive the tools.
    const QList<OnDeviceTool> tools = OnDeviceToolBridge::tools(specs, [&handled](LLMToolCall call) -> QCoro::Task<QString> {
        handled.append(call);
        return [](QString text) -> QCoro::Task<QString> { co_return text; }(u"found " + call.name);
    });
    ASSERT_EQ(tools.size(), 1);

    const CollectedStream read = tests::runWithin(collect(model().stream(QStringLiteral("What do owls do?"), tools)));
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.events, texts({"Owls ", "hoot."}));
    ASSERT_EQ(handled.size(), 1);
    // The handler sees an id made on this side, not the model's "call_9". The model's own id is
    // used again below, in the message that carries the result back.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ondevice_[0-9A-F]{8}$")).match(handled[0].id).hasMatch()) << handled[0].id.toStdString();
    EXPECT_EQ(handled[0].name, QStringLiteral("lookup"));
    EXPECT_EQ(handled[0].argumentsJSON, QStringLiteral("{\"term\":\"owl\"}"));

    const auto records = server.requests();
    // One model list and two chat requests: the second round of the same stream does not check
    // availability again.
    ASSERT_EQ(records.size(), 3);
    const QJsonObject first = bodyOf(records[1]);
    EXPECT_EQ(first.value(u"tools").toArray().size(), 1);
    const QJsonArray second = bodyOf(records[2]).value(u"messages").toArray();
    // Instructions, prompt, the model's tool call and the tool's result, in that order.
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(second[3].toObject().value(u"tool_call_id"), QStringLiteral("call_9"));
    EXPECT_EQ(second[3].toObject().value(u"content"), QStringLiteral("found lookup"));
    EXPECT_NE(OnDeviceTool::newCallID(), OnDeviceTool::newCallID());
}

TEST_F(OnDeviceLLMTest, AContentFilterStopIsARefusal)
{
    // The text sent before the stop is still delivered; the refusal comes after it as the stream's
    // error.
    scriptChat({{textChunk("I was about to")}, {finish("content_filter")}, {kDone}});
    const CollectedStream read = tests::runWithin(collect(model().stream(QStringLiteral("?"), {})));
    EXPECT_EQ(read.error, LLMErrorCode::refused);
    EXPECT_EQ(read.events, texts({"I was about to"}));
}

TEST(OnDeviceLLMSnapshots, EachSnapshotYieldsItsNewTail)
{
    // Each snapshot holds the whole text so far. From "He" to "Hello" the new tail is "llo", the
    // repeated "Hello" adds nothing, and the shorter "Hell" yields nothing either.
    const QList<QString> snapshots{QStringLiteral("He"), QStringLiteral("Hello"), QStringLiteral("Hello"),
                                   QStringLiteral("Hello world"), QStringLiteral("Hell")};
    QString kept;
    QStringList pieces;
    for (const QString& snapshot : snapshots) {
        if (const std::optional<QString> piece = OnDeviceLLM::snapshotPiece(kept, snapshot)) {
            pieces << *piece;
            // Moves on only when a piece was yielded. If the shorter "Hell" were kept, a following
            // "Hello world" would yield "o world" and repeat text already shown.
            kept = snapshot;
        }
    }
    EXPECT_EQ(pieces, (QStringList{QStringLiteral("He"), QStringLiteral("llo"), QStringLiteral(" world")}));
    EXPECT_EQ(kept, QStringLiteral("Hello world"));
    // Characters as the user sees them: a letter with its accent is one.
    EXPECT_EQ(OnDeviceLLM::snapshotPiece(QStringLiteral("e\u0301"), QStringLiteral("e\u0301t")), QStringLiteral("t"));
    // Both texts have two characters, so there is no new tail. The emoji takes two UTF-16 units,
    // so comparing QString sizes would find 3 against 2 and cut the emoji in half.
    EXPECT_EQ(OnDeviceLLM::snapshotPiece(QStringLiteral("ab"), QStringLiteral("a\U0001F600")), std::nullopt);
}

TEST(OnDeviceToolBridge, SchemaOfEachToolSpec)
{
    // The properties are listed out of order, "ghost" is required but not defined, and two enums
    // cannot serve as choices: one is empty and one mixes text with a number.
    const LLMToolSpec t{QStringLiteral("t"), QStringLiteral("Does t."),
                        QStringLiteral(R"({"type": "object", "required": ["b", "ghost"], "properties": {
                            "b": {"type": "integer", "description": "How many."},
                            "a": {"type": "string", "enum": ["x", "y"], "description": "Which."},
                            "c": {"type": "string", "enum": []}, "d": {"type": "number"}, "e": {"type": "boolean"},
                            "f": {"type": "string", "enum": ["x", 1]}}})")};
    using Kind = OnDeviceSchema::Kind;
    // Properties come out sorted by name, and the undefined "ghost" is dropped. The last value of
    // each entry is true for an optional property, so only "b" has false. A choice gets a name
    // made of tool and property, "t_a", while the unusable enums of "c" and "f" fall back to plain
    // text.
    const OnDeviceSchema expected{
        QStringLiteral("t"), QStringLiteral("Does t."),
        {{QStringLiteral("a"), QStringLiteral("Which."), Kind::choice, {QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("t_a"), true},
         {QStringLiteral("b"), QStringLiteral("How many."), Kind::integer, {}, {}, false},
         {QStringLiteral("c"), std::nullopt, Kind::text, {}, {}, true},
         {QStringLiteral("d"), std::nullopt, Kind::number, {}, {}, true},
         {QStringLiteral("e"), std::nullopt, Kind::boolean, {}, {}, true},
         {QStringLiteral("f"), std::nullopt, Kind::text, {}, {}, true}}};
    EXPECT_EQ(OnDeviceToolBridge::dynamicSchema(t), expected);
    // Optional properties are marked only by their absence from "required", and a choice carries
    // its name as the title.
    EXPECT_EQ(QJsonValue(OnDeviceToolBridge::schema(t)), parseJson(QByteArrayLiteral(R"({
        "type": "object", "title": "t", "description": "Does t.", "required": ["b"],
        "properties": {"a": {"type": "string", "enum": ["x", "y"], "title": "t_a", "description": "Which."},
                       "b": {"type": "integer", "description": "How many."}, "c": {"type": "string"},
                       "d": {"type": "number"}, "e": {"type": "boolean"}, "f": {"type": "string"}}})")));

    struct Failing {
        const char* parameters;
        const char* text;
    };
    // The message starts with the tool's name, followed by the property's when one is at fault.
    // The first two cases fail before any property is read and so name only the tool. Nested types
    // are refused by name.
    const QList<Failing> failing{
        {"not json", "u: parameters are not a JSON object"},
        {"[1]", "u: parameters are not a JSON object"},
        {R"({"properties": {"p": {"description": "no type"}}})", "u.p: property has no type"},
        {R"({"properties": {"p": "string"}})", "u.p: property has no type"},
        {R"({"properties": {"p": {"type": "array"}}})", "u.p: unsupported type array"},
        {R"({"properties": {"p": {"type": "object"}}})", "u.p: unsupported type object"},
    };
    // Collects the good spec, all six failing ones and a last good one, so the filtering below has
    // to skip the bad ones and keep the order of the rest.
    QList<LLMToolSpec> specs{t};
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.parameters);
        const LLMToolSpec u{QStringLiteral("u"), {}, QString::fromUtf8(f.parameters)};
        specs.append(u);
        try {
            (void)OnDeviceToolBridge::schema(u);
            ADD_FAILURE() << "no error";
        } catch (const LLMError& error) {
            EXPECT_EQ(error.code(), LLMErrorCode::decoding);
            EXPECT_EQ(error.text(), QString::fromUtf8(f.text));
        }
    }
    specs.append(LLMToolSpec::withoutParameters(QStringLiteral("w"), QStringLiteral("No arguments.")));
    // Unlike schema(), which throws, supportedToolNames and tools leave out a spec that cannot be
    // converted, so one bad tool does not cost the model the others.
    EXPECT_EQ(OnDeviceToolBridge::supportedToolNames(specs), (QStringList{QStringLiteral("t"), QStringLiteral("w")}));
    // An empty handler will do, because no tool is called in this test.
    const QList<OnDeviceTool> tools = OnDeviceToolBridge::tools(specs, {});
    ASSERT_EQ(tools.size(), 2);
    EXPECT_EQ(tools[0].parameters, OnDeviceToolBridge::schema(t));
    EXPECT_EQ(tools[1].name, QStringLiteral("w"));
}
