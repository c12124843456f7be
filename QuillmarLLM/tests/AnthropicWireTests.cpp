#include "QuillmarLLM/AnthropicWire.h"

#include "QuillmarLLM/AnthropicStreamAccumulator.h"
#include "QuillmarLLM/LLMError.h"

#include "QtPrinters.h"
#include "models/Coding/Coding.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::llm;

namespace anthropic_wire_tests {

QJsonValue json(const char* text) { return parseJson(QByteArray(text)); }

LLMMessage message(LLMRole role, const char* content)
{
    return LLMMessage{role, QString::fromUtf8(content), {}, {}, std::nullopt};
}

LLMToolSpec tool(const char* name, const char* parameters)
{
    return {QString::fromUtf8(name), QStringLiteral("Does it."), QString::fromUtf8(parameters)};
}

// Feeds events given as JSON text; the text pieces they gave.
QStringList feed(AnthropicStreamAccumulator& reading, std::initializer_list<const char*> events)
{
    QStringList pieces;
    for (const char* event : events) {
        if (std::optional<QString> piece = reading.consume(json(event).toObject()))
            pieces << *piece;
    }
    return pieces;
}

} // namespace anthropic_wire_tests

using namespace anthropic_wire_tests;

TEST(AnthropicWire, AConversationSplitsIntoSystemBlocksAndMergedWireMessages)
{
    LLMMessage assistant = message(LLMRole::assistant, "");
    assistant.toolCalls = {{QStringLiteral("toolu_1"), QStringLiteral("read"), QStringLiteral("{\"path\":\"a\"}")}};
    assistant.images = {"ignored"};
    LLMMessage result = LLMMessage::toolResult(QStringLiteral("toolu_1"), QStringLiteral("R"));
    const QList<LLMMessage> messages{
        message(LLMRole::system, "A"), message(LLMRole::system, ""), message(LLMRole::system, "B"),
        message(LLMRole::user, "U"),   message(LLMRole::system, "C"), assistant,
        result,                        message(LLMRole::user, "V"),
    };
    const AnthropicWire::EncodedMessages encoded = AnthropicWire::encodeMessages(messages);
    EXPECT_EQ(QJsonValue(encoded.system), json(R"([
        {"type": "text", "text": "A"},
        {"type": "text", "text": "B", "cache_control": {"type": "ephemeral"}}])"));
    EXPECT_EQ(QJsonValue(encoded.messages), json(R"([
        {"role": "user", "content": [{"type": "text", "text": "U"}, {"type": "text", "text": "[C]"}]},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_1", "name": "read", "input": {"path": "a"}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1", "content": "R"},
                                     {"type": "text", "text": "V"}]}])"));
}

TEST(AnthropicWire, MessageShapes)
{
    LLMMessage imagesOnly = message(LLMRole::user, "");
    imagesOnly.images = {"AB", "CD"};
    LLMMessage imagesWithText = message(LLMRole::user, "look");
    imagesWithText.images = {"AB"};
    LLMMessage emptyArguments = message(LLMRole::assistant, "calling");
    emptyArguments.toolCalls = {{QStringLiteral("c1"), QStringLiteral("a"), QString()},
                                {QStringLiteral("c2"), QStringLiteral("b"), QStringLiteral("[1,2]")},
                                {QStringLiteral("c3"), QStringLiteral("c"), QStringLiteral("{broken")}};
    struct Case {
        const char* name;
        QList<LLMMessage> messages;
        const char* expected;
    };
    const QList<Case> cases{
        {"images without text", {imagesOnly}, R"([{"role": "user", "content": [
            {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "QUI="}},
            {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "Q0Q="}}]}])"},
        {"text before the images", {imagesWithText}, R"([{"role": "user", "content": [
            {"type": "text", "text": "look"},
            {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "QUI="}}]}])"},
        {"an empty assistant adds nothing but starts the conversation",
         {message(LLMRole::assistant, ""), message(LLMRole::system, "late")},
         R"([{"role": "user", "content": [{"type": "text", "text": "[late]"}]}])"},
        {"arguments that are no object go as {}", {emptyArguments}, R"([{"role": "assistant", "content": [
            {"type": "text", "text": "calling"},
            {"type": "tool_use", "id": "c1", "name": "a", "input": {}},
            {"type": "tool_use", "id": "c2", "name": "b", "input": {}},
            {"type": "tool_use", "id": "c3", "name": "c", "input": {}}]}])"},
        {"a tool result without an id", {message(LLMRole::tool, "out")},
         R"([{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "", "content": "out"}]}])"},
        {"two assistant messages in a row become one",
         {message(LLMRole::assistant, "a"), message(LLMRole::assistant, "b")},
         R"([{"role": "assistant", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]}])"},
        {"nothing", {}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnthropicWire::EncodedMessages encoded = AnthropicWire::encodeMessages(c.messages);
        EXPECT_EQ(QJsonValue(encoded.messages), json(c.expected));
        EXPECT_TRUE(encoded.system.isEmpty());
    }
}

TEST(AnthropicWire, AppendingToAMessageWhoseContentIsNoListStartsANewOne)
{
    QJsonArray messages = json(R"([{"role": "user", "content": "plain"}])").toArray();
    AnthropicWire::appendBlocks(QStringLiteral("user"), json(R"([{"type": "text", "text": "x"}])").toArray(), messages);
    AnthropicWire::appendBlocks(QStringLiteral("user"), {}, messages);
    EXPECT_EQ(QJsonValue(messages), json(R"([{"role": "user", "content": "plain"},
                                             {"role": "user", "content": [{"type": "text", "text": "x"}]}])"));
}

TEST(AnthropicWire, BodyCarriesTheCacheMarksAndToolsOnlyWhenThereAreTools)
{
    const QList<LLMMessage> hello{message(LLMRole::user, "hi")};
    const QJsonObject plain = AnthropicWire::requestBody(hello, QStringLiteral("claude-x"), {}, 512);
    EXPECT_EQ(QJsonValue(plain), json(R"({"model": "claude-x", "max_tokens": 512, "stream": true,
        "cache_control": {"type": "ephemeral"},
        "messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}]})"));

    const QList<LLMMessage> withSystem{message(LLMRole::system, "rules"), message(LLMRole::user, "hi")};
    const QJsonObject tooled = AnthropicWire::requestBody(
        withSystem, QStringLiteral("m"), {tool("a", R"({"type":"object"})"), tool("b", R"({"type":"object","properties":{}})")}, 8);
    EXPECT_EQ(tooled.value(u"system"), json(R"([{"type": "text", "text": "rules", "cache_control": {"type": "ephemeral"}}])"));
    EXPECT_EQ(tooled.value(u"tools"), json(R"([
        {"name": "a", "description": "Does it.", "input_schema": {"type": "object"}},
        {"name": "b", "description": "Does it.", "input_schema": {"type": "object", "properties": {}},
         "cache_control": {"type": "ephemeral"}}])"));
    EXPECT_EQ(tooled.value(u"tool_choice"), json(R"({"type": "auto"})"));
    EXPECT_EQ(tooled.value(u"cache_control"), json(R"({"type": "ephemeral"})"));
}

TEST(AnthropicWire, AToolWithAMalformedSchemaStopsTheBody)
{
    for (const char* schema : {"", "[1]", "{nope", "3"}) {
        SCOPED_TRACE(schema);
        try {
            (void)AnthropicWire::requestBody({message(LLMRole::user, "hi")}, QStringLiteral("m"),
                                             {tool("good", "{}"), tool("bad", schema), tool("worse", "")}, 8);
            ADD_FAILURE() << "no error";
        } catch (const LLMError& error) {
            EXPECT_EQ(error.code(), LLMErrorCode::notConfigured);
            EXPECT_EQ(error.errorDescription(), QStringLiteral("Tool bad has a malformed parameter schema."));
        }
    }
}

TEST(AnthropicWire, JsonInstruction)
{
    const QString first =
        QStringLiteral("Reply with ONLY a single JSON object: no prose before or after it, no code fence.");
    EXPECT_EQ(AnthropicWire::jsonInstruction({}), first);
    EXPECT_EQ(AnthropicWire::jsonInstruction(json(R"({"type": "json_object"})").toObject()), first);
    EXPECT_EQ(AnthropicWire::jsonInstruction(json(R"({"json_schema": {"name": "x", "schema": "text"}})").toObject()),
              first);
    const QJsonObject format = json(R"({"type": "json_schema", "json_schema": {"name": "r", "strict": true,
        "schema": {"type": "object", "required": ["b", "a"], "properties": {"b": {"type": "string"}, "a": {"type": "integer"}}}}})")
                                   .toObject();
    EXPECT_EQ(AnthropicWire::jsonInstruction(format),
              first + u"\nThe object must match this JSON Schema exactly:\n"
                  + uR"({"properties":{"a":{"type":"integer"},"b":{"type":"string"}},"required":["b","a"],"type":"object"})");
}

TEST(AnthropicWire, ExtractJson)
{
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("  {\"a\":1}\n"), QStringLiteral("{\"a\":1}")},
        {QStringLiteral("```json\n{\"a\":1}\n```"), QStringLiteral("{\"a\":1}")},
        {QStringLiteral("```\n{\"a\":1}\n```"), QStringLiteral("{\"a\":1}")},
        {QStringLiteral("``` {\"a\":1} ```"), QStringLiteral("{\"a\":1}")},
        {QStringLiteral("```{\"a\":\n1}```"), QStringLiteral("{\"a\":\n1}")},
        {QStringLiteral("```json\r\n{\"a\":1}\n```"), QStringLiteral("json\r\n{\"a\":1}")},
        {QStringLiteral("``````"), QString()},
        {QStringLiteral("`````"), QStringLiteral("`````")},
        {QStringLiteral("Here it is:\n```json\n{}\n```"), QStringLiteral("Here it is:\n```json\n{}\n```")},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply.toStdString());
        EXPECT_EQ(AnthropicWire::extractJSON(reply), expected);
    }
}

TEST(AnthropicWire, IntegersAndUsageMerging)
{
    EXPECT_EQ(AnthropicWire::intValue(json("7")), 7);
    EXPECT_EQ(AnthropicWire::intValue(json("-2.9")), -2);
    EXPECT_EQ(AnthropicWire::intValue(json("9007199254740993")), 9007199254740993);
    EXPECT_EQ(AnthropicWire::intValue(json("\"7\"")), std::nullopt);
    EXPECT_EQ(AnthropicWire::intValue(QJsonValue(QJsonValue::Undefined)), std::nullopt);

    const Usage start = AnthropicWire::mergeUsage(
        json(R"({"input_tokens": 100, "output_tokens": 1, "cache_read_input_tokens": 50, "cache_creation_input_tokens": 0})").toObject(),
        std::nullopt);
    const Usage merged = AnthropicWire::mergeUsage(json(R"({"output_tokens": 40, "input_tokens": "x"})").toObject(), start);
    EXPECT_EQ(merged, (Usage{100, 40, 190, 50, 0}));
    EXPECT_EQ(AnthropicWire::mergeUsage({}, std::nullopt), Usage{});
}

TEST(AnthropicStreamAccumulator, EventsThatChangeNothing)
{
    AnthropicStreamAccumulator reading;
    const QStringList pieces = feed(reading, {
        R"({"type": "ping"})",
        R"({"no": "type"})",
        R"({"type": 3})",
        R"({"type": "content_block_start", "content_block": {"type": "tool_use", "id": "x", "name": "n"}})",
        R"({"type": "content_block_delta", "delta": {"type": "text_delta", "text": "no index"}})",
        R"({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})",
        R"({"type": "content_block_delta", "index": 0, "delta": {"type": "input_json_delta", "partial_json": "{}"}})",
        R"({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ""}})",
        R"({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "kept"}})",
        R"({"type": "content_block_stop", "index": 0})",
    });
    EXPECT_EQ(pieces, QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(reading.partials.empty());
    EXPECT_TRUE(reading.order.isEmpty());
    EXPECT_FALSE(reading.usage);
    EXPECT_FALSE(reading.complete);
}

TEST(AnthropicStreamAccumulator, FinishedCalls)
{
    AnthropicStreamAccumulator reading;
    (void)feed(reading, {
        R"({"type": "content_block_start", "index": 1, "content_block": {"type": "tool_use", "id": "toolu_a", "name": "read", "input": {}}})",
        R"({"type": "content_block_delta", "index": 1, "delta": {"type": "input_json_delta", "partial_json": "{\"path\":"}})",
        R"({"type": "content_block_delta", "index": 1, "delta": {"type": "input_json_delta", "partial_json": " \"a\"} \n"}})",
        R"({"type": "content_block_start", "index": 2, "content_block": {"type": "tool_use", "name": "list"}})",
        R"({"type": "content_block_delta", "index": 2, "delta": {"type": "input_json_delta", "partial_json": "  "}})",
        R"({"type": "content_block_start", "index": 3.0, "content_block": {"type": "tool_use", "id": "toolu_c", "name": 5}})",
    });
    const QList<LLMToolCall> expected{
        {QStringLiteral("toolu_a"), QStringLiteral("read"), QStringLiteral("{\"path\": \"a\"}")},
        {QStringLiteral("toolu_2"), QStringLiteral("list"), QStringLiteral("{}")},
    };
    EXPECT_EQ(reading.finishedCalls(), expected);
}

TEST(AnthropicStreamAccumulator, RefusalSentenceAndStreamErrors)
{
    struct Case {
        const char* event;
        const char* refusal;
    };
    const QList<Case> cases{
        {R"({"type": "message_delta", "delta": {"stop_reason": "refusal", "stop_details": {"category": "cyber"}}})",
         "The model declined this request (cyber). Try rephrasing."},
        {R"({"type": "message_delta", "delta": {"stop_reason": "refusal"}})",
         "The model declined this request. Try rephrasing."},
        {R"({"type": "message_delta", "delta": {"stop_reason": "refusal", "stop_details": {"category": 1}}})",
         "The model declined this request. Try rephrasing."},
        {R"({"type": "message_delta", "delta": {"stop_reason": "end_turn"}})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        AnthropicStreamAccumulator reading;
        (void)feed(reading, {c.event});
        EXPECT_TRUE(reading.complete);
        EXPECT_EQ(reading.refusal, c.refusal ? std::optional<QString>(QString::fromUtf8(c.refusal)) : std::nullopt);
    }

    const QList<std::pair<const char*, QString>> errors{
        {R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})", QStringLiteral("Overloaded")},
        {R"({"type": "error", "error": {"type": "overloaded_error"}})", QStringLiteral("The provider reported a stream error.")},
        {R"({"type": "error"})", QStringLiteral("The provider reported a stream error.")},
    };
    for (const auto& [event, body] : errors) {
        SCOPED_TRACE(event);
        AnthropicStreamAccumulator reading;
        try {
            (void)feed(reading, {event});
            ADD_FAILURE() << "no error";
        } catch (const LLMError& error) {
            EXPECT_EQ(error.code(), LLMErrorCode::http);
            EXPECT_EQ(error.status(), 0);
            EXPECT_EQ(error.body(), body);
        }
    }
}
