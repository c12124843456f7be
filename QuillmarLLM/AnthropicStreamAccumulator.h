#pragma once
// The state of one Anthropic Messages response being read: tool-use blocks being assembled
// by content-block index, the usage merged so far, the refusal sentence, and whether the
// server said the response is complete. A fresh one per response; never shared.

#include "QuillmarLLM/LLMToolCall.h"
#include "QuillmarLLM/Usage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace quillmar::llm {

class AnthropicStreamAccumulator {
public:
    struct Partial {
        QString id;
        QString name;
        // The tool input JSON text gathered so far.
        QString json;
    };

    std::map<qint64, Partial> partials;
    // The index of every tool-use block as it starts (one that starts twice is listed twice).
    QList<qint64> order;
    std::optional<Usage> usage;
    std::optional<QString> refusal;
    // A "message_stop", or a "message_delta" with a stop reason, arrived: a body that ends
    // without either was cut off.
    bool complete = false;

    // Takes one stream event; the text piece it carries, if any. Events of unknown type, and
    // events that need an index and have none, change nothing. Throws `LLMError::http` with
    // status 0 for an "error" event.
    std::optional<QString> consume(const QJsonObject& event);

    // The calls of the tool-use blocks in start order; blocks without a name are left out.
    [[nodiscard]] QList<LLMToolCall> finishedCalls() const;
};

} // namespace quillmar::llm
