#pragma once
// Folds the tool-call fragments of a streamed chat-completions response, chunk by chunk, into
// whole calls. Owned by the one task reading the response; a plain value.
//
// It never fails: chunks without tool calls and malformed chunks contribute nothing (one bad
// element spoils its whole chunk), and the joined arguments are not checked as JSON.

#include "QuillmarLLM/LLMToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QMap>

namespace quillmar::llm {

struct ToolCallAccumulator {
    // One call being assembled.
    struct Partial {
        QString id;
        QString name;
        QString arguments;
    };

    // By the call's "index".
    QMap<qint64, Partial> partials;
    // The indexes in the order each was first seen.
    QList<qint64> order;

    // Folds one parsed chunk of the response.
    void ingest(const QJsonObject& chunk);

    // The calls so far, in order of first appearance; a call whose name never arrived is
    // left out, one without an id gets "call_<index>".
    [[nodiscard]] QList<LLMToolCall> finish() const;
};

} // namespace quillmar::llm
