#include "QuillmarCompanion/Runtime/Hub/SupervisorPorts.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

namespace {

class PeerTrustThroughPairing final : public IPeerTrust {
public:
    explicit PeerTrustThroughPairing(std::shared_ptr<PairingCenter> pairing) : m_pairing(std::move(pairing)) {}

    std::optional<QUuid> machineID() const override
    {
        if (const std::optional<networking::CompanionIdentity> identity = m_pairing->identity())
            return identity->machineID;
        return std::nullopt;
    }
    std::optional<networking::PairingPeer> trustedPeer(DeviceID device) const override
    {
        return m_pairing->trust().peer(device);
    }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override
    {
        return m_pairing->addTrustedPeer(std::move(peer));
    }

private:
    std::shared_ptr<PairingCenter> m_pairing;
};

} // namespace

std::shared_ptr<IPeerTrust> peerTrustOf(std::shared_ptr<IPairingCentre> pairing)
{
    if (std::shared_ptr<PairingCenter> centre = std::dynamic_pointer_cast<PairingCenter>(pairing))
        return std::make_shared<PeerTrustThroughPairing>(std::move(centre));
    return std::make_shared<AbsentPeerTrust>(std::move(pairing));
}

QCoro::Task<void> SendsThroughLink::sendToDevice(Payload payload, DeviceID device)
{
    if (m_devices)
        co_await m_devices->sendToDevice(std::move(payload), device);
}

AbsentPeerTrust::AbsentPeerTrust(std::shared_ptr<IPairingCentre> pairing)
    : m_pairing(std::move(pairing)),
      m_notice(QStringLiteral("supervisors"), QStringLiteral("introduced supervisor's device not trusted"),
               QStringLiteral("the pairing centre"))
{
}

std::optional<QUuid> AbsentPeerTrust::machineID() const
{
    if (const std::optional<networking::CompanionIdentity> identity = m_pairing->identity())
        return identity->machineID;
    return std::nullopt;
}

QCoro::Task<void> AbsentPeerTrust::addTrustedPeer(networking::PairingPeer)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
