#pragma once
// Sealing with a nonce chosen by the caller, for the known-answer tests only: every box of
// the system takes a fresh random nonce through box::seal.

#include <QByteArray>
#include <QByteArrayView>

namespace quillmar::crypto::box {

// nonce ‖ ciphertext ‖ tag. Throws CryptoError(badLength) unless the nonce has 12 bytes and
// CryptoError(badKey) unless the key has 32.
[[nodiscard]] QByteArray sealWithNonce(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                       QByteArrayView associatedData);

} // namespace quillmar::crypto::box
