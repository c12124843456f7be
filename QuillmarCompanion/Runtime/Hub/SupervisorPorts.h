#pragma once
// How the supervisors' ports are met in this runtime: the trusted devices through the pairing
// centre (or, without one, no trust: no peer is stored and the machine comes from the
// identity alone), the direct sends through the device link, and no worker adoption centre
// yet (no supervised workers). Main thread only.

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

class AbsentSupervisors final : public ISupervisors {
public:
    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override;
    // No adoption centre: no supervisor to report on and no channel or trust record to drop.
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString) override;
    bool hasWorkerAdoption() const override { return false; }
    QCoro::Task<void> dropChannel(QString, QString) override;
    QCoro::Task<void> removeTrustRecord(QString) override;
    QCoro::Task<void> persistTrustStore() override;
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
