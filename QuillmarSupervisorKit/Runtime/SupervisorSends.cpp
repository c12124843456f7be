// Everything the supervisor says goes to a named recipient: a frame to one worker on its
// channel, a payload to one pinned device over the uplink; a broadcast is a loop of those.
// Nothing is queued or retried: what cannot leave now is gone.

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "protocol/IngestFrames/IngestServerFrame.h"

namespace quillmar::supervisor {

namespace {

QString kindOf(const Payload& payload)
{
    const std::u16string_view name = payload.caseName();
    return QString::fromUtf16(name.data(), qsizetype(name.size()));
}

} // namespace

QCoro::Task<void> SupervisorRuntime::sendFrame(IngestServerFrame frame, QString channel)
{
    const QPointer<SupervisorRuntime> self(this);
    // No open channel: nothing is numbered.
    const std::shared_ptr<relay::WorkerChannelClient> client = m_stopped ? nullptr : channelClient(channel);
    if (!client)
        co_return;
    std::optional<SealedWorkerFrame> sealed = m_sealing.sealFrame(frame, channel, m_grantedWorkers, m_state);
    if (!sealed)
        co_return;
    QString failure;
    try {
        co_await client->send(std::move(*sealed), kWorkerFrameLifetime);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (self && !failure.isNull())
        log(u"could not send on " + channel + u": " + failure);
}

QCoro::Task<void> SupervisorRuntime::sendBreakGlassFrame(IngestServerFrame frame, QString channel)
{
    const QPointer<SupervisorRuntime> self(this);
    const std::shared_ptr<relay::WorkerChannelClient> client = channelClient(channel);
    SupervisorSealing::BreakGlassFrame sealed;
    if (client)
        sealed = m_sealing.sealBreakGlassFrame(frame, channel, m_grantedWorkers, m_state);
    if (!client || sealed.unrescuable) {
        log(u"no break-glass envelope for " + channel
            + u" — this worker predates A4 and cannot be rescued from a lost computer");
        co_return;
    }
    if (!sealed.frame)
        co_return;
    QString failure;
    try {
        co_await client->send(std::move(*sealed.frame), kWorkerFrameLifetime);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (self && !failure.isNull())
        log(u"could not send the break-glass grant on " + channel + u": " + failure);
}

QCoro::Task<void> SupervisorRuntime::sendToDevice(Payload payload, DeviceID device)
{
    const std::shared_ptr<relay::RelayClient> relay = m_stopped ? nullptr : currentRelay();
    if (!relay)
        co_return;
    const std::optional<networking::PairingPeer> peer = m_trust->peer(device);
    if (!peer)
        co_return;
    const std::optional<link::PayloadSealer> sealer = m_sealing.peerSealer(*peer);
    if (!sealer)
        co_return;
    link::Envelope envelope;
    try {
        envelope = m_sealing.makeEnvelope(sealer->seal(payload), sealer->suite());
    } catch (const std::exception&) {
        co_return;
    }
    const QString hint = payload.as<Payload::ApprovalRequestCase>() ? QStringLiteral("approval") : QStringLiteral("event");
    try {
        co_await relay->send(std::move(envelope), device.description(), kDeviceEnvelopeLifetime, hint);
    } catch (const std::exception&) {
        // Lost, as the uplink being down would have lost it.
    }
}

QCoro::Task<void> SupervisorRuntime::broadcast(Payload payload)
{
    // What a unit still finishing after the stop would send goes nowhere, without a line.
    if (m_stopped)
        co_return;
    const QPointer<SupervisorRuntime> self(this);
    if (const std::optional<QString> refusal = SupervisorSealing::broadcastRefusal(payload)) {
        log(*refusal);
        co_return;
    }
    if (!currentRelay()) {
        log(payload.as<Payload::SnapshotCase>()
                ? QStringLiteral("no uplink yet for a snapshot — the next connect sends a current one")
                : u"could not send " + kindOf(payload) + u" — the uplink is down; this one is lost, not queued");
        co_return;
    }
    // Each device its own sealing, envelope and number; one failing stops none of the others.
    const QList<networking::PairingPeer> peers = m_trust->allPeers();
    for (const networking::PairingPeer& peer : peers) {
        co_await sendToDevice(payload, peer.deviceID);
        if (!self)
            co_return;
    }
}

} // namespace quillmar::supervisor
