/*
 * Builds the two wiring errors, each pairing its code with a message that names the port and says
 * what state the failed call left behind.
 */
#include "QuillmarCompanion/Runtime/Support/WiringError.h"

namespace quillmar::runtime {

WiringError WiringError::unbound(const QString& port)
{
    return WiringError(WiringErrorCode::unbound,
                       u"The port " + port + u" was used before it was bound. Nothing was done.");
}

WiringError WiringError::boundTwice(const QString& port)
{
    return WiringError(WiringErrorCode::boundTwice,
                       u"The port " + port + u" is already bound. The first binding was kept.");
}

} // namespace quillmar::runtime
