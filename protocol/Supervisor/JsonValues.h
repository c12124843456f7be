#pragma once
// The unit's own small readers of JSON values, shared by the identity blob and the birth frames.

#include "models/Coding/Coding.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quillmar::supervisor_json {

// The value through its codec when it is of the JSON type `isType` names; none otherwise or
// when it does not decode (bytes: strict standard padded base64).
template <typename T>
[[nodiscard]] std::optional<T> readAs(const QJsonValue& value, bool (QJsonValue::*isType)() const)
{
    if (!(value.*isType)())
        return std::nullopt;
    try {
        return fromJson<T>(value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

[[nodiscard]] inline std::optional<QByteArray> base64Bytes(const QJsonValue& value)
{
    return readAs<QByteArray>(value, &QJsonValue::isString);
}

[[nodiscard]] inline QString base64Text(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toBase64());
}

} // namespace quillmar::supervisor_json
