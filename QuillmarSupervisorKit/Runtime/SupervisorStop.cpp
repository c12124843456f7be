#include "QuillmarSupervisorKit/Runtime/SupervisorStop.h"

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorUplink.h"

namespace quillmar::supervisor::SupervisorStop {

void run(const Parts& parts)
{
    // The uplink's loop goes first, with the owner's loops, so no envelope is taken up while
    // sessions are released; cancelling it closes its socket at once.
    if (parts.uplink)
        parts.uplink->stop();
    if (parts.gateway) {
        for (const QString& channel : parts.channels)
            (void)parts.gateway->release(channel, kReason.toString());
    }
    if (parts.disconnectChannel) {
        for (const QString& channel : parts.channels)
            parts.disconnectChannel(channel);
    }
    if (parts.log)
        parts.log(kStoppedLine.toString());
}

} // namespace quillmar::supervisor::SupervisorStop
