#pragma once
// Matchers for the protocol layer's errors, for use with a callable:
//
//     EXPECT_THAT([&] { guard.check(envelope); }, ThrowsStaleSequence(5, 6));

#include "protocol/Link/ProtocolError.h"

#include <gmock/gmock.h>

namespace quillmar::link::tests {

inline auto ThrowsProtocolError(ProtocolErrorCode code)
{
    return ::testing::Throws<ProtocolError>(::testing::Property("code", &ProtocolError::code, code));
}

inline auto ThrowsStaleSequence(quint64 received, quint64 expected)
{
    return ::testing::Throws<ProtocolError>(
        ::testing::AllOf(::testing::Property("code", &ProtocolError::code, ProtocolErrorCode::staleSequence),
                         ::testing::Property("received", &ProtocolError::received, received),
                         ::testing::Property("expected", &ProtocolError::expected, expected)));
}

} // namespace quillmar::link::tests
