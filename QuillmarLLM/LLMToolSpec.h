#pragma once
// A tool the model may call: its name (its identity), the description the model reads, and
// a JSON Schema object for its arguments, kept as text.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar::llm {

struct LLMToolSpec {
    QString name;
    QString description;
    QString parametersJSON;

    // A tool that takes no arguments.
    [[nodiscard]] static LLMToolSpec withoutParameters(const QString& name, const QString& description);

    // The schema as a JSON object. Throws LLMError (not configured, "Tool <name> has a
    // malformed parameter schema.") when the text is not one.
    [[nodiscard]] QJsonObject parameters() const;

    // The tool in the chat-completions function form, its schema embedded as an object.
    // Throws LLMError (not configured) when the schema is not a JSON object.
    [[nodiscard]] QJsonObject functionObject() const;

    void encode(JsonObjectWriter& out) const;
    static LLMToolSpec decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LLMToolSpec, name, description, parametersJSON)
};

} // namespace quillmar::llm
