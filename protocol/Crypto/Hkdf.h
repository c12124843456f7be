#pragma once
// HKDF-SHA256 (RFC 5869, extract then expand) over OpenSSL's EVP_KDF "HKDF".

#include "protocol/Crypto/SecureBytes.h"

#include <QByteArrayView>

namespace quillmar::crypto {

// `length` bytes of output keying material. Throws CryptoError(badLength) when `length` is
// not between 1 and 255 × 32.
[[nodiscard]] SecureBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length);

} // namespace quillmar::crypto
