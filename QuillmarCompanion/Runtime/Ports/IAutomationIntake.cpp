// The errors of the automation intake port, shared by the automation centre that raises them
// and the device link that hands captures to it.
#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"

namespace quillmar::runtime {

CaptureSpoolError CaptureSpoolError::unavailable()
{
    return CaptureSpoolError(CaptureSpoolErrorCode::unavailable,
                             QStringLiteral("The automation attachment spool is unavailable."));
}

CaptureCenterError CaptureCenterError::runtimeGone()
{
    return CaptureCenterError(CaptureCenterErrorCode::runtimeGone,
                              QStringLiteral("The Companion runtime went away before the capture could be staged."));
}

} // namespace quillmar::runtime
