#pragma once
// Matchers for the coding layer's errors. Use with a callable:
//
//     EXPECT_THAT([&] { (void)decodeJson<Flow>(text); },
//                 ThrowsDecodingError(DecodingErrorKind::keyNotFound));
//     EXPECT_THAT(decode, ThrowsDecodingError(DecodingErrorKind::typeMismatch, u"Invalid number of keys found, expected one."));
//     EXPECT_THAT(decode, ThrowsDecodingError(kind, u"events[2].kind", description));
//
// The description is matched only where it is part of the contract (a wire message a peer
// shows); the kind always. A test that includes this header links the coding library.

#include "models/Coding/Coding.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <ostream>

namespace quillmar {

inline void PrintTo(DecodingErrorKind kind, std::ostream* os)
{
    switch (kind) {
    case DecodingErrorKind::keyNotFound:
        *os << "keyNotFound";
        return;
    case DecodingErrorKind::valueNotFound:
        *os << "valueNotFound";
        return;
    case DecodingErrorKind::typeMismatch:
        *os << "typeMismatch";
        return;
    case DecodingErrorKind::dataCorrupted:
        *os << "dataCorrupted";
        return;
    }
    *os << static_cast<int>(kind);
}

} // namespace quillmar

namespace quillmar::tests {

// Throws a DecodingError of this kind.
inline auto ThrowsDecodingError(DecodingErrorKind kind)
{
    return ::testing::Throws<DecodingError>(::testing::Property("kind", &DecodingError::kind, kind));
}

// ... with this description.
inline auto ThrowsDecodingError(DecodingErrorKind kind, const QString& description)
{
    return ::testing::Throws<DecodingError>(
        ::testing::AllOf(::testing::Property("kind", &DecodingError::kind, kind),
                         ::testing::Property("description", &DecodingError::description, description)));
}

// ... at this coding path ("events[2].kind", empty at the top) with this description.
inline auto ThrowsDecodingError(DecodingErrorKind kind, const QString& codingPath, const QString& description)
{
    return ::testing::Throws<DecodingError>(
        ::testing::AllOf(::testing::Property("kind", &DecodingError::kind, kind),
                         ::testing::Property("codingPath", &DecodingError::codingPath, codingPath),
                         ::testing::Property("description", &DecodingError::description, description)));
}

// Throws an EncodingError (a value with no JSON form).
inline auto ThrowsEncodingError()
{
    return ::testing::Throws<EncodingError>();
}

} // namespace quillmar::tests
