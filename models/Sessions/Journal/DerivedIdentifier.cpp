/*
 * Hashes a text's UTF-8 bytes into a repeatable UUID.
 */
#include "models/Sessions/Journal/DerivedIdentifier.h"

#include <QCryptographicHash>

namespace quillmar {

QUuid derivedIdentifier(QStringView text)
{
    QByteArray bytes = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16);
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<char>(0x40 | (static_cast<unsigned char>(bytes[6]) & 0x0F));
    // Keeps the low six bits: 0xFF becomes 0xBF.
    bytes[8] = static_cast<char>(0x80 | (static_cast<unsigned char>(bytes[8]) & 0x3F));
    return QUuid::fromRfc4122(bytes);
}

} // namespace quillmar
