/*
 * Converts tool specs with free-form JSON Schema text into the narrow schema given to the
 * on-device model. `dynamicSchema` reads the text into an `OnDeviceSchema` and throws on what it
 * cannot express; `jsonSchema` writes that form out again. Only a property's type, description,
 * string choices and required state survive the trip, so keywords such as "minimum" are dropped.
 * `tools` and `supportedToolNames` both rest on `dynamicSchema`, which keeps their verdicts on a
 * spec the same.
 */
#include "QuillmarLLM/OnDeviceToolBridge.h"

#include "QuillmarLLM/LLMError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quillmar::llm {

namespace {

// The array's strings when every element is one; none otherwise.
[[nodiscard]] std::optional<QStringList> strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        // One element of another type rejects the whole array, so ["a", 1] gives none and not a
        // shortened list.
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

[[nodiscard]] QString typeName(OnDeviceSchema::Kind kind)
{
    switch (kind) {
    case OnDeviceSchema::Kind::integer:
        return QStringLiteral("integer");
    case OnDeviceSchema::Kind::number:
        return QStringLiteral("number");
    case OnDeviceSchema::Kind::boolean:
        return QStringLiteral("boolean");
    // A choice is a string in JSON Schema too; `jsonSchema` adds its "enum" separately.
    case OnDeviceSchema::Kind::text:
    case OnDeviceSchema::Kind::choice:
        break;
    }
    return QStringLiteral("string");
}

[[nodiscard]] bool converts(const LLMToolSpec& spec)
{
    // Runs the full conversion and drops the result, so there is no second set of rules to keep in
    // step with `dynamicSchema`.
    try {
        (void)OnDeviceToolBridge::dynamicSchema(spec);
        return true;
    } catch (const LLMError&) {
        return false;
    }
}

} // namespace

QJsonObject OnDeviceSchema::jsonSchema() const
{
    QJsonObject properties;
    QJsonArray required;
    // `this->` is needed because the local `properties` hides the member of the same name.
    for (const Property& property : this->properties) {
        QJsonObject schema{{QStringLiteral("type"), typeName(property.kind)}};
        if (property.kind == Kind::choice) {
            schema.insert(QStringLiteral("enum"), QJsonArray::fromStringList(property.choices));
            schema.insert(QStringLiteral("title"), property.choiceName);
        }
        if (property.description)
            schema.insert(QStringLiteral("description"), *property.description);
        properties.insert(property.name, schema);
        // Optional properties are marked only by their absence from "required"; the array is
        // written even when it is empty.
        if (!property.optional)
            required.append(property.name);
    }
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("title"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("properties"), properties},
            {QStringLiteral("required"), required}};
}

namespace OnDeviceToolBridge {

OnDeviceSchema dynamicSchema(const LLMToolSpec& tool)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(tool.parametersJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LLMError::decoding(tool.name + u": parameters are not a JSON object");
    const QJsonObject parameters = document.object();
    // A "required" that is missing or holds a non-string counts as empty, which makes all
    // properties optional.
    const QStringList required = strings(parameters.value(u"required")).value_or(QStringList());
    // A missing "properties", or one that is not an object, becomes an empty object, so the tool
    // converts as one without arguments.
    const QJsonObject properties = parameters.value(u"properties").toObject();
    QStringList names = properties.keys();
    // Fixes the order of the properties, and with it the order of the names in "required", by
    // name.
    std::sort(names.begin(), names.end());

    OnDeviceSchema schema{tool.name, tool.description, {}};
    for (const QString& propertyName : names) {
        const QJsonValue value = properties.value(propertyName);
        const QJsonValue type = value.toObject().value(u"type");
        // A list of types such as ["string", "null"] is not a string and is refused here, with the
        // same message as a missing type.
        if (!value.isObject() || !type.isString())
            throw LLMError::decoding(tool.name + u'.' + propertyName + u": property has no type");
        const QJsonObject property = value.toObject();
        OnDeviceSchema::Property out;
        out.name = propertyName;
        if (property.value(u"description").isString())
            out.description = property.value(u"description").toString();
        out.optional = !required.contains(propertyName);
        const QString typeText = type.toString();
        if (typeText == u"string") {
            const std::optional<QStringList> choices = strings(property.value(u"enum"));
            // An "enum" that is empty or has a non-string element is ignored, and the property
            // keeps its default kind. An "enum" on a type other than string is not read at all.
            if (choices && !choices->isEmpty()) {
                out.kind = OnDeviceSchema::Kind::choice;
                out.choices = *choices;
                // The tool name keeps the titles of equally named properties apart: `mode` of the
                // tool `search` becomes "search_mode".
                out.choiceName = tool.name + u'_' + propertyName;
            }
        } else if (typeText == u"integer") {
            out.kind = OnDeviceSchema::Kind::integer;
        } else if (typeText == u"number") {
            out.kind = OnDeviceSchema::Kind::number;
        } else if (typeText == u"boolean") {
            out.kind = OnDeviceSchema::Kind::boolean;
        } else {
            // Nested "array" and "object" properties end here. One such property fails the whole
            // tool, even when it is optional.
            throw LLMError::decoding(tool.name + u'.' + propertyName + u": unsupported type " + typeText);
        }
        schema.properties.append(out);
    }
    return schema;
}

QJsonObject schema(const LLMToolSpec& tool) { return dynamicSchema(tool).jsonSchema(); }

QList<OnDeviceTool> tools(const QList<LLMToolSpec>& specs, const OnDeviceTool::Handler& handler)
{
    QList<OnDeviceTool> out;
    for (const LLMToolSpec& spec : specs) {
        try {
            // Each tool gets the same handler, which tells them apart by the `name` in the call it
            // receives. `schema` throws before anything is appended, so a failed spec leaves no
            // partial entry.
            out.append(OnDeviceTool{spec.name, spec.description, schema(spec), handler});
        } catch (const LLMError&) {
            // A tool the model cannot be given is left out.
        }
    }
    return out;
}

QStringList supportedToolNames(const QList<LLMToolSpec>& specs)
{
    QStringList names;
    for (const LLMToolSpec& spec : specs) {
        // Names keep the order of `specs`, and a name that occurs twice is listed twice.
        if (converts(spec))
            names.append(spec.name);
    }
    return names;
}

} // namespace OnDeviceToolBridge

} // namespace quillmar::llm
