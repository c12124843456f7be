#pragma once
// A matcher for the cryptography's errors, for use with a callable:
//
//     EXPECT_THAT([&] { (void)box::open(key, sealed); }, ThrowsCryptoError(CryptoErrorCode::boxTooShort));

#include "protocol/Crypto/CryptoError.h"

#include <gmock/gmock.h>

namespace quillmar::crypto::tests {

inline auto ThrowsCryptoError(CryptoErrorCode code)
{
    return ::testing::Throws<CryptoError>(::testing::Property("code", &CryptoError::code, code));
}

} // namespace quillmar::crypto::tests
