#pragma once
// One message of a conversation with a model. A system message carries instructions, a user
// message text and perhaps images (each the whole bytes of one image file), an assistant
// message the model's text and the tool calls it asked for, a tool message one tool result
// and the id of the call it answers. Each provider client turns these into its wire form.

#include "QuillmarLLM/LLMRole.h"
#include "QuillmarLLM/LLMToolCall.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar::llm {

struct LLMMessage {
    LLMRole role = LLMRole::user;
    QString content;
    QList<QByteArray> images;
    QList<LLMToolCall> toolCalls;
    std::optional<QString> toolCallID;

    // A tool message carrying the result of the call `callID`.
    [[nodiscard]] static LLMMessage toolResult(const QString& callID, const QString& content);

    // "role" is required; a missing "content", "images" or "toolCalls" reads as empty.
    void encode(JsonObjectWriter& out) const;
    static LLMMessage decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LLMMessage, role, content, images, toolCalls, toolCallID)
};

} // namespace quillmar::llm
