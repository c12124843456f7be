#pragma once
// ChaCha20-Poly1305 boxes (RFC 8439): nonce (12 bytes, fresh from the secure random source
// for every box) ‖ ciphertext (as long as the plaintext) ‖ tag (16 bytes), with optional
// associated data. Under one key the 96-bit random nonces allow far more boxes than any
// pair of peers seals.

#include "protocol/Crypto/CryptoError.h"

#include <QByteArray>
#include <QByteArrayView>

namespace quillmar::crypto::box {

inline constexpr qsizetype kKeySize = 32;
inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kOverhead = kNonceSize + kTagSize;

// The box of `plaintext` under the 32-byte key. Throws CryptoError(badKey) for a key of
// another length and CryptoError(randomSourceFailed) when no nonce can be drawn.
[[nodiscard]] QByteArray seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView associatedData = {});

// The plaintext of `sealed`. Throws CryptoError(boxTooShort) below 28 bytes and
// CryptoError(authenticationFailed) when the tag does not match (changed bytes, another key,
// other associated data); no plaintext is returned then.
[[nodiscard]] QByteArray open(QByteArrayView key, QByteArrayView sealed, QByteArrayView associatedData = {});

} // namespace quillmar::crypto::box
