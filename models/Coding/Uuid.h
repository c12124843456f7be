#pragma once
// The one text form of a UUID: 36 characters in groups of 8-4-4-4-12 hexadecimal digits,
// written upper-case, read in either case. Nothing else (braces, URNs, other lengths) is
// accepted.

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillmar {

[[nodiscard]] QString uuidText(const QUuid& uuid);
// The same text in lower case, as signed statements and the sentences about them write it.
[[nodiscard]] QString lowerCaseUuidText(const QUuid& uuid);
[[nodiscard]] std::optional<QUuid> parseUuid(QStringView text);
[[nodiscard]] std::optional<QUuid> parseUuid(QLatin1StringView text);
// A new random (version 4) UUID.
[[nodiscard]] QUuid randomUuid();

// Whether a name-based UUID carries the RFC 4122 version and variant bits.
enum class NameBasedUuidBits {
    // The digest's first 16 bytes as they are.
    none,
    // Version nibble 4 and variant bits 10, so the id reads as any other random UUID.
    version4,
};

// The id that comes out the same for the same inputs everywhere: the first 16 bytes of the
// SHA-256 of the UTF-8 of `namespaceText` followed, for each input, by U+0001 and the input.
[[nodiscard]] QUuid nameBasedUuid(QStringView namespaceText, const QStringList& inputs, NameBasedUuidBits bits);

} // namespace quillmar
