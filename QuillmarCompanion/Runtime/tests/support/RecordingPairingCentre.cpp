#include "RecordingPairingCentre.h"

#include "protocol/Messages/Payload.h"

#include <exception>

namespace quillmar::runtime::tests {

namespace {

QString envelopeText(const link::Envelope& envelope)
{
    QString text = envelope.payload.kindName() + u" #" + QString::number(envelope.sequence);
    if (envelope.suite)
        text += u" " + QString::number(crypto_suite::wireNumber(*envelope.suite));
    return text;
}

} // namespace

RecordingPairingCentre::RecordingPairingCentre() = default;
RecordingPairingCentre::RecordingPairingCentre(CallLog log) : log(std::move(log)) {}
RecordingPairingCentre::~RecordingPairingCentre() = default;

void RecordingPairingCentre::note(const QString& line)
{
    if (log)
        log->append(line);
}

std::optional<networking::CompanionIdentity> RecordingPairingCentre::identity() const
{
    return ownIdentity;
}

std::optional<QString> RecordingPairingCentre::pairedDeviceName(const DeviceID& device) const
{
    if (const auto found = pairedNames.find(device); found != pairedNames.end())
        return *found;
    return std::nullopt;
}

std::optional<networking::PairingPeer> RecordingPairingCentre::trustedPeer(const DeviceID& device) const
{
    if (const auto found = trusted.find(device); found != trusted.end())
        return *found;
    return std::nullopt;
}

QCoro::Task<void> RecordingPairingCentre::addTrustedPeer(networking::PairingPeer peer)
{
    added.append(std::move(peer));
    co_return;
}

QSet<DeviceID> RecordingPairingCentre::locallyConnected() const
{
    return connected;
}

QCoro::Task<std::optional<link::PayloadSealer>> RecordingPairingCentre::sealer(DeviceID device)
{
    note(QStringLiteral("pairing.sealer"));
    sealersAsked.append(device);
    if (const auto found = sealers.find(device); found != sealers.end())
        co_return std::optional<link::PayloadSealer>(*found);
    if (sealerKey)
        co_return link::PayloadSealer::initSymmetricKey(*sealerKey);
    co_return std::nullopt;
}

QCoro::Task<void> RecordingPairingCentre::relayBroadcast(Payload payload)
{
    note(u"relay " + payload.kindName());
    if (whenRelayed)
        whenRelayed(payload);
    for (const Peer& peer : peers) {
        try {
            const Payload sealed = peer.sealer.seal(payload);
            link::Envelope envelope = co_await hooks.makeEnvelope(sealed, peer.suite);
            note(u"relay.send " + envelopeText(envelope) + u" to " + peer.name);
            relayed.append(std::move(envelope));
        } catch (const std::exception&) {
            note(u"relay.skip " + peer.name);
        }
    }
}

void RecordingPairingCentre::installHooks(PairingHooks installed)
{
    hooks = std::move(installed);
}

} // namespace quillmar::runtime::tests
