/*
 * Builds the certificate from the inside out: each helper returns a complete DER element and its
 * parent wraps the joined children, so a length is computed from finished content.
 * buildSelfSignedCertificate passes the TBS bytes to the caller's signer and wraps those same
 * bytes with the signature. Reading runs the other way: spkiHash lets OpenSSL parse a certificate,
 * takes out the public point and encodes it again with the encoder used for new keys, so both
 * paths give the same hash for the same key. The only shared state is the object identifiers,
 * constant once built.
 */
#include "QuillmarNetworking/Transport/TransportCertificate.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <openssl/x509.h>

#include <memory>

namespace quillmar::transport {

namespace der {

QByteArray encodeLength(qsizetype length)
{
    if (length < 0x80)
        return QByteArray(1, char(length));
    QByteArray bytes;
    // Prepending from the lowest byte up gives big-endian order without leading zeros. For 300
    // (0x012C) the bytes become 01 2C, and the prefix for two length bytes is 0x82. Zero took the
    // short form above, so at least one byte is produced here.
    for (auto rest = quint64(length); rest != 0; rest >>= 8)
        bytes.prepend(char(rest & 0xFF));
    bytes.prepend(char(0x80 | bytes.size()));
    return bytes;
}

QByteArray element(quint8 tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    out += encodeLength(content.size());
    out += content;
    return out;
}

QByteArray encodeObjectIdentifier(const QList<quint32>& arcs)
{
    QByteArray content;
    // The first two arcs share one byte: 1.2 gives 42 and 2.5 gives 85. The identifiers below all
    // stay under 128 here, so one byte is enough.
    content.append(char(arcs.value(0) * 40 + arcs.value(1)));
    for (qsizetype i = 2; i < arcs.size(); ++i) {
        // Base 128, highest group first: the last byte has its top bit clear and the ones before
        // it have it set. 840 is 6 * 128 + 72, so it becomes 86 48.
        QByteArray arc(1, char(arcs[i] & 0x7F));
        for (quint32 rest = arcs[i] >> 7; rest != 0; rest >>= 7)
            arc.prepend(char(0x80 | (rest & 0x7F)));
        content += arc;
    }
    return element(0x06, content);
}

std::optional<quint8> firstByte(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    return quint8(bytes.front());
}

} // namespace der

namespace oid {

// Function-local statics: made once, the first readers wait for that one computation.
const QByteArray& ecPublicKey()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({1, 2, 840, 10045, 2, 1});
    return bytes;
}
const QByteArray& prime256v1()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({1, 2, 840, 10045, 3, 1, 7});
    return bytes;
}
const QByteArray& ecdsaWithSHA256()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({1, 2, 840, 10045, 4, 3, 2});
    return bytes;
}
const QByteArray& commonName()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({2, 5, 4, 3});
    return bytes;
}
const QByteArray& basicConstraints()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({2, 5, 29, 19});
    return bytes;
}
const QByteArray& keyUsage()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({2, 5, 29, 15});
    return bytes;
}
const QByteArray& extKeyUsage()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({2, 5, 29, 37});
    return bytes;
}
const QByteArray& serverAuth()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({1, 3, 6, 1, 5, 5, 7, 3, 1});
    return bytes;
}
const QByteArray& subjectAltName()
{
    static const QByteArray bytes = der::encodeObjectIdentifier({2, 5, 29, 17});
    return bytes;
}

} // namespace oid

namespace {

constexpr qsizetype kPointSize = 65;
constexpr quint8 kUncompressed = 0x04;
constexpr double kValidBefore = 3600;
// Seconds: 3650 days of 86,400.
constexpr double kValidFor = 315'360'000;

QByteArray sequence(const QByteArray& content) { return der::element(0x30, content); }

QByteArray extension(const QByteArray& id, bool critical, const QByteArray& value)
{
    // DER leaves out a value equal to its default, so a non-critical extension carries no BOOLEAN
    // at all rather than a false one.
    return sequence(id + (critical ? QByteArray::fromHex("0101FF") : QByteArray()) + der::element(0x04, value));
}

QByteArray signatureAlgorithm() { return sequence(oid::ecdsaWithSHA256()); }

} // namespace

std::optional<QByteArray> encodeSubjectPublicKeyInfo(QByteArrayView point)
{
    // An empty optional compares unequal to the prefix, so empty input is refused too.
    if (point.size() != kPointSize || der::firstByte(point) != kUncompressed)
        return std::nullopt;
    // The zero byte in front of the point is the BIT STRING's count of unused bits. The sizes add
    // up as 21 for the algorithm, 68 for the bit string and 2 for the outer header: 91.
    return sequence(sequence(oid::ecPublicKey() + oid::prime256v1()) + der::element(0x03, QByteArray(1, '\0') + point.toByteArray()));
}

std::optional<QByteArray> spkiHashOfPoint(QByteArrayView point)
{
    const auto info = encodeSubjectPublicKeyInfo(point);
    if (!info)
        return std::nullopt;
    return QCryptographicHash::hash(*info, QCryptographicHash::Sha256);
}

std::optional<QByteArray> spkiHash(QByteArrayView certificateDer)
{
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const auto* cursor = reinterpret_cast<const unsigned char*>(certificateDer.data());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, long(certificateDer.size())),
                                                                  &X509_free);
    if (!certificate)
        return std::nullopt;
    // Borrowed from the certificate: it must not be freed here and is valid only while
    // `certificate` lives.
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return std::nullopt;
    // A point too long for these 66 bytes, such as the 97 of P-384, makes the call fail. One that
    // fits but has another length or prefix is turned down by spkiHashOfPoint.
    unsigned char point[kPointSize + 1];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &length) != 1)
        return std::nullopt;
    return spkiHashOfPoint(QByteArrayView(point, qsizetype(length)));
}

QByteArray encodeSerial(QByteArray random16)
{
    if (random16.isEmpty())
        random16 = QByteArray(1, '\0');
    // A set top bit would make the INTEGER negative. The empty case above guarantees that there is
    // a byte to mask.
    random16[0] = char(random16[0] & 0x7F);
    // DER wants the shortest form, but a zero that keeps the number positive must stay: 00 00 85
    // becomes 00 85, while 00 12 34 becomes 12 34.
    while (random16.size() > 1 && random16[0] == '\0' && (quint8(random16[1]) & 0x80) == 0)
        random16.remove(0, 1);
    return der::element(0x02, random16);
}

QByteArray generalizedTime(Date date)
{
    // The text ends in Z, so the fields must be read from the UTC time, not from local time.
    const QDateTime utc = date.toDateTime().toUTC();
    const QString text = QString::asprintf("%04d%02d%02d%02d%02d%02dZ", utc.date().year(), utc.date().month(),
                                           utc.date().day(), utc.time().hour(), utc.time().minute(), utc.time().second());
    return der::element(0x18, text.toLatin1());
}

QByteArray encodeName(const QString& commonName)
{
    return sequence(der::element(0x31, sequence(oid::commonName() + der::element(0x0C, commonName.toUtf8()))));
}

QByteArray buildTBSCertificate(const CertificateRequest& request)
{
    // Used twice below: in a self-signed certificate issuer and subject are the same name.
    const QByteArray name = encodeName(request.commonName);
    const QByteArray validity = sequence(generalizedTime(request.createdAt.addingSeconds(-kValidBefore)) +
                                         generalizedTime(request.createdAt.addingSeconds(kValidFor)));
    const QByteArray extensions =
        extension(oid::basicConstraints(), true, sequence(QByteArray::fromHex("010100"))) +
        extension(oid::keyUsage(), true, QByteArray::fromHex("030201A0")) +
        extension(oid::extKeyUsage(), false, sequence(oid::serverAuth())) +
        extension(oid::subjectAltName(), false, sequence(der::element(0x82, QByteArrayLiteral("quillmar.local"))));
    // X.509 fixes the order of these fields. The public point must already be known to encode,
    // which TransportIdentityStore::generate ensures by hashing it first.
    return sequence(QByteArray::fromHex("A003020102") + encodeSerial(request.serialRandom) + signatureAlgorithm() + name +
                    validity + name + encodeSubjectPublicKeyInfo(request.publicPoint).value_or(QByteArray()) +
                    der::element(0xA3, sequence(extensions)));
}

QByteArray buildSelfSignedCertificate(const CertificateRequest& request,
                                      const std::function<QByteArray(const QByteArray&)>& sign)
{
    const QByteArray tbs = buildTBSCertificate(request);
    // `sign` gets exactly the bytes embedded here; a signature over anything else would not
    // verify. An exception from it passes through to the caller.
    return sequence(tbs + signatureAlgorithm() + der::element(0x03, QByteArray(1, '\0') + sign(tbs)));
}

} // namespace quillmar::transport
