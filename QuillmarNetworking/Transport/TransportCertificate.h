#pragma once
// The DER of the link's self-signed TLS certificate, written by hand so its bytes are the
// same on every machine: the object identifiers it needs, the P-256 SubjectPublicKeyInfo and
// the SPKI hash the phone pins (SHA-256 of those 91 bytes), and the certificate itself.
// Everything here is pure and may run on any thread.

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::transport::der {

// A DER length: one byte below 128, else 0x80 + the count of big-endian bytes that follow.
[[nodiscard]] QByteArray encodeLength(qsizetype length);
// Tag, length and content.
[[nodiscard]] QByteArray element(quint8 tag, const QByteArray& content);
// The complete OBJECT IDENTIFIER (tag 0x06) of at least two arcs.
[[nodiscard]] QByteArray encodeObjectIdentifier(const QList<quint32>& arcs);
// The first byte, none for empty bytes.
[[nodiscard]] std::optional<quint8> firstByte(QByteArrayView bytes);

} // namespace quillmar::transport::der

namespace quillmar::transport::oid {

// Each encoded once per process, on its first read (from any thread).
[[nodiscard]] const QByteArray& ecPublicKey();
[[nodiscard]] const QByteArray& prime256v1();
[[nodiscard]] const QByteArray& ecdsaWithSHA256();
[[nodiscard]] const QByteArray& commonName();
[[nodiscard]] const QByteArray& basicConstraints();
[[nodiscard]] const QByteArray& keyUsage();
[[nodiscard]] const QByteArray& extKeyUsage();
[[nodiscard]] const QByteArray& serverAuth();
[[nodiscard]] const QByteArray& subjectAltName();

} // namespace quillmar::transport::oid

namespace quillmar::transport {

// The 91-byte SubjectPublicKeyInfo of a 65-byte uncompressed P-256 point; none for any other
// point.
[[nodiscard]] std::optional<QByteArray> encodeSubjectPublicKeyInfo(QByteArrayView point);
// SHA-256 of that SubjectPublicKeyInfo (32 raw bytes); none for a point that is not P-256.
[[nodiscard]] std::optional<QByteArray> spkiHashOfPoint(QByteArrayView point);
// The SPKI hash of a DER certificate's key; none when the bytes are no certificate or its key
// is not an uncompressed P-256 point (an RSA key, say).
[[nodiscard]] std::optional<QByteArray> spkiHash(QByteArrayView certificateDer);

// The serial's DER INTEGER from 16 random bytes: the top bit cleared, leading zero bytes
// dropped while the next byte's top bit is clear.
[[nodiscard]] QByteArray encodeSerial(QByteArray random16);
// "YYYYMMDDHHMMSSZ" as a GeneralizedTime element (UTC).
[[nodiscard]] QByteArray generalizedTime(Date date);
// The Name of one commonName attribute, as a UTF8String.
[[nodiscard]] QByteArray encodeName(const QString& commonName);

struct CertificateRequest {
    QString commonName;
    // The 65-byte uncompressed P-256 point of the key.
    QByteArray publicPoint;
    QByteArray serialRandom;
    // Valid from an hour before until 3650 days after.
    Date createdAt;
};

// The TBSCertificate of the link's identity.
[[nodiscard]] QByteArray buildTBSCertificate(const CertificateRequest& request);
// The whole certificate: the TBSCertificate, ecdsa-with-SHA256 and `sign`'s DER signature of
// the TBSCertificate's bytes.
[[nodiscard]] QByteArray buildSelfSignedCertificate(const CertificateRequest& request,
                                                    const std::function<QByteArray(const QByteArray&)>& sign);

} // namespace quillmar::transport
