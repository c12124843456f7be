#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLinkOwners.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

AbsentPairingCentre::AbsentPairingCentre()
    : m_notice(QStringLiteral("pairing"), QStringLiteral("no identity, no paired device reached by relay"),
               QStringLiteral("the pairing centre"))
{
}

QCoro::Task<std::optional<link::PayloadSealer>> AbsentPairingCentre::sealer(DeviceID)
{
    m_notice.note();
    co_return std::nullopt;
}

QCoro::Task<void> AbsentPairingCentre::relayBroadcast(Payload)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
