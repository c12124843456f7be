#pragma once
// The runtime's bulk channel to the phone: each send is a fresh bulk sender under the
// transfer's service name, found through DNS-SD. Main thread.

#include "QuillmarCompanion/Runtime/Ports/IBulkSender.h"

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class P2PBulkChannel final : public IBulkSender {
public:
    // `clock` outlives the channel.
    explicit P2PBulkChannel(const Clock& clock, bulk::BulkDiscovery discovery = bulk::BulkDiscovery::avahi());

    QCoro::Task<P2PBulkOutcome> send(QString serviceName, SealFunction seal, QString filePath) override;

private:
    const Clock& m_clock;
    bulk::BulkDiscovery m_discovery;
};

} // namespace quillmar::runtime
