/*
 * Translates between the program's conversation types and the JSON of the Anthropic Messages
 * protocol. For a request, requestBody has encodeMessages turn each message into content blocks,
 * which appendBlocks joins into wire messages, and then adds the tool definitions and cache marks.
 * For a reply, extractJSON strips a code fence and mergeUsage folds token counts into earlier
 * ones. The functions keep no state between calls, so the order of messages and blocks comes from
 * the input lists alone.
 */
#include "QuillmarLLM/AnthropicWire.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::llm::AnthropicWire {

namespace {

const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");

[[nodiscard]] QJsonObject cacheMark() { return {{QStringLiteral("type"), QStringLiteral("ephemeral")}}; }

// QJsonArray hands out its elements by value, so the changed object must be written back with
// replace. Anthropic caches the prompt up to and including a marked block, so one mark on the last
// element also covers those before it.
void markLast(QJsonArray& objects)
{
    if (objects.isEmpty())
        return;
    QJsonObject last = objects.last().toObject();
    last.insert(QStringLiteral("cache_control"), cacheMark());
    objects.replace(objects.size() - 1, last);
}

[[nodiscard]] QJsonObject textBlock(const QString& text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

// Every image goes out labelled PNG, whatever its bytes are.
[[nodiscard]] QJsonObject imageBlock(const QByteArray& image)
{
    // Base64 output is plain ASCII, so fromLatin1 carries it over unchanged.
    return {{QStringLiteral("type"), QStringLiteral("image")},
            {QStringLiteral("source"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("base64")},
                         {QStringLiteral("media_type"), QStringLiteral("image/png")},
                         {QStringLiteral("data"), QString::fromLatin1(image.toBase64())}}}};
}

[[nodiscard]] QJsonObject toolUseBlock(const LLMToolCall& call)
{
    return {{QStringLiteral("type"), QStringLiteral("tool_use")},
            {QStringLiteral("id"), call.id},
            {QStringLiteral("name"), call.name},
            {QStringLiteral("input"), call.arguments()}};
}

// The protocol has no tool role: a result travels in a user message and is tied to its call by an
// id, which must equal the one toolUseBlock wrote for that call.
[[nodiscard]] QJsonObject toolResultBlock(const LLMMessage& message)
{
    return {{QStringLiteral("type"), QStringLiteral("tool_result")},
            {QStringLiteral("tool_use_id"), message.toolCallID.value_or(QString())},
            {QStringLiteral("content"), message.content}};
}

[[nodiscard]] bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // An empty array passes too, since all_of holds for no elements.
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) { return element.isObject(); });
}

// The position of the first line feed that is not the second half of a CR LF pair.
[[nodiscard]] qsizetype firstLoneLineFeed(const QString& text)
{
    // For the characters a, CR, LF, b, LF the result is 4: the pair at 1 and 2 is stepped over as
    // one.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
            continue;
        }
        if (text[i] == u'\n')
            return i;
    }
    return -1;
}

} // namespace

QJsonObject requestBody(const QList<LLMMessage>& messages, const QString& model, const QList<LLMToolSpec>& tools,
                        qint64 maxTokens)
{
    const EncodedMessages encoded = encodeMessages(messages);
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("stream"), true},
        {QStringLiteral("messages"), encoded.messages},
        {QStringLiteral("cache_control"), cacheMark()},
    };
    // An empty system list is left out of the body altogether, and tool_choice is sent only
    // together with tools.
    if (!encoded.system.isEmpty())
        body.insert(QStringLiteral("system"), encoded.system);
    if (!tools.isEmpty()) {
        QJsonArray definitions;
        for (const LLMToolSpec& tool : tools)
            definitions.append(toolDefinition(tool));
        // Marking has to wait until the list is full; done inside the loop it would mark every
        // tool, and the protocol limits the number of cache marks in a request.
        markLast(definitions);
        body.insert(QStringLiteral("tools"), definitions);
        body.insert(QStringLiteral("tool_choice"), QJsonObject{{QStringLiteral("type"), QStringLiteral("auto")}});
    }
    return body;
}

EncodedMessages encodeMessages(const QList<LLMMessage>& messages)
{
    EncodedMessages out;
    // Set by the first message that is not a system one, even a user message without text or
    // images that adds no blocks. From then on system text keeps its place in the conversation, as
    // bracketed user text.
    bool conversationStarted = false;
    for (const LLMMessage& message : messages) {
        QJsonArray blocks;
        switch (message.role) {
        case LLMRole::system:
            if (message.content.isEmpty())
                break;
            if (!conversationStarted)
                out.system.append(textBlock(message.content));
            else
                appendBlocks(kUser, QJsonArray{textBlock(u'[' + message.content + u']')}, out.messages);
            break;
        case LLMRole::user:
            if (!message.content.isEmpty())
                blocks.append(textBlock(message.content));
            for (const QByteArray& image : message.images)
                blocks.append(imageBlock(image));
            appendBlocks(kUser, blocks, out.messages);
            conversationStarted = true;
            break;
        case LLMRole::assistant:
            if (!message.content.isEmpty())
                blocks.append(textBlock(message.content));
            for (const LLMToolCall& call : message.toolCalls)
                blocks.append(toolUseBlock(call));
            appendBlocks(kAssistant, blocks, out.messages);
            conversationStarted = true;
            break;
        case LLMRole::tool:
            // Results of several calls made in one assistant turn end up in a single user message
            // through the merging in appendBlocks; the protocol expects them together, directly
            // after the calls.
            appendBlocks(kUser, QJsonArray{toolResultBlock(message)}, out.messages);
            conversationStarted = true;
            break;
        }
    }
    markLast(out.system);
    return out;
}

void appendBlocks(const QString& role, const QJsonArray& blocks, QJsonArray& messages)
{
    if (blocks.isEmpty())
        return;
    // Two tool results followed by a user text thus give one user message with three blocks.
    // Content that is not an array of objects is never merged into; a new message is started
    // instead.
    if (!messages.isEmpty()) {
        QJsonObject last = messages.last().toObject();
        const QJsonValue content = last.value(u"content");
        if (last.value(u"role").toString() == role && isArrayOfObjects(content)) {
            QJsonArray merged = content.toArray();
            for (const QJsonValue& block : blocks)
                merged.append(block);
            last.insert(QStringLiteral("content"), merged);
            messages.replace(messages.size() - 1, last);
            return;
        }
    }
    messages.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), blocks}});
}

QJsonObject toolDefinition(const LLMToolSpec& tool)
{
    return {{QStringLiteral("name"), tool.name},
            {QStringLiteral("description"), tool.description},
            {QStringLiteral("input_schema"), tool.parameters()}};
}

QString jsonInstruction(const QJsonObject& responseFormat)
{
    QString instruction =
        QStringLiteral("Reply with ONLY a single JSON object: no prose before or after it, no code fence.");
    const QJsonValue format = responseFormat.value(u"json_schema");
    if (!format.isObject())
        return instruction;
    // Without a usable schema the reply is still asked to be a JSON object, just of no stated
    // shape.
    const QJsonValue schema = format.toObject().value(u"schema");
    if (!schema.isObject() && !schema.isArray())
        return instruction;
    instruction += QStringLiteral("\nThe object must match this JSON Schema exactly:\n");
    instruction += QString::fromUtf8(canonicalJson(schema));
    return instruction;
}

QString extractJSON(const QString& reply)
{
    const QString trimmed = text::trimmed(reply);
    const QLatin1StringView fence("```");
    // Six is the length of an opening and a closing fence. A shorter text such as five backticks
    // starts and ends with the same overlapping fence, and the length passed to mid below would be
    // negative.
    if (trimmed.size() < 6 || !trimmed.startsWith(fence) || !trimmed.endsWith(fence))
        return trimmed;
    QString inside = trimmed.mid(3, trimmed.size() - 6);
    const qsizetype lineFeed = firstLoneLineFeed(inside);
    if (lineFeed >= 0) {
        // The first line is dropped only when it looks like a language tag. For a fence opened
        // with json and a line feed, the line feed is at 4 and five characters go; a first line
        // holding a brace or a space is taken as content and kept.
        const QStringView firstLine = QStringView(inside).left(lineFeed);
        if (!firstLine.contains(u' ') && !firstLine.contains(u'{'))
            inside.remove(0, lineFeed + 1);
    }
    return text::trimmed(inside);
}

// New counts replace old ones and are not added to them. With 100 prompt, 20 cache-read and 1
// completion tokens before, an object holding only output_tokens 50 gives 100 + 20 + 0 + 50 = 170
// in total. Cached tokens are counted apart from input_tokens, which is why the sum includes them.
Usage mergeUsage(const QJsonObject& usage, const std::optional<Usage>& previous)
{
    const Usage before = previous.value_or(Usage{});
    Usage out;
    out.promptTokens = intValue(usage.value(u"input_tokens")).value_or(before.promptTokens);
    out.completionTokens = intValue(usage.value(u"output_tokens")).value_or(before.completionTokens);
    out.cacheReadTokens = intValue(usage.value(u"cache_read_input_tokens")).value_or(before.cacheReadTokens);
    out.cacheWriteTokens = intValue(usage.value(u"cache_creation_input_tokens")).value_or(before.cacheWriteTokens);
    out.totalTokens = out.promptTokens + out.cacheReadTokens + out.cacheWriteTokens + out.completionTokens;
    return out;
}

std::optional<qint64> intValue(const QJsonValue& value) { return integerPart(value); }

} // namespace quillmar::llm::AnthropicWire
