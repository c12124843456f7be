#pragma once
// A tool the on-device model may call: its name, description, the JSON Schema of its
// arguments as the model's endpoint takes it, and the one handler every call goes to. Each
// call reaches the handler as an `LLMToolCall` with an id of its own ("ondevice_" and eight
// upper-case hexadecimal digits of a fresh UUID). An immutable value; the handler must be
// safe to call while other calls run.

#include "QuillmarLLM/LLMToolCall.h"

#include <QJsonObject>
#include <qcorotask.h>

#include <functional>

namespace quillmar::llm {

struct OnDeviceTool {
    // Runs one call; a failure is reported in the returned text.
    using Handler = std::function<QCoro::Task<QString>(LLMToolCall call)>;

    QString name;
    QString description;
    QJsonObject parameters;
    Handler execute;

    // The handler's text for a call with these arguments.
    [[nodiscard]] QCoro::Task<QString> call(const QJsonObject& arguments) const;

    // "ondevice_" followed by the first eight characters of a new UUID, upper-case.
    [[nodiscard]] static QString newCallID();
};

} // namespace quillmar::llm
