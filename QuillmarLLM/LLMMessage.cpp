#include "QuillmarLLM/LLMMessage.h"

namespace quillmar::llm {

LLMMessage LLMMessage::toolResult(const QString& callID, const QString& content)
{
    return {LLMRole::tool, content, {}, {}, callID};
}

void LLMMessage::encode(JsonObjectWriter& out) const
{
    out.write(u"role", role);
    out.write(u"content", content);
    out.write(u"images", images);
    out.write(u"toolCalls", toolCalls);
    out.write(u"toolCallID", toolCallID);
}

LLMMessage LLMMessage::decode(const JsonObjectReader& in)
{
    LLMMessage message;
    message.role = in.required<LLMRole>(u"role");
    message.content = in.defaulted<QString>(u"content", {});
    message.images = in.defaulted<QList<QByteArray>>(u"images", {});
    message.toolCalls = in.defaulted<QList<LLMToolCall>>(u"toolCalls", {});
    message.toolCallID = in.optional<QString>(u"toolCallID");
    return message;
}

} // namespace quillmar::llm
