/*
 * Adapts the pairing centre and the device link to the ports `IPeerTrust` and `IDeviceSends`. The
 * trust adapter shares ownership of its centre and passes each call on, while the send adapter
 * only watches its service and sends nothing once that is gone.
 */
#include "QuillmarCompanion/Runtime/Hub/SupervisorPorts.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

namespace {

// The trusted devices the pairing centre stores, and the machine its identity names.
class PeerTrustThroughPairing final : public IPeerTrust {
public:
    explicit PeerTrustThroughPairing(std::shared_ptr<IPairingCentre> pairing) : m_pairing(std::move(pairing)) {}

    std::optional<QUuid> machineID() const override
    {
        // Without an identity the answer is empty, not a null UUID, so a caller can tell that no
        // machine is named yet.
        if (const std::optional<networking::CompanionIdentity> identity = m_pairing->identity())
            return identity->machineID;
        return std::nullopt;
    }
    std::optional<networking::PairingPeer> trustedPeer(DeviceID device) const override
    {
        return m_pairing->trustedPeer(device);
    }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override
    {
        return m_pairing->addTrustedPeer(std::move(peer));
    }

private:
    std::shared_ptr<IPairingCentre> m_pairing;
};

} // namespace

std::shared_ptr<IPeerTrust> peerTrustOf(std::shared_ptr<IPairingCentre> pairing)
{
    return std::make_shared<PeerTrustThroughPairing>(std::move(pairing));
}

SendsThroughLink::SendsThroughLink(DeviceLinkService* devices) : m_devices(devices) {}

QCoro::Task<void> SendsThroughLink::sendToDevice(Payload payload, DeviceID device)
{
    // A send after the link's end completes normally with nothing sent, so the caller gets no
    // error from it.
    if (m_devices)
        co_await m_devices->sendToDevice(std::move(payload), device);
}

} // namespace quillmar::runtime
