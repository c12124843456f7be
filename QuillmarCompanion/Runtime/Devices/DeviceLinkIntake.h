#pragma once
// The runtime's side of the local session server (its delegate). Pairing frames go to the
// pairing centre with the connection they came on. A device that binds is counted, marked
// connected in the pairing centre and caught up over the server it bound to; a device that
// leaves is counted down (never below 0) and unmarked. Every other envelope, already
// verified by the server, is checked here and handed to the device link's inbound delivery:
// a sealed payload must carry the suite pinned for its sender and open with that device's
// sealer, an unsealed one must not carry credentials. The sender is the device the server
// bound the connection to, never a field of the payload. Refusals are log lines ("[Local]
// …") with the device's name cut and escaped. Main thread only; it holds the runtime's
// services weakly.

#include "QuillmarNetworking/Transport/SessionServerDelegate.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class DeviceLinkService;
class ISessionServer;
class PairingCenter;

class DeviceLinkIntake final : public transport::SessionServerDelegate {
public:
    // `server` is the runtime's handle on the server that reports here, held weakly.
    DeviceLinkIntake(DeviceLinkService& devices, PairingCenter& pairing, std::weak_ptr<ISessionServer> server);

    QCoro::Task<void> didReceive(transport::SessionServer& server, link::Envelope envelope, DeviceID sender,
                                 transport::TransportRoute route) override;
    QCoro::Task<void> didReceivePairing(transport::SessionServer& server, link::Envelope envelope,
                                        std::shared_ptr<transport::PairingChannel> channel) override;
    QCoro::Task<void> didConnect(transport::SessionServer& server, DeviceID device) override;
    QCoro::Task<void> didDisconnect(transport::SessionServer& server, DeviceID device) override;

private:
    QPointer<DeviceLinkService> m_devices;
    QPointer<PairingCenter> m_pairing;
    std::weak_ptr<ISessionServer> m_server;
};

} // namespace quillmar::runtime
