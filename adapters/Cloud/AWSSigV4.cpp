/*
 * Turns an HTTP request into a signed one by rewriting its header list, and builds sorted form
 * bodies for callers to send. The signing call reduces method, path, query, headers and body hash
 * to one canonical text, hashes that into a second text tied to a time and scope, and keys an HMAC
 * over it with a key derived from the secret. The helpers share no state and pass values along, so
 * the order lives in the signing call. The date, region and service must be the same in the scope
 * and in the derived key, or the signature will not verify.
 */
#include "adapters/Cloud/AWSSigV4.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

namespace quillmar::cloud {

namespace {

// Ends the credential scope and is also the last input of the key derivation; the two uses must
// stay identical.
constexpr QStringView kScopeTerminator = u"aws4_request";

// Code-point order: the UTF-8 bytes compare the way the code points do, which UTF-16 units
// do not beyond the basic plane.
bool pairLess(const std::pair<QString, QString>& a, const std::pair<QString, QString>& b)
{
    const QByteArray nameA = a.first.toUtf8();
    const QByteArray nameB = b.first.toUtf8();
    if (nameA != nameB)
        return nameA < nameB;
    return a.second.toUtf8() < b.second.toUtf8();
}

// Explicit ASCII ranges keep the answer independent of the C locale; bytes of multi-byte UTF-8
// characters fall outside them and get escaped.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Sets `name` to `value`, replacing an entry of that name in any letter case.
void setHeader(QList<http::HttpHeader>& headers, const QByteArray& name, const QByteArray& value)
{
    // The replacement goes to the end of the list, which does not affect the signature because
    // canonicalHeaders sorts by name.
    headers.removeIf([&](const http::HttpHeader& header) { return header.name.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append(http::HttpHeader{name, value});
}

} // namespace

// The body, URL, method and headers must be final before this call, since a later change to a
// signed part invalidates the signature. The new header list is built apart and assigned only at
// the end.
void AWSSigV4::sign(http::HttpClientRequest& request, const AWSCredentials& credentials, const QString& region,
                    const QString& service, const QDateTime& time)
{
    QString host = request.url.host();
    if (!request.url.isValid() || host.isEmpty())
        return;
    // The transport writes a port other than the scheme's own into Host, so the signature
    // covers it too (an endpoint such as 127.0.0.1:4566).
    const int port = request.url.port();
    // QUrl reports -1 when the URL names no port. So https with an explicit 443 signs the bare
    // host, while http on 4566 signs "host:4566".
    const int schemePort = request.url.scheme() == u"https" ? 443 : 80;
    if (port != -1 && port != schemePort)
        host += u':' + QString::number(port);

    // One timestamp feeds the header, the string to sign and the scope, so they cannot disagree
    // around midnight: "20250102T030405Z" gives the date stamp "20250102".
    const QString timestamp = amzTimestamp(time);
    const QString dateStamp = timestamp.left(8);
    const QString payloadHash = sha256Hex(request.body);

    QList<http::HttpHeader> headers;
    // Going through setHeader folds names that differ only in case into one entry, the last one
    // winning.
    for (const http::HttpHeader& header : std::as_const(request.headers))
        setHeader(headers, header.name, header.value);
    setHeader(headers, "host", host.toUtf8());
    setHeader(headers, "x-amz-date", timestamp.toUtf8());
    setHeader(headers, "x-amz-content-sha256", payloadHash.toUtf8());
    if (credentials.sessionToken && !credentials.sessionToken->isEmpty())
        setHeader(headers, "x-amz-security-token", credentials.sessionToken->toUtf8());

    // Taken still encoded, so an escaped "&" or "=" inside a value is not mistaken for a
    // separator; queryPairs decodes after splitting.
    const Pairs query = queryPairs(request.url.query(QUrl::FullyEncoded));
    const QString method = request.method.isEmpty() ? QStringLiteral("GET") : QString::fromLatin1(request.method);
    // The path is passed decoded because canonicalURI encodes it; an encoded "%20" would otherwise
    // become "%2520".
    const CanonicalRequest canonical =
        canonicalRequest(method, request.url.path(QUrl::FullyDecoded), query, headers, payloadHash);
    const QString scope = credentialScope(dateStamp, region, service);
    const QString toSign = stringToSign(canonical.text, timestamp, scope);
    const QString signatureHex = signature(toSign, signingKey(credentials.secretAccessKey, dateStamp, region, service));

    const QString authorization = kAlgorithm + u" Credential=" + credentials.accessKeyID + u'/' + scope
        + u", SignedHeaders=" + canonical.signedHeaders + u", Signature=" + signatureHex;
    setHeader(headers, "Authorization", authorization.toUtf8());
    // The transport writes Host itself, from the URL the signature covered.
    headers.removeIf([](const http::HttpHeader& header) { return header.name == "host"; });
    request.headers = std::move(headers);
}

QByteArray AWSSigV4::formBody(const Pairs& pairs)
{
    // Sorting here precedes encoding. The pairs ("b","2") and ("a","x y") give "a=x%20y&b=2"; a
    // space is never written as "+".
    QStringList pieces;
    for (const auto& [name, value] : sortPairs(pairs))
        pieces.append(encode(name) + u'=' + encode(value));
    return pieces.join(u'&').toUtf8();
}

QString AWSSigV4::amzTimestamp(const QDateTime& time)
{
    // The C locale writes Gregorian dates with ASCII digits, whatever the default locale.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

AWSSigV4::CanonicalRequest AWSSigV4::canonicalRequest(const QString& method, const QString& path,
                                                      const Pairs& queryPairs,
                                                      const QList<http::HttpHeader>& headers,
                                                      const QString& payloadHash)
{
    const CanonicalHeaders canonicalHeaderText = canonicalHeaders(headers);
    // Encoding comes before sorting because it can change the order: "é" sorts after "~" as raw
    // bytes, but its encoded form "%C3%A9" sorts before it.
    Pairs encoded;
    encoded.reserve(queryPairs.size());
    for (const auto& [name, value] : queryPairs)
        encoded.append({encode(name), encode(value)});
    QStringList queryPieces;
    for (const auto& [name, value] : sortPairs(std::move(encoded)))
        queryPieces.append(name + u'=' + value);

    // The header text already ends in a line feed, so the join leaves a blank line before the
    // signed names, which the format requires. An empty query still keeps its own line.
    const QStringList lines{method.toUpper(),      canonicalURI(path),
                            queryPieces.join(u'&'), canonicalHeaderText.text,
                            canonicalHeaderText.signedHeaders, payloadHash};
    return {lines.join(u'\n'), canonicalHeaderText.signedHeaders};
}

QString AWSSigV4::credentialScope(const QString& dateStamp, const QString& region, const QString& service)
{
    // For example "20250102/us-east-1/ec2/aws4_request".
    return dateStamp + u'/' + region + u'/' + service + u'/' + kScopeTerminator;
}

QString AWSSigV4::stringToSign(const QString& canonicalRequest, const QString& timestamp, const QString& scope)
{
    return kAlgorithm + u'\n' + timestamp + u'\n' + scope + u'\n' + sha256Hex(canonicalRequest.toUtf8());
}

QByteArray AWSSigV4::signingKey(const QString& secret, const QString& dateStamp, const QString& region,
                                const QString& service)
{
    // Each step's raw digest, not its hex form, keys the next, so the result is bound to one day,
    // region and service.
    const QByteArray dateKey = hmac(QByteArray("AWS4") + secret.toUtf8(), dateStamp);
    const QByteArray regionKey = hmac(dateKey, region);
    const QByteArray serviceKey = hmac(regionKey, service);
    return hmac(serviceKey, kScopeTerminator.toString());
}

QByteArray AWSSigV4::hmac(const QByteArray& key, const QString& text)
{
    const QByteArray data = text.toUtf8();
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    const unsigned char* result =
        HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
             reinterpret_cast<unsigned char*>(out.data()), &length);
    // Only an allocation failure inside OpenSSL ends here; an empty result signs nothing valid.
    if (result == nullptr)
        return {};
    // The buffer is sized for OpenSSL's largest digest; SHA-256 fills 32 bytes, and leftover bytes
    // would corrupt the next key.
    out.resize(static_cast<qsizetype>(length));
    return out;
}

QString AWSSigV4::signature(const QString& stringToSign, const QByteArray& key)
{
    return hex(hmac(key, stringToSign));
}

QString AWSSigV4::sha256Hex(const QByteArray& bytes)
{
    // The buffer may start uninitialized because SHA256 writes the whole digest, for empty input
    // too, so a request without a body still gets a 64-digit hash.
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return hex(digest);
}

QString AWSSigV4::hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString AWSSigV4::encode(const QString& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out.append(QLatin1Char(c));
            continue;
        }
        // Where char is signed, the byte 0xC3 would be negative and index before the table; as
        // unsigned it yields 'C' and '3'.
        const auto byte = static_cast<unsigned char>(c);
        out.append(u'%');
        out.append(QLatin1Char(kDigits[byte >> 4]));
        out.append(QLatin1Char(kDigits[byte & 0x0F]));
    }
    return out;
}

QString AWSSigV4::canonicalURI(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("/");
    // Empty segments are kept, so leading, doubled and trailing slashes survive: "/a b/" becomes
    // "/a%20b/". Encoding the whole path at once would turn each "/" into "%2F".
    QStringList segments = path.split(u'/');
    for (QString& segment : segments)
        segment = encode(segment);
    return segments.join(u'/');
}

AWSSigV4::Pairs AWSSigV4::queryPairs(const QString& query)
{
    Pairs pairs;
    const QStringList pieces = query.split(u'&', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // "a=b=c" gives the name "a" and value "b=c"; a bare "flag" gets an empty value and is
        // later signed as "flag=".
        const qsizetype equals = piece.indexOf(u'=');
        const QString name = equals < 0 ? piece : piece.left(equals);
        const QString value = equals < 0 ? QString() : piece.mid(equals + 1);
        pairs.append({QUrl::fromPercentEncoding(name.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    return pairs;
}

AWSSigV4::CanonicalHeaders AWSSigV4::canonicalHeaders(const QList<http::HttpHeader>& headers)
{
    QList<std::pair<QString, QString>> entries;
    entries.reserve(headers.size());
    for (const http::HttpHeader& header : headers) {
        const QString value =
            QString::fromUtf8(header.value).split(u' ', Qt::SkipEmptyParts).join(u' ').trimmed();
        entries.append({QString::fromUtf8(header.name).toLower(), value});
    }
    // Compares names only; the stable sort keeps entries of the same name in their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.toUtf8() < b.first.toUtf8(); });
    CanonicalHeaders result;
    QStringList names;
    // Text and names are filled in the same pass, so the signed list matches the order of the
    // header lines.
    for (const auto& [name, value] : std::as_const(entries)) {
        result.text += name + u':' + value + u'\n';
        names.append(name);
    }
    result.signedHeaders = names.join(u';');
    return result;
}

AWSSigV4::Pairs AWSSigV4::sortPairs(Pairs pairs)
{
    // Comparing pairs differs from comparing joined text: "a" sorts before "a-b", yet "a-b=1"
    // would sort before "a=1" because "-" precedes "=".
    std::stable_sort(pairs.begin(), pairs.end(), pairLess);
    return pairs;
}

} // namespace quillmar::cloud
