#pragma once
// Why the cua computer-use provider refused: no screenshot source, or a machine name that
// the cua program would read as an option.

#include "models/Foundation/Error.h"

#include <QHashFunctions>

namespace quillmar::computeruse {

enum class CuaRuntimeErrorCode { screenshotUnavailable, invalidMachineName };

class CuaRuntimeError : public ErrorWithCode<CuaRuntimeErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static CuaRuntimeError screenshotUnavailable();
    [[nodiscard]] static CuaRuntimeError invalidMachineName();

    friend bool operator==(const CuaRuntimeError& a, const CuaRuntimeError& b) { return a.code() == b.code(); }
};

[[nodiscard]] inline size_t qHash(const CuaRuntimeError& error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error.code()), seed);
}

} // namespace quillmar::computeruse
