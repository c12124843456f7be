#pragma once
// The claims of a LiveKit token as its server reads them: a compact JWT whose header is HS256
// and whose signature, recomputed here under the API secret, checks out.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QString>

namespace quillmar::field_sessions::tests {

// Empty when the token is not three unpadded base64url parts, its header is another, or its
// signature does not check out.
inline QJsonObject verifiedClaims(const QByteArray& token, const QString& secret)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || token.contains('='))
        return {};
    const auto decoded = [](const QByteArray& part) {
        return QJsonDocument::fromJson(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding)).object();
    };
    if (decoded(parts[0]) != QJsonObject{{QStringLiteral("alg"), QStringLiteral("HS256")},
                                         {QStringLiteral("typ"), QStringLiteral("JWT")}})
        return {};
    const QByteArray signature =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret.toUtf8(), QCryptographicHash::Sha256);
    if (signature.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) != parts[2])
        return {};
    return decoded(parts[1]);
}

// The same for an "Authorization" header's bearer token.
inline QJsonObject verifiedBearer(const QByteArray& authorization, const QString& secret)
{
    return authorization.startsWith("Bearer ") ? verifiedClaims(authorization.sliced(7), secret) : QJsonObject();
}

} // namespace quillmar::field_sessions::tests
