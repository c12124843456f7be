/*
 * Holds a tool's argument schema as text and parses it only when a request needs it as an object.
 * `functionObject` goes through `parameters`, so a bad schema stops the request form from being
 * built.
 */
#include "QuillmarLLM/LLMToolSpec.h"

#include "QuillmarLLM/LLMError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quillmar::llm {

LLMToolSpec LLMToolSpec::withoutParameters(const QString& name, const QString& description)
{
    // Still a full object schema, so `parameters` parses it like any other; `additionalProperties`
    // false rules out invented arguments.
    return {name, description, QStringLiteral(R"({"type":"object","properties":{},"additionalProperties":false})")};
}

QJsonObject LLMToolSpec::parameters() const
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(parametersJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LLMError::notConfigured(u"Tool " + name + u" has a malformed parameter schema.");
    return document.object();
}

QJsonObject LLMToolSpec::functionObject() const
{
    const QJsonObject schema = parameters();
    return {
        {QStringLiteral("type"), QStringLiteral("function")},
        {QStringLiteral("function"),
         QJsonObject{
             {QStringLiteral("name"), name},
             {QStringLiteral("description"), description},
             {QStringLiteral("parameters"), schema},
         }},
    };
}

void LLMToolSpec::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"description", description);
    out.write(u"parametersJSON", parametersJSON);
}

LLMToolSpec LLMToolSpec::decode(const JsonObjectReader& in)
{
    LLMToolSpec spec;
    spec.name = in.required<QString>(u"name");
    spec.description = in.required<QString>(u"description");
    // The text is taken without parsing. A record with a malformed schema therefore decodes, and
    // the error appears at the first call of `parameters`.
    spec.parametersJSON = in.required<QString>(u"parametersJSON");
    return spec;
}

} // namespace quillmar::llm
