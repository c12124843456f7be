#pragma once
// The text form of a SHA-256 digest that knowledge and memory code names things by.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quillmar::knowledge {

// The digest's lower-case hexadecimal text, two digits per byte (64 for a SHA-256 digest).
[[nodiscard]] inline QString sha256Hex(QByteArrayView digest)
{
    return QString::fromLatin1(digest.toByteArray().toHex());
}

} // namespace quillmar::knowledge
