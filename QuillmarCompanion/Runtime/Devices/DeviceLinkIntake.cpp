#include "QuillmarCompanion/Runtime/Devices/DeviceLinkIntake.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/SessionServer.h"

#include "protocol/Link/Envelope.h"

namespace quillmar::runtime {

DeviceLinkIntake::DeviceLinkIntake(DeviceLinkService& devices, PairingCenter& pairing,
                                   std::weak_ptr<ISessionServer> server)
    : m_devices(&devices), m_pairing(&pairing), m_server(std::move(server))
{
}

QCoro::Task<void> DeviceLinkIntake::didReceive(transport::SessionServer&, link::Envelope envelope, DeviceID sender,
                                               transport::TransportRoute)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("local link: dropped %1 seq %2 from %3 \u2014 not handled here")
                                       .arg(envelope.payload.kindName())
                                       .arg(envelope.sequence)
                                       .arg(sender.description());
    co_return;
}

QCoro::Task<void> DeviceLinkIntake::didReceivePairing(transport::SessionServer& server, link::Envelope envelope,
                                                      std::shared_ptr<transport::PairingChannel> channel)
{
    const auto* pairing = envelope.payload.as<Payload::PairingCase>();
    if (!m_pairing || !pairing)
        co_return;
    PairingMessage message = pairing->_0;
    const QPointer<transport::SessionServer> from(&server);
    co_await m_pairing->handlePairingMessage(std::move(message), std::move(envelope), std::move(channel), from);
}

QCoro::Task<void> DeviceLinkIntake::didConnect(transport::SessionServer&, DeviceID device)
{
    if (!m_devices || !m_pairing)
        co_return;
    m_devices->raiseConnectedDeviceCount();
    m_pairing->markConnected(device);
    co_await m_pairing->refreshPairedDevices();
    const std::shared_ptr<ISessionServer> server = m_server.lock();
    if (!m_devices || !server)
        co_return;
    co_await m_devices->sendSnapshot(device, server);
}

QCoro::Task<void> DeviceLinkIntake::didDisconnect(transport::SessionServer&, DeviceID device)
{
    if (!m_devices || !m_pairing)
        co_return;
    m_devices->lowerConnectedDeviceCount();
    m_pairing->markDisconnected(device);
    co_await m_pairing->refreshPairedDevices();
}

} // namespace quillmar::runtime
