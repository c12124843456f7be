/*
 * Turns bytes into base64url text and back. For reading, decode first rewrites its input as padded
 * standard base64, checking characters and padding itself, and then leaves the decoding to Qt; one
 * unexpected character rejects the whole text.
 */
#include "models/Workers/PairingCode.h"

namespace quillmar {

QString PairingCode::encode(QByteArrayView bytes)
{
    return QString::fromLatin1(
        QByteArray(bytes.data(), bytes.size()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> PairingCode::decode(QStringView text)
{
    QByteArray standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'-')
            standard.append('+');
        else if (u == u'_')
            standard.append('/');
        else if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
                 || u == u'/' || u == u'=')
            standard.append(static_cast<char>(u));
        else
            return std::nullopt;
    }
    // 43 characters leave a remainder of 3 and get one "=". A remainder of 1 gets three, which the
    // padding check below refuses, since no number of whole bytes encodes to such a length.
    if (const qsizetype remainder = standard.size() % 4; remainder != 0)
        standard.append(4 - remainder, '=');

    // Standard base64: "=" only as the last one or two characters of the text.
    const qsizetype firstPad = standard.indexOf('=');
    if (firstPad >= 0) {
        if (standard.size() - firstPad > 2)
            return std::nullopt;
        for (qsizetype i = firstPad; i < standard.size(); ++i) {
            if (standard.at(i) != '=')
                return std::nullopt;
        }
    }
    auto result = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

} // namespace quillmar
