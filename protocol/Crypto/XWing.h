#pragma once
// X-Wing key encapsulation (draft-connolly-cfrg-xwing-kem-06): ML-KEM-768 and X25519,
// combined by SHA3-256(ss_M ‖ ss_X ‖ ct_X ‖ pk_X ‖ "\.//^\"). The private key is a 32-byte
// seed, expanded by SHAKE256 to the ML-KEM seeds d, z and the X25519 private key.

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/MlKem768.h"
#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>

namespace quillmar::crypto::xwing {

inline constexpr qsizetype kPrivateKeySize = 32;
inline constexpr qsizetype kPublicKeySize = 1216;
inline constexpr qsizetype kCiphertextSize = 1120;
inline constexpr qsizetype kSharedSecretSize = 32;

struct KeyPair {
    SecureBytes privateKey;
    QByteArray publicKey;
};

// The shared secret and the ciphertext, as ML-KEM gives them.
using Encapsulation = mlkem768::Encapsulation;

// A new key pair from the secure random source.
[[nodiscard]] KeyPair generate();
// Throws CryptoError(badKey) for a public key of the wrong length or whose ML-KEM half fails
// the encapsulation-key check, and CryptoError(agreementFailed) when its X25519 half has low
// order (the X25519 secret would be all zeros).
[[nodiscard]] Encapsulation encapsulate(QByteArrayView publicKey);
// Throws CryptoError(badKey) for a private key that is not 32 bytes,
// CryptoError(badCiphertext) for a ciphertext that is not 1120 bytes and
// CryptoError(agreementFailed) when its X25519 half has low order. A changed ML-KEM half is
// not reported: it gives a secret that matches nothing.
[[nodiscard]] SecureBytes decapsulate(const SecureBytes& privateKey, QByteArrayView ciphertext);

} // namespace quillmar::crypto::xwing
