#pragma once
// The derandomised X-Wing entry points, for the known-answer tests.

#include "protocol/Crypto/XWing.h"

namespace quillmar::crypto::xwing {

// The 1216-byte public key of a 32-byte private key (throws CryptoError(badKey) otherwise).
[[nodiscard]] QByteArray publicKey(const SecureBytes& privateKey);
// Encapsulation with the 64-byte randomness `eseed` (ML-KEM's m, then the X25519 ephemeral
// private key); throws CryptoError(badLength) for another length.
[[nodiscard]] Encapsulation encapsulate(QByteArrayView publicKey, QByteArrayView eseed);

} // namespace quillmar::crypto::xwing
