#pragma once
// The TLS identity of the local link's QUIC listener: a P-256 key and the self-signed
// certificate of TransportCertificate.h, and the SPKI hash the phone pins. The store keeps it
// as one keychain item (the certificate's DER and the key's PKCS#8, wire-coded JSON) and
// makes a new one only when there is none: a keychain that cannot be read (locked, no
// Secret Service) throws, so a passing fault never changes the hash paired phones pinned.
//
// Key bytes live in SecureBytes and are never logged. Main thread (the keychain layer's
// replies arrive there).

#include "protocol/Crypto/SecureBytes.h"

#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QString>

#include <atomic>

namespace quillmar {
class Clock;
}

namespace quillmar::transport {

struct TransportIdentity {
    QByteArray certificateDer;
    // PKCS#8 DER of the P-256 private key.
    crypto::SecureBytes privateKeyPkcs8;
    // SHA-256 of the certificate key's SubjectPublicKeyInfo, 32 raw bytes.
    QByteArray spkiHash;
    // False for an identity that could not be written to the keychain: it lasts this run.
    bool stored = true;
};

enum class TransportIdentityFailureCode {
    keyGeneration,
    identityUnavailable,
    keychain,
    publicKeyUnavailable,
    signing,
    malformedCertificate,
};

class TransportIdentityFailure : public ErrorWithCode<TransportIdentityFailureCode> {
public:
    TransportIdentityFailure(TransportIdentityFailureCode code, QString message, qint32 status = 0)
        : ErrorWithCode(code, std::move(message)), m_status(status)
    {
    }
    // The keychain status for `identityUnavailable` and `keychain`.
    [[nodiscard]] qint32 status() const noexcept { return m_status; }

private:
    qint32 m_status = 0;
};

class TransportIdentityStore {
public:
    static constexpr const char* kService = "com.dallowmere.quillmar";
    static constexpr const char* kDefaultTag = "com.dallowmere.quillmar.tls";
    // Where an item that does not decode is kept before a new one replaces it.
    static constexpr const char* kUnreadableSuffix = ".unreadable";
    static constexpr const char* kReadWarning =
        "The QUIC identity could not be read from the keyring: the local link runs without QUIC this time.";

    // `clock` must outlive the store.
    explicit TransportIdentityStore(const Clock& clock, QString service = QString::fromLatin1(kService));

    // The stored identity; a new one only when the keychain has no item for `tag` or holds one
    // that does not decode (kept under `tag` + ".unreadable"). Any other keychain failure
    // throws `identityUnavailable`, and nothing is written.
    QCoro::Task<TransportIdentity> loadOrCreate(QString tag, QString commonName);
    // Throws `identityUnavailable` with the keychain status, or `malformedCertificate`.
    QCoro::Task<TransportIdentity> load(QString tag);
    // A new identity written over the item in one step; when that write fails, the identity
    // is returned unstored (`stored` false) and the item is left as it was.
    QCoro::Task<TransportIdentity> create(QString tag, QString commonName);
    QCoro::Task<void> remove(QString tag);

    // A new key and its certificate made at `now` (throws keyGeneration, publicKeyUnavailable,
    // signing). Pure apart from the random source.
    [[nodiscard]] static TransportIdentity generate(const QString& commonName, Date now);
    // The identity of a stored item's text; throws DecodingError or malformedCertificate.
    [[nodiscard]] static TransportIdentity decodeItem(QByteArrayView item);
    [[nodiscard]] static QByteArray encodeItem(const TransportIdentity& identity);
    // Whether the identity's key is a P-256 key whose public key is its certificate's.
    [[nodiscard]] static bool keyMatchesCertificate(const TransportIdentity& identity);

    // Key pairs generated in this process, for tests.
    [[nodiscard]] static int keyGenerations() { return s_generations.load(); }

private:
    const Clock& m_clock;
    QString m_service;
    static std::atomic<int> s_generations;
};

} // namespace quillmar::transport
