#pragma once
// The X-Wing key encapsulation of pairing and the pairwise root key bound to the pairing
// transcript. The phone holds an ephemeral key pair and decapsulates; this machine
// encapsulates to the phone's public key. Every operation is a pure function of its inputs
// and the secure random source.

#include "protocol/Crypto/SecureBytes.h"

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QByteArrayView>

namespace quillmar::link {

class XWingKEM {
public:
    // Public key 1216 bytes, ciphertext 1120, shared secret and root key 32.
    static constexpr qsizetype kPublicKeySize = 1216;
    static constexpr qsizetype kCiphertextSize = 1120;
    static constexpr qsizetype kSharedSecretSize = 32;

    // Raised where X-Wing cannot be offered. This build always offers it, so nothing here
    // raises it; it is kept for callers that report it.
    class Unavailable : public Error {
    public:
        Unavailable();
        [[nodiscard]] const QString& description() const noexcept { return message(); }
    };

    // An ephemeral key pair. Its private key (a 32-byte seed, wiped when the last copy goes)
    // never leaves it; only the public key travels.
    class EphemeralKeyPair {
    public:
        // A new pair from the secure random source (throws crypto::CryptoError).
        [[nodiscard]] static EphemeralKeyPair generate();

        [[nodiscard]] const QByteArray& publicKeyData() const noexcept { return m_publicKeyData; }
        // The shared secret the ciphertext carries. Throws crypto::CryptoError for a
        // ciphertext that is not 1120 bytes or whose X25519 half has low order; any other
        // changed ciphertext gives a secret that matches nothing.
        [[nodiscard]] crypto::SecureBytes decapsulate(QByteArrayView ciphertext) const;

    private:
        EphemeralKeyPair(QByteArray publicKeyData, crypto::SecureBytes privateKey)
            : m_publicKeyData(std::move(publicKeyData)), m_privateKey(std::move(privateKey))
        {
        }
        QByteArray m_publicKeyData;
        crypto::SecureBytes m_privateKey;
    };

    struct Encapsulation {
        crypto::SecureBytes sharedSecret;
        QByteArray ciphertext;
    };

    // Encapsulates to the raw public key. Throws crypto::CryptoError for a key that is not
    // 1216 bytes, whose ML-KEM half fails the key check, or whose X25519 half has low order;
    // nothing is returned then.
    [[nodiscard]] static Encapsulation encapsulate(QByteArrayView publicKeyData);

    // HKDF-SHA256(shared secret, salt = transcript hash, info = "quillmar-pairwise-v2", 32).
    // Never fails, whatever the lengths.
    [[nodiscard]] static crypto::SecureBytes derivePairwiseRootKey(QByteArrayView sharedSecret, QByteArrayView transcriptHash);

    // "quillmar-pairwise-v2" (20 bytes).
    [[nodiscard]] static QByteArrayView pairwiseLabel();
};

} // namespace quillmar::link
