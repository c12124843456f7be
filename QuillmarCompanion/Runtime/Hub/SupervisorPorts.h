#pragma once
// How the supervisors' ports are met in this runtime: the trusted devices through the pairing
// centre (or, without one, no trust: no peer is stored and the machine comes from the
// identity alone) and the direct sends through the device link; the supervised workers are
// `HubSupervisors`'. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class DeviceLinkService;

// The pairing centre's trust when `pairing` is the runtime's pairing centre, else the stand-in.
[[nodiscard]] std::shared_ptr<IPeerTrust> peerTrustOf(std::shared_ptr<IPairingCentre> pairing);

class SendsThroughLink final : public IDeviceSends {
public:
    explicit SendsThroughLink(DeviceLinkService* devices) : m_devices(devices) {}
    QCoro::Task<void> sendToDevice(Payload payload, DeviceID device) override;

private:
    QPointer<DeviceLinkService> m_devices;
};

class AbsentPeerTrust final : public IPeerTrust {
public:
    explicit AbsentPeerTrust(std::shared_ptr<IPairingCentre> pairing);
    std::optional<QUuid> machineID() const override;
    std::optional<networking::PairingPeer> trustedPeer(DeviceID) const override { return std::nullopt; }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override;

private:
    std::shared_ptr<IPairingCentre> m_pairing;
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
