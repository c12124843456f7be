// The phone's sealed sends through the relay.

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Link/ProtocolError.h"

namespace quillmar::testing {

QCoro::Task<void> PhonePeer::sendSealedThroughRelay(Payload payload, link::PayloadSealer sealer, QString recipient,
                                                    double timeToLiveSeconds)
{
    const QPointer<relay::RelayClient> client = m_relay;
    // Tested before anything is sealed or signed, so a call without a relay client has no other
    // effect.
    if (!client)
        throw link::ProtocolError::notPaired();
    const std::optional<CryptoSuite> suite = sealer.suite();
    // The suite is passed along with the sealed payload, so the envelope names what is needed to
    // open it.
    link::Envelope envelope = signedEnvelope(sealer.seal(payload), suite);
    co_await client->send(std::move(envelope), std::move(recipient), timeToLiveSeconds);
}

QCoro::Task<std::optional<link::Envelope>> nextInboundOf(PhonePeer& peer)
{
    // The peer is held by reference and must outlive the wait.
    co_return co_await peer.inbound().next();
}

} // namespace quillmar::testing
