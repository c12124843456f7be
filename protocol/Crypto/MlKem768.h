#pragma once
// ML-KEM-768 as FIPS 203 defines it, on OpenSSL's SHA3-256, SHA3-512, SHAKE128 and
// SHAKE256. Operations on secrets run in constant time: no branch, table index or division
// depends on a secret, and every secret intermediate is wiped before returning.

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>

namespace quillmar::crypto::mlkem768 {

inline constexpr qsizetype kEncapsulationKeySize = 1184;
inline constexpr qsizetype kDecapsulationKeySize = 2400;
inline constexpr qsizetype kCiphertextSize = 1088;
inline constexpr qsizetype kSharedSecretSize = 32;

struct KeyPair {
    QByteArray encapsulationKey;
    SecureBytes decapsulationKey;
};

struct Encapsulation {
    SecureBytes sharedSecret;
    QByteArray ciphertext;
};

// A new key pair from the secure random source.
[[nodiscard]] KeyPair generate();
// Throws CryptoError(badKey) for a key of the wrong length or with a coefficient that is not
// reduced modulo q (the encapsulation-key check).
[[nodiscard]] Encapsulation encapsulate(QByteArrayView encapsulationKey);
// Throws CryptoError(badCiphertext) for a ciphertext of the wrong length and
// CryptoError(badKey) for a malformed decapsulation key. A well-sized but invalid
// ciphertext is not reported: it yields the implicit-rejection secret, which matches nothing.
[[nodiscard]] SecureBytes decapsulate(QByteArrayView decapsulationKey, QByteArrayView ciphertext);

} // namespace quillmar::crypto::mlkem768
