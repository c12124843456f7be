#pragma once
// AWS Signature Version 4 for the EC2 Query API: the canonical request, the string to sign,
// the derived signing key and the HMAC-SHA256 signature in the Authorization header, and the
// form-encoded body of a Query API action. The standard's steps are followed as published;
// the choices within it: the payload hash is always computed (never the unsigned form), the
// Host header (with a port other than the scheme's own) is signed but left to the transport
// to write, and an empty session token is no token.
//
// Everything here is pure and may run on any thread.

#include "QuillmarCore/Http/HttpMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QDateTime;

namespace quillmar::http {
struct HttpClientRequest;
}

namespace quillmar::cloud {

// The credentials of one AWS account. The secret and the session token live only here and
// in the signed headers: there is deliberately no printer, no stream operator and no
// equality for this record, so neither a test failure nor a log line can show them.
struct AWSCredentials {
    QString accessKeyID;
    // Feeds the signing key only; never sent.
    QString secretAccessKey;
    // The token of temporary credentials; an empty one counts as none.
    std::optional<QString> sessionToken;
};

class AWSSigV4 {
public:
    AWSSigV4() = delete;

    // Ordered name/value pairs.
    using Pairs = QList<std::pair<QString, QString>>;

    struct CanonicalRequest {
        QString text;
        // The lower-cased names of the signed headers, in order, joined with ";".
        QString signedHeaders;
    };

    struct CanonicalHeaders {
        // For each header in order: name, ":", value and a line feed.
        QString text;
        QString signedHeaders;
    };

    static constexpr QStringView kAlgorithm = u"AWS4-HMAC-SHA256";

    // Adds x-amz-date, x-amz-content-sha256, the session token (when one is given) and
    // Authorization to `request`. A request whose URL has no host is left unchanged; the
    // service then refuses it.
    static void sign(http::HttpClientRequest& request, const AWSCredentials& credentials, const QString& region,
                     const QString& service, const QDateTime& time);

    // The pairs sorted by name, then value, each encoded as name=value, joined with "&".
    [[nodiscard]] static QByteArray formBody(const Pairs& pairs);

    // "yyyyMMdd'T'HHmmss'Z'" in UTC, whatever this computer's locale, calendar and zone.
    [[nodiscard]] static QString amzTimestamp(const QDateTime& time);

    [[nodiscard]] static CanonicalRequest canonicalRequest(const QString& method, const QString& path,
                                                           const Pairs& queryPairs,
                                                           const QList<http::HttpHeader>& headers,
                                                           const QString& payloadHash);
    [[nodiscard]] static QString credentialScope(const QString& dateStamp, const QString& region,
                                                 const QString& service);
    [[nodiscard]] static QString stringToSign(const QString& canonicalRequest, const QString& timestamp,
                                              const QString& scope);
    [[nodiscard]] static QByteArray signingKey(const QString& secret, const QString& dateStamp,
                                               const QString& region, const QString& service);
    // HMAC-SHA256 of the text's UTF-8 bytes.
    [[nodiscard]] static QByteArray hmac(const QByteArray& key, const QString& text);
    // The same as lower-case hex.
    [[nodiscard]] static QString signature(const QString& stringToSign, const QByteArray& key);
    [[nodiscard]] static QString sha256Hex(const QByteArray& bytes);
    // Lower-case hexadecimal, two digits per byte.
    [[nodiscard]] static QString hex(const QByteArray& bytes);

    // Every character outside A-Z, a-z, 0-9 and "-._~" as the percent-encoded bytes of its
    // UTF-8 form, upper-case hex digits.
    [[nodiscard]] static QString encode(const QString& text);
    // "/" for an empty path; otherwise each "/"-separated segment encoded once.
    [[nodiscard]] static QString canonicalURI(const QString& path);
    // The query text split at "&" (empty pieces dropped), each piece at its first "=". The
    // pieces are percent-decoded, so that the canonical query encodes each value once, as
    // the service does when it checks the signature.
    [[nodiscard]] static Pairs queryPairs(const QString& query);
    // Names lower-cased, values with runs of blanks folded to one and trimmed, sorted by name.
    [[nodiscard]] static CanonicalHeaders canonicalHeaders(const QList<http::HttpHeader>& headers);
    // By name, then value, in code-point order.
    [[nodiscard]] static Pairs sortPairs(Pairs pairs);
};

} // namespace quillmar::cloud
