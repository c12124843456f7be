#pragma once
// Reading the JSON lines agents write: nothing here fails, input that does not fit gives none.

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::adapters {

// The line's top-level JSON object; none for anything else or for text that is not JSON.
[[nodiscard]] std::optional<QJsonObject> jsonObjectOfLine(QByteArrayView line);
// The object as one line of canonical JSON, line feed included; only the line feed when it
// cannot be encoded.
[[nodiscard]] QByteArray jsonLine(const QJsonObject& object);
// The member `key` when it is a string.
[[nodiscard]] std::optional<QString> stringMember(const QJsonObject& object, const QString& key);

} // namespace quillmar::adapters
