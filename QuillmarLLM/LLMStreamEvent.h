#pragma once
// One event of a streamed response with tools. The reply text is every `text` piece joined
// in order; the last `toolCalls` event carries the response's whole list of calls and the
// last `usage` event its usage (earlier ones are replaced, not extended).

#include "QuillmarLLM/LLMToolCall.h"
#include "QuillmarLLM/Usage.h"

#include "models/Coding/Hashing.h"

#include <variant>

namespace quillmar::llm {

struct LLMStreamEvent {
    struct Text {
        QString text;
        QUILLMAR_RECORD_FIELDS(Text, text)
    };
    struct ToolCalls {
        QList<LLMToolCall> calls;
        QUILLMAR_RECORD_FIELDS(ToolCalls, calls)
    };
    struct UsageReport {
        Usage usage;
        QUILLMAR_RECORD_FIELDS(UsageReport, usage)
    };

    using Value = std::variant<Text, ToolCalls, UsageReport>;
    Value value;

    [[nodiscard]] static LLMStreamEvent text(QString piece) { return {Text{std::move(piece)}}; }
    [[nodiscard]] static LLMStreamEvent toolCalls(QList<LLMToolCall> calls) { return {ToolCalls{std::move(calls)}}; }
    [[nodiscard]] static LLMStreamEvent usage(const Usage& usage) { return {UsageReport{usage}}; }

    QUILLMAR_RECORD_FIELDS(LLMStreamEvent, value)
};

} // namespace quillmar::llm
