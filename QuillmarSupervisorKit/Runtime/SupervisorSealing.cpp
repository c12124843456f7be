/*
 * Turns the identity's private keys, a peer's or grant's key material and the clock into sealers,
 * signed envelopes and numbered worker frames. Private keys are parsed anew for each use, so a
 * malformed one shows up as an empty result or an error at that call, not at construction. Two
 * numberings run side by side: one counter for all phone-link envelopes, and one sequence per
 * worker channel whose high-water mark also lives in the caller's state. Frame sealing builds the
 * sealer and signing key before it takes a number, so unusable keys use none up.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "models/Foundation/Clock.h"

#include <QUuid>

#include <algorithm>
#include <limits>

namespace quillmar::supervisor {

namespace {

constexpr quint64 kLargest = std::numeric_limits<quint64>::max();

// The result points into `grants` and is good only while that list is left unchanged. The first
// match wins if a channel appears twice.
const SupervisorWorkerGrant* grantFor(const QList<SupervisorWorkerGrant>& grants, const QString& channel)
{
    const auto found = std::find_if(grants.begin(), grants.end(),
                                    [&](const SupervisorWorkerGrant& grant) { return grant.channel == channel; });
    return found == grants.end() ? nullptr : &*found;
}

Error exhausted(const QString& what) { return Error(0, what + QStringLiteral(" has no larger sequence number left")); }

} // namespace

SupervisorSealing::SupervisorSealing(const SupervisorIdentity& identity, const Clock& clock)
    : m_identity(identity), m_clock(clock)
{
}

QByteArray SupervisorSealing::signingPublicKey() const
{
    try {
        return crypto::Ed25519PrivateKey::fromRaw(m_identity.signingPrivateKey.view()).publicKey();
    } catch (const Error&) {
        return {};
    }
}

QByteArray SupervisorSealing::agreementPublicKey() const
{
    try {
        return crypto::X25519PrivateKey::fromRaw(m_identity.agreementPrivateKey.view()).publicKey().rawRepresentation();
    } catch (const Error&) {
        return {};
    }
}

std::optional<link::PayloadSealer> SupervisorSealing::peerSealer(const networking::PairingPeer& peer) const
{
    const bool xwing = peer.negotiatedSuite && (*peer.negotiatedSuite == 2 || *peer.negotiatedSuite == 3);
    if (xwing && peer.pairwiseRootKey && peer.transcriptHash)
        return link::PayloadSealer::initXWing(*peer.pairwiseRootKey, m_identity.pairingToken, *peer.transcriptHash);
    // The classic sealer depends on the peer's agreement key, so a bad key on one device ends here
    // as nothing; `sendToDevice` then drops the payload for that device alone and a broadcast goes
    // on to the next.
    try {
        return link::PayloadSealer::initClassic(m_identity.agreementPrivateKey.view(), peer.agreementKey,
                                                m_identity.pairingToken);
    } catch (const Error&) {
        return std::nullopt;
    }
}

link::PayloadSealer SupervisorSealing::workerSealer(const SupervisorWorkerGrant& grant) const
{
    // The context takes in the channel as well as the relay token, which ties the sealer to this
    // one channel. Errors are left to `sealFrame`, which turns them into no frame.
    return link::PayloadSealer::initClassic(m_identity.agreementPrivateKey.view(), grant.workerAgreementKey,
                                            WorkerChannelCodec::sealingContext(m_identity.relayToken, grant.channel));
}

link::Envelope SupervisorSealing::makeEnvelope(const Payload& payload, std::optional<CryptoSuite> suite)
{
    const auto key = crypto::Ed25519PrivateKey::fromRaw(m_identity.signingPrivateKey.view());
    // Checked before the increment, which would otherwise wrap to 0 and start the numbers over.
    if (m_envelopeSequence == kLargest)
        throw exhausted(QStringLiteral("the phone link"));
    link::Envelope envelope;
    envelope.id = QUuid::createUuid();
    envelope.sequence = ++m_envelopeSequence;
    envelope.timestamp = m_clock.now();
    envelope.sender = m_identity.deviceID;
    envelope.payload = payload;
    // Classic is sent as an absent suite, the same as when the caller passes none.
    if (suite && *suite != CryptoSuite::classic)
        envelope.suite = suite;
    // Signing comes last, once every field is filled in.
    return envelope.sign(key);
}

quint64 SupervisorSealing::nextOutboundSequence(const QString& channel, SupervisorState& state)
{
    const std::optional<std::int64_t> ms = m_clock.now().unixMilliseconds();
    // A clock before 1970, or one with no millisecond value, counts as 0 and leaves the other two
    // marks to decide.
    const quint64 now = ms && *ms > 0 ? static_cast<quint64>(*ms) : 0;
    const quint64 last = m_outboundSequence.value(channel, 0);
    const auto entry = state.workers.find(channel);
    const quint64 high = entry == state.workers.end() ? 0 : entry->outboundHighWater;
    // The clock lifts the numbers, and the marks keep them rising when it stalls or steps back:
    // with the clock at 1000, the last number 1005 and a saved mark of 1002, the next is 1006. Two
    // frames within one millisecond differ for the same reason.
    const quint64 top = std::max({now, last, high});
    if (top == kLargest)
        throw exhausted(QStringLiteral("worker channel ") + channel);
    const quint64 next = top + 1;
    m_outboundSequence.insert(channel, next);
    // A channel without a worker entry gets none created; its number is then remembered only in
    // this object.
    if (entry != state.workers.end())
        entry->outboundHighWater = next;
    return next;
}

std::optional<SealedWorkerFrame> SupervisorSealing::sealFrame(const IngestServerFrame& frame, const QString& channel,
                                                              const QList<SupervisorWorkerGrant>& grants,
                                                              SupervisorState& state)
{
    const SupervisorWorkerGrant* grant = grantFor(grants, channel);
    if (!grant)
        return std::nullopt;
    try {
        const link::PayloadSealer sealer = workerSealer(*grant);
        const auto key = crypto::Ed25519PrivateKey::fromRaw(m_identity.signingPrivateKey.view());
        const quint64 sequence = nextOutboundSequence(channel, state);
        // The number is already taken here, so a failure to encode or seal leaves a gap in the
        // sequence, never a reused number.
        return WorkerChannelCodec::seal(IngestServerFrame::encode(frame), channel, WorkerChannelRole::supervisor,
                                        sequence, m_clock.now(), sealer, key);
    } catch (const Error&) {
        return std::nullopt;
    }
}

SupervisorSealing::BreakGlassFrame SupervisorSealing::sealBreakGlassFrame(const IngestServerFrame& frame,
                                                                          const QString& channel,
                                                                          const QList<SupervisorWorkerGrant>& grants,
                                                                          SupervisorState& state)
{
    const SupervisorWorkerGrant* grant = grantFor(grants, channel);
    // `unrescuable` is what makes `sendBreakGlassFrame` log that the worker cannot be reached this
    // way; an empty frame without it ends there silently.
    if (!grant || !grant->breakGlassKey)
        return {std::nullopt, true};
    // Held as optionals so that key failures, which condemn the grant, are caught apart from
    // failures of this one frame below.
    std::optional<link::PayloadSealer> sealer;
    std::optional<crypto::Ed25519PrivateKey> key;
    try {
        sealer = link::PayloadSealer::initSymmetricKey(*grant->breakGlassKey);
        key = crypto::Ed25519PrivateKey::fromRaw(m_identity.signingPrivateKey.view());
    } catch (const Error&) {
        return {std::nullopt, true};
    }
    try {
        // Encoded before numbering, unlike in `sealFrame`, so a frame that cannot be encoded uses
        // no number.
        const QByteArray bytes = IngestServerFrame::encode(frame);
        const quint64 sequence = nextOutboundSequence(channel, state);
        return {WorkerChannelCodec::seal(bytes, channel, WorkerChannelRole::supervisor, sequence, m_clock.now(), *sealer,
                                         *key),
                false};
    } catch (const Error&) {
        return {std::nullopt, false};
    }
}

std::optional<QString> SupervisorSealing::broadcastRefusal(const Payload& payload)
{
    // The payload itself decides whether it may be broadcast. `broadcast` asks this before its
    // loop over the peers, since `sendToDevice` does not check it.
    if (payload.forBroadcast())
        return std::nullopt;
    return u"refused to broadcast " + QString::fromUtf16(payload.caseName().data(), qsizetype(payload.caseName().size()))
        + u" — targeted-only (§5.1 A3); it goes to a named recipient or it does not go";
}

} // namespace quillmar::supervisor
