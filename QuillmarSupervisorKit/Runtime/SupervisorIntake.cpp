/*
 * Routes each incoming envelope to the pairing handler, to the action handler or to a refusal.
 * handleEnvelope tries pairing first, then looks the sender up in the trust store, compares
 * suites, unseals the payload and finally awaits the action. The order matters, since each later
 * step relies on the peer record the trust lookup returned. The intake changes no state of its
 * own; everything it reaches comes through its inputs.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorIntake.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"

#include <exception>

namespace quillmar::supervisor {

namespace {

constexpr quint16 kClassicSuite = 1;
constexpr quint16 kXWingSuite = 2;
constexpr quint16 kXWingMLDSASuite = 3;

} // namespace

SupervisorIntake::SupervisorIntake(Inputs inputs) : m_in(std::move(inputs)) {}

quint16 SupervisorIntake::envelopeSuiteNumber(const link::Envelope& envelope)
{
    return envelope.suite ? crypto_suite::wireNumber(*envelope.suite) : kClassicSuite;
}

// Anything other than 2 or 3 falls back to 1, the number an envelope without a suite also gets, so
// the two sides compare equal for a classic peer.
quint16 SupervisorIntake::pinnedSuiteNumber(const networking::PairingPeer& peer)
{
    const quint16 pinned = peer.negotiatedSuite.value_or(kClassicSuite);
    return pinned == kXWingSuite || pinned == kXWingMLDSASuite ? pinned : kClassicSuite;
}

QCoro::Task<void> SupervisorIntake::handleEnvelope(link::Envelope envelope,
                                                   std::shared_ptr<relay::RelayClient> client) const
{
    // Copied into the coroutine frame so that the callbacks stay usable across the suspensions
    // below without going through this object. The trust store is copied only as a pointer.
    const Inputs in = m_in;
    const auto log = [&in](const QString& line) {
        if (in.log)
            in.log(line);
    };
    if (const auto* pairing = envelope.payload.as<Payload::PairingCase>()) {
        if (!in.handlePairing)
            co_return;
        // Taken out before the envelope is moved, because pairing points into that envelope's
        // payload.
        PairingMessage message = pairing->_0;
        QCoro::Task<void> handling = in.handlePairing(std::move(message), std::move(envelope), std::move(client));
        co_await handling;
        co_return;
    }
    // An X-Wing pairing its phone has not confirmed gets nothing but pairing frames in.
    const std::optional<networking::PairingPeer> peer = in.trust ? in.trust->peer(envelope.sender) : std::nullopt;
    if (!peer || !peer->isTrusted()) {
        log(QStringLiteral("dropped a frame from an unpinned device"));
        co_return;
    }
    // The name is the peer's own text, so control characters are replaced before it goes into a
    // log line.
    const QString name = text::withControlsReplaced(peer->name);
    Payload payload = std::move(envelope.payload);
    if (payload.as<Payload::SealedCase>()) {
        const quint16 got = envelopeSuiteNumber(envelope);
        const quint16 pinned = pinnedSuiteNumber(*peer);
        // Compared before the sealer is even asked for, so a mismatch gets its own log line and
        // nothing is opened.
        if (got != pinned) {
            log(QStringLiteral("dropped an envelope from %1: suite mismatch (got %2, pinned %3)")
                    .arg(name)
                    .arg(got)
                    .arg(pinned));
            co_return;
        }
        const QString unsealable = u"dropped an envelope from " + name + u": could not unseal";
        const std::optional<link::PayloadSealer> sealer = in.sealer ? in.sealer(*peer) : std::nullopt;
        if (!sealer) {
            log(unsealable);
            co_return;
        }
        try {
            payload = sealer->open(payload);
        } catch (const std::exception&) {
            log(unsealable);
            co_return;
        }
    }
    if (!in.performAction)
        co_return;
    // Without a senderOf callback the sender is classed as a machine peer.
    const SupervisorInbound::Sender sender = in.senderOf ? in.senderOf(envelope.sender)
                                                         : SupervisorInbound::Sender::machinePeer;
    SupervisorInbound::Received received = SupervisorInbound::received(payload, sender);
    QCoro::Task<void> acting = in.performAction(std::move(received), envelope.sender);
    co_await acting;
}

} // namespace quillmar::supervisor
