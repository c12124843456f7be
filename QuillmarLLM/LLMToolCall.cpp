/*
 * Reads single values out of the argument text of a tool call, and codes the call itself as JSON.
 * `string` and `integer` each parse the whole text again through `arguments`, so they follow a
 * change to `argumentsJSON` at once, and text that does not parse looks the same as a missing key.
 */
#include "QuillmarLLM/LLMToolCall.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace quillmar::llm {

std::optional<qint64> integerPart(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Tried before the double route, because a double rounds integers beyond 2^53:
    // 9007199254740993 would come out as 9007199254740992.
    if (auto exact = coding_detail::exactInteger(value))
        return exact;
    const double truncated = std::trunc(value.toDouble());
    // Outside [-2^63, 2^63) a double has no 64-bit integer part; converting it would be undefined.
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    // The fraction is already gone and the range checked, so the cast is exact: 3.9 gives 3 and
    // -3.9 gives -3.
    return static_cast<qint64>(truncated);
}

QJsonObject LLMToolCall::arguments() const
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(argumentsJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

std::optional<QString> LLMToolCall::string(const QString& key) const
{
    const QJsonValue value = arguments().value(key);
    if (!value.isString())
        return std::nullopt;
    QString trimmed = text::trimmed(value.toString());
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<qint64> LLMToolCall::integer(const QString& key) const
{
    const QJsonValue value = arguments().value(key);
    if (value.isDouble())
        return integerPart(value);
    // Accepts a number the model put in quotes: " 42 " gives 42.
    if (value.isString())
        return stringmap::parseDecimal(text::trimmedSpacesAndTabs(value.toString()));
    return std::nullopt;
}

void LLMToolCall::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"argumentsJSON", argumentsJSON);
}

LLMToolCall LLMToolCall::decode(const JsonObjectReader& in)
{
    LLMToolCall call;
    call.id = in.required<QString>(u"id");
    call.name = in.required<QString>(u"name");
    call.argumentsJSON = in.required<QString>(u"argumentsJSON");
    return call;
}

} // namespace quillmar::llm
