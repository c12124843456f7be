/*
 * Writes a QUIC port and an SPKI hash as TXT entries and reads them back from a browsed record.
 * The two values are decoded apart, so a malformed hash still leaves a good port usable.
 */
#include "QuillmarNetworking/Transport/QuillmarService.h"

namespace quillmar::transport::QuillmarService {

namespace {

constexpr qsizetype kSpkiHashSize = 32;

std::optional<quint16> decodePort(const QByteArray& text)
{
    QByteArrayView digits(text);
    // Only one plus is dropped: "+" alone leaves no digits and gives no port, and "++80" fails at
    // the second sign.
    if (digits.startsWith('+'))
        digits = digits.sliced(1);
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint32(c - '0');
        // Testing after each digit keeps the sum far from overflow, since a value of at most 65535
        // grows to at most 655359 in one step. "65536" fails at its last digit.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return quint16(value);
}

std::optional<QByteArray> decodeHash(const QByteArray& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSpkiHashSize)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QList<std::pair<QString, QByteArray>> advertTXT(quint16 quicPort, const QByteArray& spkiHash)
{
    return {{QString::fromLatin1(TXTKey::kQuicPort), QByteArray::number(quicPort)},
            {QString::fromLatin1(TXTKey::kSpkiHash), spkiHash.toBase64()}};
}

std::pair<std::optional<quint16>, std::optional<QByteArray>> decodeTXT(const std::optional<TXTRecord>& txt)
{
    if (!txt)
        return {};
    std::optional<quint16> port;
    std::optional<QByteArray> hash;
    if (const auto found = txt->constFind(QString::fromLatin1(TXTKey::kQuicPort)); found != txt->constEnd())
        port = decodePort(*found);
    if (const auto found = txt->constFind(QString::fromLatin1(TXTKey::kSpkiHash)); found != txt->constEnd())
        hash = decodeHash(*found);
    return {port, hash};
}

} // namespace quillmar::transport::QuillmarService
