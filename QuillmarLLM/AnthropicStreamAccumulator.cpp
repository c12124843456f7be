/*
 * Folds the events of one streamed Anthropic reply into the accumulator's fields and hands reply
 * text straight back to the caller. Events go through consume in arrival order: text pieces are
 * returned and not stored, while a tool-use block is opened by its start event, grows by JSON
 * fragments and is turned into a call by finishedCalls. Token counts may come at the start and
 * again near the end, so each report is merged over the one before. finishedCalls does not look at
 * the complete flag; called too early, it returns half-gathered arguments.
 */
#include "QuillmarLLM/AnthropicStreamAccumulator.h"

#include "QuillmarLLM/AnthropicWire.h"
#include "QuillmarLLM/LLMError.h"

#include "models/Coding/Text.h"

namespace quillmar::llm {

namespace {

// A missing member, null or a number reads as an empty string, so an odd event does not stop the
// stream.
[[nodiscard]] QString stringOrEmpty(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

} // namespace

std::optional<QString> AnthropicStreamAccumulator::consume(const QJsonObject& event)
{
    const QJsonValue type = event.value(u"type");
    if (!type.isString())
        return std::nullopt;
    const QString kind = type.toString();
    const std::optional<qint64> index = AnthropicWire::intValue(event.value(u"index"));

    if (kind == u"message_start") {
        const QJsonValue message = event.value(u"message");
        if (message.isObject()) {
            const QJsonValue counts = message.toObject().value(u"usage");
            if (counts.isObject())
                usage = AnthropicWire::mergeUsage(counts.toObject(), usage);
        }
    } else if (kind == u"content_block_start") {
        const QJsonValue block = event.value(u"content_block");
        // Blocks of other types get no entry, so an input_json_delta for their index finds nothing
        // below and is dropped.
        if (index && block.isObject() && block.toObject().value(u"type").toString() == u"tool_use") {
            const QJsonObject start = block.toObject();
            partials[*index] = Partial{stringOrEmpty(start.value(u"id")), stringOrEmpty(start.value(u"name")), {}};
            order.append(*index);
        }
    } else if (kind == u"content_block_delta") {
        const QJsonValue value = event.value(u"delta");
        if (!index || !value.isObject())
            return std::nullopt;
        const QJsonObject delta = value.toObject();
        const QString deltaType = delta.value(u"type").toString();
        if (deltaType == u"text_delta") {
            const QString piece = stringOrEmpty(delta.value(u"text"));
            if (!piece.isEmpty())
                return piece;
        } else if (deltaType == u"input_json_delta") {
            // A fragment need not be valid JSON by itself: {"city": and "Oslo"} may come as two
            // events and parse only once joined, so the raw text is appended in arrival order.
            const auto partial = partials.find(*index);
            const QJsonValue json = delta.value(u"partial_json");
            if (partial != partials.end() && json.isString())
                partial->second.json += json.toString();
        }
    } else if (kind == u"message_delta") {
        const QJsonValue counts = event.value(u"usage");
        if (counts.isObject())
            usage = AnthropicWire::mergeUsage(counts.toObject(), usage);
        const QJsonValue value = event.value(u"delta");
        if (value.isObject()) {
            const QJsonObject delta = value.toObject();
            // A null or empty stop reason leaves complete as it was. A refusal is a stop reason as
            // well, so it sets both complete and the sentence.
            const QJsonValue stopReason = delta.value(u"stop_reason");
            if (stopReason.isString() && !stopReason.toString().isEmpty())
                complete = true;
            if (stopReason.toString() == u"refusal") {
                QString sentence = QStringLiteral("The model declined this request");
                const QJsonValue details = delta.value(u"stop_details");
                if (details.isObject() && details.toObject().value(u"category").isString())
                    sentence += u" (" + details.toObject().value(u"category").toString() + u')';
                refusal = sentence + u". Try rephrasing.";
            }
        }
    } else if (kind == u"message_stop") {
        complete = true;
    } else if (kind == u"error") {
        const QJsonValue error = event.value(u"error");
        // An error that is not an object gives a null message here, which selects the fallback
        // sentence.
        const QJsonValue message = error.isObject() ? error.toObject().value(u"message") : QJsonValue();
        throw LLMError::http(0, message.isString() ? message.toString()
                                                   : QStringLiteral("The provider reported a stream error."));
    }
    return std::nullopt;
}

QList<LLMToolCall> AnthropicStreamAccumulator::finishedCalls() const
{
    QList<LLMToolCall> calls;
    for (const qint64 index : order) {
        const auto partial = partials.find(index);
        if (partial == partials.end() || partial->second.name.isEmpty())
            continue;
        // A tool called without input may send no fragment; the empty text becomes {} so the
        // arguments still read as an object. A block without an id gets one from its index, for
        // example toolu_2 for index 2.
        const QString arguments = text::trimmed(partial->second.json);
        calls.append({partial->second.id.isEmpty() ? u"toolu_" + QString::number(index) : partial->second.id,
                      partial->second.name, arguments.isEmpty() ? QStringLiteral("{}") : arguments});
    }
    return calls;
}

} // namespace quillmar::llm
