#pragma once
// The failures of the phone link's cryptography. Texts name the step that failed and never a
// key, a secret or a plaintext.

#include "models/Foundation/Error.h"

namespace quillmar::crypto {

enum class CryptoErrorCode {
    badKey,
    agreementFailed,
    boxTooShort,
    authenticationFailed,
    randomSourceFailed,
    signingFailed,
    badLength,
    badCiphertext,
};

class CryptoError : public ErrorWithCode<CryptoErrorCode> {
public:
    explicit CryptoError(CryptoErrorCode code);
};

} // namespace quillmar::crypto
