#pragma once
// Bytes as text that can stand in a link or be typed and read back: base64url without
// padding. Pairing links, the supervisor's pairing text block and relay tokens use it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar {

struct PairingCode {
    PairingCode() = delete;

    // 32 bytes give 43 characters; never fails.
    [[nodiscard]] static QString encode(QByteArrayView bytes);
    // Takes the URL-safe or the standard alphabet, with or without padding; none for any
    // other text (blanks and line breaks included).
    [[nodiscard]] static std::optional<QByteArray> decode(QStringView text);
};

} // namespace quillmar
