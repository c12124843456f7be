#include "protocol/Crypto/CryptoError.h"

namespace quillmar::crypto {

namespace {

QString errorText(CryptoErrorCode code)
{
    switch (code) {
    case CryptoErrorCode::badKey:
        return QStringLiteral("The key is malformed or of the wrong length. Nothing was encrypted or decrypted.");
    case CryptoErrorCode::agreementFailed:
        return QStringLiteral("The key agreement failed: the peer's key gives no usable shared secret. No key was made.");
    case CryptoErrorCode::boxTooShort:
        return QStringLiteral("The sealed box is shorter than its nonce and tag. Nothing was decrypted.");
    case CryptoErrorCode::authenticationFailed:
        return QStringLiteral("The sealed box failed authentication. Nothing of its content was used.");
    case CryptoErrorCode::randomSourceFailed:
        return QStringLiteral("The system's secure random generator failed. Nothing was made.");
    case CryptoErrorCode::signingFailed:
        return QStringLiteral("The signature could not be made. Nothing was signed.");
    case CryptoErrorCode::badLength:
        return QStringLiteral("A length given to the cryptography is out of range. Nothing was computed.");
    case CryptoErrorCode::badCiphertext:
        return QStringLiteral("The ciphertext has the wrong length. Nothing was decapsulated.");
    }
    return QStringLiteral("The cryptography failed. Nothing was computed.");
}

} // namespace

CryptoError::CryptoError(CryptoErrorCode code) : ErrorWithCode(code, errorText(code)) {}

} // namespace quillmar::crypto
