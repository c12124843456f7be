#include "QuillmarCompanion/Runtime/Devices/P2PBulkChannel.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"

namespace quillmar::runtime {

P2PBulkChannel::P2PBulkChannel(const Clock& clock, bulk::BulkDiscovery discovery)
    : m_clock(clock), m_discovery(std::move(discovery))
{
}

QCoro::Task<P2PBulkOutcome> P2PBulkChannel::send(QString serviceName, SealFunction seal, QString filePath)
{
    // The sender lives in this frame, so a channel gone meanwhile takes nothing with it.
    bulk::P2PBulkSender sender(std::move(serviceName), std::move(seal), m_clock, m_discovery);
    // The call's temporaries end before the wait.
    QCoro::Task<P2PBulkOutcome> sending = sender.send(std::move(filePath));
    P2PBulkOutcome outcome = co_await sending;
    co_return outcome;
}

} // namespace quillmar::runtime
