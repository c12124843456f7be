#pragma once
// The one text form of a UUID: 36 characters in groups of 8-4-4-4-12 hexadecimal digits,
// written upper-case, read in either case. Nothing else (braces, URNs, other lengths) is
// accepted.

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

[[nodiscard]] QString uuidText(const QUuid& uuid);
[[nodiscard]] std::optional<QUuid> parseUuid(QStringView text);
[[nodiscard]] std::optional<QUuid> parseUuid(QLatin1StringView text);
// A new random (version 4) UUID.
[[nodiscard]] QUuid randomUuid();

} // namespace quillmar
