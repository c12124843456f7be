/*
 * Plays the phone through a pairing by driving a `PhonePeer` and reading its inbound stream one
 * envelope at a time. `connectTo` comes first; `pair` then chains `hello`, `sendHello`,
 * `acceptAnswer` and, for X-Wing, `confirm`. The accept and the sealer are kept here and outlive
 * the peer, so `reconnect` can build a new peer and hand it the computer's key, and `nextOpened`
 * can go on using the sealer.
 */
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Crypto/X25519.h"
#include "protocol/Link/XWingKEM.h"

#include "EventWait.h"

namespace quillmar::testing {

namespace {

using quillmar::tests::waitUntil;

// The payload and the suite are named first: a temporary inside a co_await is miscompiled.
QCoro::Task<void> sendPairing(PhonePeer& peer, PairingMessage message)
{
    Payload payload = Payload::PairingCase{std::move(message)};
    const std::optional<CryptoSuite> noSuite;
    co_await peer.send(std::move(payload), noSuite);
}

QCoro::Task<void> sendSync(PhonePeer& peer)
{
    Payload payload = Payload::SyncRequestCase{0};
    const std::optional<CryptoSuite> noSuite;
    co_await peer.send(std::move(payload), noSuite);
}

} // namespace

// `m_phone` must be declared before `m_signingKey`, whose initializer reads its signing key. A
// given id is set before the peer is made, since the peer takes its id at construction.
PhonePairing::PhonePairing(const Clock& clock, QString name, std::optional<DeviceID> id)
    : m_clock(clock), m_name(std::move(name)), m_signingKey(std::make_shared<KeySigningKeyProvider>(m_phone.signing))
{
    if (id)
        m_phone.id = *id;
    m_peer = std::make_unique<PhonePeer>(m_phone.id, m_signingKey, 0, clock);
    m_reader = std::make_unique<StreamReader<link::Envelope>>(m_peer->inbound());
}

bool PhonePairing::reconnect(quint16 port, quint64 sequenceStart)
{
    // The reader holds a reference to the old peer's stream, so it goes before that peer does. A
    // new peer is needed because a peer's inbound stream is made once and ends with its
    // connection.
    m_reader.reset();
    m_peer = std::make_unique<PhonePeer>(m_phone.id, m_signingKey, sequenceStart, m_clock);
    m_reader = std::make_unique<StreamReader<link::Envelope>>(m_peer->inbound());
    if (m_accept)
        m_peer->setPeerSigningKey(m_accept->macSigningKey);
    m_peer->connectTo(QStringLiteral("127.0.0.1"), port);
    waitUntil([&] { return m_peer->state() != PhonePeer::State::connecting; }, kLinkWaitMs);
    if (m_peer->state() != PhonePeer::State::connected)
        return false;
    try {
        runOwned(sendSync(*m_peer), kLinkWait);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool PhonePairing::connectTo(const networking::PairingQRPayload& payload)
{
    // Only the port of the hint is used: "host:4711" gives 4711, and a last part that is no valid
    // port number gives 0.
    const quint16 port = payload.endpointHint.section(u':', -1).toUShort();
    m_peer->connectTo(QStringLiteral("127.0.0.1"), port);
    waitUntil([&] { return m_peer->state() != PhonePeer::State::connecting; }, kLinkWaitMs);
    return m_peer->state() == PhonePeer::State::connected;
}

PairingMessage PhonePairing::hello(const networking::PairingQRPayload& payload, bool xwing)
{
    PairingMessage message = m_phone.hello(payload.token, xwing);
    std::get<PairingMessage::Hello>(message.message).deviceName = m_name;
    return message;
}

std::optional<PairingMessage> PhonePairing::sendHello(const PairingMessage& hello)
{
    try {
        runOwned(sendPairing(*m_peer, hello), kLinkWait);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Envelopes that are not pairing messages are skipped. Each read has its own `kWait`, so the
    // limit is on the gap between envelopes, not on the whole wait.
    while (std::optional<link::Envelope> envelope = nextEnvelope()) {
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>())
            return pairing->_0;
    }
    return std::nullopt;
}

bool PhonePairing::acceptAnswer(const PairingMessage& hello, const PairingMessage::Accept& accept,
                                const QString& relayToken)
{
    const auto& sent = std::get<PairingMessage::Hello>(hello.message);
    std::optional<link::PayloadSealer> sealer;
    // An accept that names no suite counts as suite 1 and takes the X25519 branch; 2 and above
    // take the X-Wing one.
    if (accept.suite.value_or(1) >= 2) {
        const std::optional<crypto::SecureBytes> root = m_phone.rootKey(sent, accept);
        if (!root)
            return false;
        sealer = link::PayloadSealer::initXWing(root->view(), relayToken, *accept.transcriptHash);
    } else {
        try {
            sealer = link::PayloadSealer::initAgreementKeys(
                m_phone.agreement, crypto::X25519PublicKey::fromRaw(accept.macAgreementKey), relayToken);
        } catch (const std::exception&) {
            return false;
        }
    }
    // Reached only with a sealer made, so an accept refused above leaves an earlier key and sealer
    // as they were.
    m_peer->setPeerSigningKey(accept.macSigningKey);
    m_accept = accept;
    m_sealer = std::move(sealer);
    return true;
}

void PhonePairing::confirm(const QByteArray& transcriptHash)
{
    // A failed or late send throws from here, unlike in `sendHello`.
    runOwned(sendPairing(*m_peer, m_phone.confirm(transcriptHash)), kLinkWait);
}

bool PhonePairing::pair(const networking::PairingQRPayload& payload, bool xwing)
{
    const PairingMessage message = hello(payload, xwing);
    const std::optional<PairingMessage> answer = sendHello(message);
    const auto* accept = answer ? std::get_if<PairingMessage::Accept>(&answer->message) : nullptr;
    if (!accept || !payload.relayPairingKey || !acceptAnswer(message, *accept, *payload.relayPairingKey))
        return false;
    if (xwing)
        confirm(*accept->transcriptHash);
    return true;
}

std::optional<link::Envelope> PhonePairing::nextEnvelope()
{
    return m_reader->next(kWait);
}

std::optional<Payload> PhonePairing::nextOpened()
{
    if (!m_sealer)
        return std::nullopt;
    while (std::optional<link::Envelope> envelope = nextEnvelope()) {
        if (!envelope->payload.as<Payload::SealedCase>())
            continue;
        // A missing suite is read as classic. A mismatch ends the call instead of skipping to the
        // next envelope.
        if (envelope->suite.value_or(CryptoSuite::classic) != m_sealer->suite())
            return std::nullopt;
        try {
            return m_sealer->open(envelope->payload);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace quillmar::testing
