/*
 * Answers each sealer lookup with none and completes a relay broadcast without sending the payload
 * anywhere.
 */
#include "QuillmarCompanion/Runtime/Devices/IdentityPairingCentre.h"

namespace quillmar::runtime {

QCoro::Task<std::optional<link::PayloadSealer>> IdentityPairingCentre::sealer(DeviceID)
{
    co_return std::nullopt;
}

QCoro::Task<void> IdentityPairingCentre::relayBroadcast(Payload)
{
    co_return;
}

} // namespace quillmar::runtime
