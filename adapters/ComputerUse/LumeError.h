#pragma once
// Why a request to the local VM service failed: an answer outside 200-299 (with its status),
// a reply that did not decode, a machine that was not running by the deadline, or a machine
// name that cannot be one path segment (nothing was sent).

#include "models/Foundation/Error.h"

#include <QHashFunctions>

namespace quillmar::computeruse {

enum class LumeErrorCode { badResponse, invalidResponse, timedOut, invalidName };

class LumeError : public ErrorWithCode<LumeErrorCode> {
public:
    [[nodiscard]] static LumeError badResponse(int status);
    [[nodiscard]] static LumeError invalidResponse();
    [[nodiscard]] static LumeError timedOut();
    [[nodiscard]] static LumeError invalidName();

    // The HTTP status of `badResponse`; 0 for the other cases.
    [[nodiscard]] int status() const noexcept { return m_status; }

    friend bool operator==(const LumeError& a, const LumeError& b)
    {
        return a.code() == b.code() && a.m_status == b.m_status;
    }

private:
    LumeError(LumeErrorCode code, int status, QString message);

    int m_status = 0;
};

[[nodiscard]] inline size_t qHash(const LumeError& error, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(error.code()), error.status());
}

} // namespace quillmar::computeruse
