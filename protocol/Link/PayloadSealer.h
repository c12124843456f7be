#pragma once
// Seals phone-link messages for one paired peer and opens what the peer sealed:
// ChaCha20-Poly1305 boxes (nonce ‖ ciphertext ‖ tag, a fresh random nonce each) under a key
// from the classic schedule (X25519 then HKDF-SHA256), the X-Wing schedule (the pairwise root
// key through HKDF-SHA256, with associated data binding the suite and the pairing
// transcript) or a raw 32-byte key.
//
// An immutable value: copies may seal and open on any thread at once. The key is held wiped
// on release (each copy wipes its own); raw private keys handed to a constructor are not
// kept. There is no printer.

#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/PayloadFwd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillmar::crypto {
class X25519PrivateKey;
class X25519PublicKey;
} // namespace quillmar::crypto

namespace quillmar::link {

class PayloadSealer {
public:
    // From the own key-agreement private key and the peer's public key, 32 raw bytes each.
    // Throws crypto::CryptoError: badKey for a malformed key, agreementFailed when the
    // agreement gives no secret (a low-order peer key).
    [[nodiscard]] static PayloadSealer initClassic(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey,
                                                   const QString& salt);
    // The same from key objects; throws crypto::CryptoError(agreementFailed).
    [[nodiscard]] static PayloadSealer initAgreementKeys(const crypto::X25519PrivateKey& own,
                                                         const crypto::X25519PublicKey& peer, const QString& salt);
    // Throws ProtocolError(badKeyLength) unless `key` has exactly 32 bytes.
    [[nodiscard]] static PayloadSealer initSymmetricKey(QByteArrayView key);
    // Suite xwing, associated data "quillmar-aad" ‖ 00 02 ‖ context. Never fails.
    [[nodiscard]] static PayloadSealer initXWing(QByteArrayView sharedSecret, const QString& salt,
                                                 QByteArrayView context);

    [[nodiscard]] CryptoSuite suite() const noexcept { return m_suite; }
    [[nodiscard]] const std::optional<QByteArray>& associatedData() const noexcept { return m_aad; }

    // The `sealed` payload holding the box of the payload's wire rendering. Throws
    // ProtocolError(alreadySealed) for a sealed payload, EncodingError for one with no wire
    // form, crypto::CryptoError(randomSourceFailed) when no nonce can be drawn.
    [[nodiscard]] Payload seal(const Payload& payload) const;
    // `seal` in two steps, for one payload sealed for several peers: the wire rendering that
    // is boxed (throws as `seal` does), then the `sealed` payload of a rendering.
    [[nodiscard]] static QByteArray plaintext(const Payload& payload);
    [[nodiscard]] Payload sealPlaintext(QByteArrayView plaintext) const;
    // The payload inside a `sealed` one, read leniently (an unknown case becomes
    // `unsupported`); any other payload unchanged. Throws crypto::CryptoError (boxTooShort,
    // authenticationFailed) or DecodingError; no plaintext is returned then.
    [[nodiscard]] Payload open(const Payload& payload) const;
    // The box of raw bytes.
    [[nodiscard]] QByteArray sealData(QByteArrayView plaintext) const;
    // The plaintext of a box; throws crypto::CryptoError as `open` does.
    [[nodiscard]] QByteArray openData(QByteArrayView box) const;

private:
    PayloadSealer(CryptoSuite suite, crypto::SecureBytes key, std::optional<QByteArray> aad)
        : m_suite(suite), m_key(std::move(key)), m_aad(std::move(aad))
    {
    }

    CryptoSuite m_suite;
    crypto::SecureBytes m_key;
    std::optional<QByteArray> m_aad;
};

} // namespace quillmar::link
