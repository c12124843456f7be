#pragma once
// Turns the provider-neutral tool descriptions into tools the on-device model can call.
// Only flat argument objects convert: properties of type string (optionally limited to an
// "enum" of strings), integer, number and boolean, in ascending name order, optional unless
// listed in "required". Stateless.

#include "QuillmarLLM/LLMToolSpec.h"
#include "QuillmarLLM/OnDeviceTool.h"

#include "models/Coding/Hashing.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace quillmar::llm {

// The arguments of one tool as the on-device model generates them.
struct OnDeviceSchema {
    enum class Kind { text, integer, number, boolean, choice };

    struct Property {
        QString name;
        std::optional<QString> description;
        Kind kind = Kind::text;
        // For a choice: the allowed strings, and the choice's name ("<tool>_<property>").
        QStringList choices;
        QString choiceName;
        bool optional = false;

        QUILLMAR_RECORD_FIELDS(Property, name, description, kind, choices, choiceName, optional)
    };

    QString name;
    QString description;
    // In ascending name order.
    QList<Property> properties;

    // The JSON Schema the model's endpoint takes: an object with "title", "description",
    // "properties" and "required".
    [[nodiscard]] QJsonObject jsonSchema() const;

    QUILLMAR_RECORD_FIELDS(OnDeviceSchema, name, description, properties)
};

namespace OnDeviceToolBridge {

// Throws `LLMError::decoding` when the parameters are not a JSON object, a property has no
// "type", or a type is not supported.
[[nodiscard]] OnDeviceSchema dynamicSchema(const LLMToolSpec& tool);
// The tool's JSON Schema; throws as `dynamicSchema`.
[[nodiscard]] QJsonObject schema(const LLMToolSpec& tool);
// One tool per tool description that converts, in order, each calling `handler`; the others are
// left out.
[[nodiscard]] QList<OnDeviceTool> tools(const QList<LLMToolSpec>& specs, const OnDeviceTool::Handler& handler);
[[nodiscard]] QStringList supportedToolNames(const QList<LLMToolSpec>& specs);

} // namespace OnDeviceToolBridge

} // namespace quillmar::llm
