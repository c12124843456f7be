#pragma once
// The Anthropic Messages wire form of a conversation: the request body with its top-level
// system blocks, user and assistant messages made of content blocks, tool definitions and
// the three prompt-cache marks; the JSON-reply instruction and the cutting of the JSON
// object out of a reply (the protocol has no JSON reply mode); and the reading of usage
// objects and integers of the response. Pure functions: no state, no input or output.

#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMToolSpec.h"
#include "QuillmarLLM/Usage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace quillmar::llm::AnthropicWire {

struct EncodedMessages {
    // The top-level system prompt, the last block cache-marked.
    QJsonArray system;
    // Alternating user and assistant messages.
    QJsonArray messages;
};

// The body of one streamed request. Throws `LLMError::notConfigured` for the first tool
// whose parameter schema is not a JSON object.
[[nodiscard]] QJsonObject requestBody(const QList<LLMMessage>& messages, const QString& model,
                                      const QList<LLMToolSpec>& tools, qint64 maxTokens);

// System messages before the first other message become system blocks; later ones become
// bracketed user text at their place. Consecutive messages of one wire role are merged.
[[nodiscard]] EncodedMessages encodeMessages(const QList<LLMMessage>& messages);

// Appends `blocks` to the last wire message when it has `role`, else as a new message;
// an empty list adds nothing.
void appendBlocks(const QString& role, const QJsonArray& blocks, QJsonArray& messages);

// {"name", "description", "input_schema"}. Throws `LLMError::notConfigured` ("Tool <name>
// has a malformed parameter schema.") when the schema is not a JSON object.
[[nodiscard]] QJsonObject toolDefinition(const LLMToolSpec& tool);

// The system-prompt instruction that asks for a bare JSON object, with the schema of a
// chat-completions "response_format" (its "json_schema"."schema") when it has one.
[[nodiscard]] QString jsonInstruction(const QJsonObject& responseFormat);

// The reply without white space around it and without a Markdown code fence around the
// whole of it (and the fence's language tag). Not checked to be JSON.
[[nodiscard]] QString extractJSON(const QString& reply);

// The usage of a "usage" object over `previous`: each count the object lacks keeps its
// previous value; the total is always recomputed.
[[nodiscard]] Usage mergeUsage(const QJsonObject& usage, const std::optional<Usage>& previous);

// A JSON integer as it is, another number truncated toward zero; none for a missing value
// (`QJsonValue::Undefined`) or one that is not a number.
[[nodiscard]] std::optional<qint64> intValue(const QJsonValue& value);

} // namespace quillmar::llm::AnthropicWire
