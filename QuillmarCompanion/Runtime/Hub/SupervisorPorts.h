#pragma once
// How the supervisors' ports are met in this runtime: the trusted devices through the pairing
// centre and the direct sends through the device link; the supervised workers are
// `HubSupervisors`'. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class DeviceLinkService;

// The pairing centre's trusted devices and this computer's machine.
[[nodiscard]] std::shared_ptr<IPeerTrust> peerTrustOf(std::shared_ptr<IPairingCentre> pairing);

class SendsThroughLink final : public IDeviceSends {
public:
    explicit SendsThroughLink(DeviceLinkService* devices);
    QCoro::Task<void> sendToDevice(Payload payload, DeviceID device) override;

private:
    QPointer<DeviceLinkService> m_devices;
};

} // namespace quillmar::runtime
