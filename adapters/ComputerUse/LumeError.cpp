#include "adapters/ComputerUse/LumeError.h"

namespace quillmar::computeruse {

LumeError::LumeError(LumeErrorCode code, int status, QString message)
    : ErrorWithCode(code, std::move(message)), m_status(status)
{
}

LumeError LumeError::badResponse(int status)
{
    return LumeError(LumeErrorCode::badResponse, status,
                     QStringLiteral("The virtual-machine service answered with HTTP status %1. "
                                    "Nothing was changed on this side.")
                         .arg(status));
}

LumeError LumeError::invalidResponse()
{
    return LumeError(LumeErrorCode::invalidResponse, 0,
                     QStringLiteral("The virtual-machine service sent a reply that could not be read. "
                                    "Nothing was changed on this side."));
}

LumeError LumeError::timedOut()
{
    return LumeError(LumeErrorCode::timedOut, 0,
                     QStringLiteral("The virtual machine did not start running in time. It was left as it is."));
}

LumeError LumeError::invalidName()
{
    return LumeError(LumeErrorCode::invalidName, 0,
                     QStringLiteral("That virtual machine name cannot be used. Nothing was sent to the service."));
}

} // namespace quillmar::computeruse
