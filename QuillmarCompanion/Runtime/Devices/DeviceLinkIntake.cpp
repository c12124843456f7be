/*
 * Turns each callback of the session server into calls on the device link and the pairing centre.
 * A received envelope passes its checks in order: pairing frame, sealed or not, paired sender,
 * suite, sealer, opening; the first one that fails logs a line and ends the coroutine, so only a
 * payload that passed reaches `deliverLocal`. Both services are weak pointers that can turn null
 * while a coroutine is suspended, so they are tested on entry and again after an await where they
 * are still needed.
 */
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkIntake.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/SessionServer.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/PayloadSealer.h"

#include <exception>

namespace quillmar::runtime {

namespace {

void logSuiteMismatch(const QString& name, CryptoSuite got, CryptoSuite pinned)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("[Local] dropped envelope from %1: suite mismatch (got %2, pinned %3)")
                                          .arg(loggable(name))
                                          .arg(crypto_suite::wireNumber(got))
                                          .arg(crypto_suite::wireNumber(pinned));
}

void logUnsealedCredentials(const Payload& payload, const QString& name)
{
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("[Local] refused unsealed %1 from %2: it carries credentials and must be sealed")
               .arg(loggable(payload.kindName()), loggable(name));
}

// Logged at debug level, unlike the suite and credential refusals above, which are warnings.
void logDropped(const DeviceID& device, const QString& why)
{
    qCDebug(lcRuntime).noquote() << QStringLiteral("[Local] dropped envelope from %1: %2").arg(device.description(), why);
}

} // namespace

DeviceLinkIntake::DeviceLinkIntake(DeviceLinkService& devices, PairingCenter& pairing,
                                   std::weak_ptr<ISessionServer> server)
    : m_devices(&devices), m_pairing(&pairing), m_server(std::move(server))
{
}

QCoro::Task<void> DeviceLinkIntake::didReceive(transport::SessionServer&, link::Envelope envelope, DeviceID sender,
                                               transport::TransportRoute)
{
    if (!m_devices || !m_pairing)
        co_return;
    // Pairing frames reach the pairing centre through their own path, with their channel.
    if (envelope.payload.as<Payload::PairingCase>()) {
        logDropped(sender, QStringLiteral("a pairing frame outside the pairing path"));
        co_return;
    }
    // Looked up before the sealed check because the credential refusal also wants the name. A
    // missing peer stops only sealed payloads: an unsealed one without credentials is delivered
    // from an unpaired sender too.
    const std::optional<networking::PairingPeer> peer = m_pairing->trust().peer(sender);
    const auto* sealed = envelope.payload.as<Payload::SealedCase>();
    if (!sealed) {
        // Signed, verified and fresh, but readable by anyone on the network on the way here.
        if (envelope.payload.carriesSecrets()) {
            logUnsealedCredentials(envelope.payload, peer ? peer->name : sender.description());
            co_return;
        }
        co_await m_devices->deliverLocal(std::move(envelope.payload), sender, m_server);
        co_return;
    }

    if (!peer) {
        logDropped(sender, QStringLiteral("not a paired device"));
        co_return;
    }
    // An envelope that names no suite counts as classic. From a peer pinned to classic it goes on;
    // from a peer pinned to any other suite it is dropped here, before a sealer is fetched.
    const CryptoSuite got = envelope.suite.value_or(CryptoSuite::classic);
    const CryptoSuite pinned = peer->suite();
    if (got != pinned) {
        logSuiteMismatch(peer->name, got, pinned);
        co_return;
    }
    const std::optional<link::PayloadSealer> sealer = co_await m_pairing->peerSealer(*peer);
    if (!m_devices || !m_pairing)
        co_return;
    if (!sealer) {
        logDropped(sender, QStringLiteral("no sealer"));
        co_return;
    }
    // Stays empty when `open` throws, so the failure ends in the drop below instead of leaving the
    // coroutine as an exception.
    std::optional<Payload> opened;
    try {
        opened = sealer->open(envelope.payload);
    } catch (const std::exception&) {
        // The reason would say nothing the sender should not know; it is not kept.
    }
    if (!opened) {
        logDropped(sender, QStringLiteral("the payload did not open"));
        co_return;
    }
    co_await m_devices->deliverLocal(std::move(*opened), sender, m_server);
}

QCoro::Task<void> DeviceLinkIntake::didReceivePairing(transport::SessionServer& server, link::Envelope envelope,
                                                      std::shared_ptr<transport::PairingChannel> channel)
{
    const auto* pairing = envelope.payload.as<Payload::PairingCase>();
    if (!m_pairing || !pairing)
        co_return;
    // `pairing` points into the envelope, so the message is copied out before the envelope is
    // moved into the call below.
    PairingMessage message = pairing->_0;
    // The pairing step may outlast the server; this pointer then reads null instead of dangling.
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
    // Locked only after the refresh, since the server may have gone meanwhile. The shared pointer
    // then keeps it alive until the catch-up ends.
    const std::shared_ptr<ISessionServer> server = m_server.lock();
    if (!m_devices || !server)
        co_return;
    co_await m_devices->catchUp(device, server);
}

QCoro::Task<void> DeviceLinkIntake::didDisconnect(transport::SessionServer&, DeviceID device)
{
    if (!m_devices || !m_pairing)
        co_return;
    // Undoes the steps of `didConnect` in the same order. Nothing uses the services after the
    // refresh, so no second test follows it.
    m_devices->lowerConnectedDeviceCount();
    m_pairing->markDisconnected(device);
    co_await m_pairing->refreshPairedDevices();
}

} // namespace quillmar::runtime
