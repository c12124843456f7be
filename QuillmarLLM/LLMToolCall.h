#pragma once
// One tool call a model asked for. The arguments stay the text the model produced (possibly
// still being assembled); the accessors read them leniently and never fail.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar::llm {

struct LLMToolCall {
    // The provider's call identifier, or one the system assigned.
    QString id;
    QString name;
    QString argumentsJSON;

    // The arguments as a JSON object; the empty object when the text is not one.
    [[nodiscard]] QJsonObject arguments() const;
    // The argument's text trimmed of white space and line breaks; none when it is missing,
    // not text, or blank.
    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    // The argument as an integer: a JSON number's integer part (none when it has none in 64
    // bits), or text of an optionally signed decimal integer between spaces or tabs.
    [[nodiscard]] std::optional<qint64> integer(const QString& key) const;

    void encode(JsonObjectWriter& out) const;
    static LLMToolCall decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LLMToolCall, id, name, argumentsJSON)
};

// The integer part of a JSON number (the fraction dropped toward zero); none for anything
// that is not a number or has no integer part within 64 bits.
[[nodiscard]] std::optional<qint64> integerPart(const QJsonValue& value);

} // namespace quillmar::llm
