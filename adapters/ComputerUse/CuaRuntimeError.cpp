/*
 * Pairs each refusal code with a fixed message stating that nothing was captured or changed;
 * equality and hash use the code alone, so the text plays no part.
 */
#include "adapters/ComputerUse/CuaRuntimeError.h"

namespace quillmar::computeruse {

CuaRuntimeError CuaRuntimeError::screenshotUnavailable()
{
    return {CuaRuntimeErrorCode::screenshotUnavailable,
            QStringLiteral("No screenshot can be taken of this virtual machine. Nothing was captured.")};
}

CuaRuntimeError CuaRuntimeError::invalidMachineName()
{
    return {CuaRuntimeErrorCode::invalidMachineName,
            QStringLiteral("A virtual machine name may not begin with \"-\". Nothing was changed.")};
}

} // namespace quillmar::computeruse
