#pragma once
// GoogleTest matchers for the SQLite layer's errors. Header-only, so the test support
// library need not link the database library: only tests that do include this.
//
//     EXPECT_THAT([&] { db.write(...); }, ThrowsDatabaseError(DatabaseErrorCode::busy));

#include "QuillmarCore/Database/DatabaseError.h"

#include <gmock/gmock.h>

#include <ostream>

namespace quillmar::database {

inline void PrintTo(DatabaseErrorCode code, std::ostream* os)
{
    *os << "DatabaseErrorCode(" << static_cast<int>(code) << ')';
}

} // namespace quillmar::database

namespace quillmar::tests {

// A callable that throws a `DatabaseError` with this primary code.
inline auto ThrowsDatabaseError(quillmar::database::DatabaseErrorCode code)
{
    using quillmar::database::DatabaseError;
    return ::testing::Throws<DatabaseError>(::testing::Property("code", &DatabaseError::code, code));
}

// The same, and the error also matches `matcher` (its operation, message or statement).
template <typename Matcher>
auto ThrowsDatabaseError(quillmar::database::DatabaseErrorCode code, Matcher matcher)
{
    using quillmar::database::DatabaseError;
    return ::testing::Throws<DatabaseError>(
        ::testing::AllOf(::testing::Property("code", &DatabaseError::code, code), matcher));
}

} // namespace quillmar::tests
