/*
 * Runs the machine's side of pairing. Issuing a payload records a one-time token with its expiry;
 * a hello must present that token and usable, signed keys before the device is written to the
 * trust store and an accept is returned. The suite negotiated decides between a classic accept and
 * an X-Wing one, which also derives a root key bound to a transcript of the exchange. Only the
 * X-Wing path expects a confirm afterwards, checked against the transcript hash stored with the
 * peer, so handleConfirm depends on what handleHello saved.
 */
#include "QuillmarNetworking/Pairing/PairingService.h"

#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/XWingKEM.h"
#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Messages/PairingTranscript.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

namespace quillmar::networking {

namespace {

// In base64url without padding, 32 bytes are 256 bits at 6 bits a character, so a token is 43
// characters long.
constexpr qsizetype kTokenBytes = 32;

PairingMessage reject(QStringView reason) { return PairingMessage{PairingMessage::Reject{reason.toString()}}; }

// Fills what both suites share. The suite, ciphertext and transcript hash are left for acceptXWing
// to add.
PairingMessage::Accept acceptFor(const PairingMessage::Hello& hello, const QByteArray& macSigningKey,
                                 const QByteArray& macAgreementKey, const QUuid& machineID, const QString& machineName)
{
    PairingMessage::Accept accept;
    accept.deviceID = hello.deviceID;
    accept.macSigningKey = macSigningKey;
    accept.macAgreementKey = macAgreementKey;
    accept.machineID = machineID;
    accept.machineName = machineName;
    return accept;
}

// Sets only the fields common to both suites. A classic peer is stored just like this, without the
// transcript hash that handleConfirm requires.
PairingPeer peerFor(const PairingMessage::Hello& hello, Date pairedAt)
{
    PairingPeer peer;
    peer.deviceID = hello.deviceID;
    peer.name = hello.deviceName;
    peer.signingKey = hello.signingKey;
    peer.agreementKey = hello.agreementKey;
    peer.pairedAt = pairedAt;
    return peer;
}

// A key that gives no X25519 agreement could never seal anything: exactly the points of small
// order, whose shared secret is all zeros whatever the private key. Their u-coordinates are
// 0, 1, p - 1 and the two points of order 8; an encoding may carry the top bit (ignored by
// X25519) or add p to 0 or 1. Compared here rather than found by a trial agreement, which
// would cost a scalar multiplication per hello.
bool makesAgreement(const QByteArray& agreementKey)
{
    // Built once, on the first call, and reused for later hellos.
    static const QList<QByteArray> lowOrder = [] {
        QList<QByteArray> points;
        for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                                "0100000000000000000000000000000000000000000000000000000000000000",
                                "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                                "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                                "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"})
            points.append(QByteArray::fromHex(hex));
        return points;
    }();
    QByteArray u = agreementKey;
    // Clears the ignored top bit on a copy, so both encodings of a point match one entry: 31 zero
    // bytes followed by 0x80 become the all-zero entry. Indexing byte 31 requires a key of 32
    // bytes, so the caller has to check the length first.
    u[31] = char(u[31] & 0x7f);
    return !lowOrder.contains(u);
}

} // namespace

PairingService::PairingService(PairingTrustStore& trust, QUuid machineID, QString machineName, const Clock& clock,
                               double tokenTTL)
    : m_trust(trust), m_machineID(machineID), m_machineName(std::move(machineName)), m_clock(clock),
      m_tokenTTL(tokenTTL)
{
}

PairingQRPayload PairingService::issuePairingPayload(const QString& endpointHint, const QByteArray& tlsCertificateHash)
{
    const Date now = m_clock.now();
    // Expired tokens are swept only when a new one is issued, so handleHello has to check the
    // expiry itself. Both treat the exact moment of expiry as too late: with a lifetime of 60
    // seconds, a token issued at 100 is already dead at 160.
    m_outstandingTokens.removeIf([now](const auto& entry) { return entry.value() <= now; });
    const QString token = crypto::SecureRandom::token(kTokenBytes);
    // Earlier tokens that have not expired stay valid, so several payloads can be outstanding at
    // once.
    m_outstandingTokens.insert(token, now.addingSeconds(m_tokenTTL));
    // The values follow the declaration order of PairingQRPayload's fields. The nullopt is the
    // relay key: a payload made here names no relay route.
    return PairingQRPayload{m_machineID,
                            m_machineName,
                            token,
                            endpointHint,
                            tlsCertificateHash,
                            std::nullopt,
                            crypto_suite::wireNumbers(crypto_suite::macAdvertised())};
}

bool PairingService::keysUsable(const PairingMessage::Hello& hello, const PairingMessage& message,
                                const link::Envelope& envelope)
{
    // The length check must stay first, because makesAgreement reads byte 31 without looking at
    // the size.
    if (!hello.keyLengthsValid() || !makesAgreement(hello.agreementKey))
        return false;
    // The signature covers the envelope, while the caller acts on `message`. Requiring the two to
    // be equal, and the sender to be the device named in the hello, keeps a signed envelope from
    // vouching for a different hello.
    const auto* carried = envelope.payload.as<Payload::PairingCase>();
    if (carried == nullptr || !(carried->_0 == message) || envelope.sender != hello.deviceID)
        return false;
    try {
        // The key comes from the hello itself, so this shows that the device holds the matching
        // private key, not who it is. The right to pair comes from the token. verify reports
        // failure by throwing.
        envelope.verify(hello.signingKey);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

PairingMessage PairingService::handleHello(const PairingMessage& message, const link::Envelope& envelope,
                                           const QByteArray& macSigningKey, const QByteArray& macAgreementKey)
{
    const auto* hello = std::get_if<PairingMessage::Hello>(&message.message);
    // A message of another kind is turned away before the tokens are touched, so it spends none.
    if (hello == nullptr)
        return reject(kUnexpectedMessage);

    // Every outstanding token is compared in full and in constant time, so how long the
    // answer takes tells nothing of them. Spent first, so a token passes at most once
    // whatever happens next.
    const crypto::SecureBytes presented(hello->token.toUtf8());
    // Holds a copy of the matching key, so the entry can be removed after the loop without
    // disturbing the iteration.
    std::optional<QString> matched;
    for (auto it = m_outstandingTokens.cbegin(); it != m_outstandingTokens.cend(); ++it) {
        if (crypto::SecureBytes(it.key().toUtf8()) == presented)
            matched = it.key();
    }
    if (!matched)
        return reject(kInvalidToken);
    // take removes the entry even when it turns out to have expired. An expired token and an
    // unknown one get the same answer.
    const Date expiry = m_outstandingTokens.take(*matched);
    if (!(m_clock.now() < expiry))
        return reject(kInvalidToken);

    // The token is already spent here, so a device refused for its keys needs a newly issued
    // payload to try again.
    if (!keysUsable(*hello, message, envelope))
        return reject(kInvalidKeys);

    // X-Wing needs both a KEM key in the hello and a negotiated suite other than classic. A hello
    // that lists X-Wing but carries no KEM key is paired as classic.
    const bool xwing = hello->kemPublicKey
        && crypto_suite::negotiate(hello->supportedSuites, crypto_suite::macAdvertised()) != CryptoSuite::classic;
    if (!xwing)
        return acceptClassic(*hello, macSigningKey, macAgreementKey);
    // A failure on this path is answered with a reject, not with a quiet fall back to classic.
    // Encapsulation and key derivation come before the trust store is written, so when either
    // throws, no peer has been stored.
    try {
        return acceptXWing(*hello, macSigningKey, macAgreementKey);
    } catch (const std::exception&) {
        return reject(kEncapsulationFailed);
    }
}

PairingMessage PairingService::acceptClassic(const PairingMessage::Hello& hello, const QByteArray& macSigningKey,
                                             const QByteArray& macAgreementKey)
{
    // A device's X-Wing and ML-DSA keys are not kept when the pairing falls back to classic.
    m_trust.upsert(peerFor(hello, m_clock.now()));
    return PairingMessage{acceptFor(hello, macSigningKey, macAgreementKey, m_machineID, m_machineName)};
}

// The order matters: the ciphertext goes into the transcript, the transcript's hash into the root
// key, and both hash and key into the stored peer. The KEM key is dereferenced unchecked, so
// callers must have established that it is present.
PairingMessage PairingService::acceptXWing(const PairingMessage::Hello& hello, const QByteArray& macSigningKey,
                                           const QByteArray& macAgreementKey)
{
    const quint16 suite = crypto_suite::wireNumber(CryptoSuite::xwing);
    const link::XWingKEM::Encapsulation encapsulation = link::XWingKEM::encapsulate(*hello.kemPublicKey);

    PairingTranscript transcript;
    transcript.version = 1;
    transcript.machineID = m_machineID;
    transcript.deviceID = hello.deviceID;
    transcript.token = hello.token;
    transcript.macAdvertisedSuites = crypto_suite::wireNumbers(crypto_suite::macAdvertised());
    // A hello without a suite list is recorded as the list {1}. The device has to put the same
    // values in its own transcript, or its confirm will not match.
    transcript.deviceSupportedSuites = hello.supportedSuites.value_or(QList<quint16>{1});
    transcript.negotiatedSuite = suite;
    transcript.deviceSigningKey = hello.signingKey;
    transcript.deviceAgreementKey = hello.agreementKey;
    transcript.deviceKemPublicKey = hello.kemPublicKey;
    transcript.deviceMLDSAPublicKey = hello.mlDSAPublicKey;
    transcript.macSigningKey = macSigningKey;
    transcript.macAgreementKey = macAgreementKey;
    transcript.kemCiphertext = encapsulation.ciphertext;
    // Taken only once the fields are all set; a value assigned after this line would not be
    // covered by the hash.
    const QByteArray transcriptHash = transcript.transcriptHash();

    // Mixes the transcript hash into the key, so two sides that saw different keys, suites or
    // tokens do not arrive at the same root key.
    const crypto::SecureBytes rootKey =
        link::XWingKEM::derivePairwiseRootKey(encapsulation.sharedSecret.view(), transcriptHash);

    PairingPeer peer = peerFor(hello, m_clock.now());
    peer.negotiatedSuite = suite;
    peer.kemPublicKey = hello.kemPublicKey;
    peer.mlDSAPublicKey = hello.mlDSAPublicKey;
    // The trust store keeps plain bytes; this copy is the only one outside the secure buffer.
    peer.pairwiseRootKey = rootKey.toByteArray();
    peer.transcriptHash = transcriptHash;
    // Stored before the accept is returned, so a confirm that follows finds the peer and its hash.
    // `peer` is moved from and must not be used below.
    m_trust.upsert(std::move(peer));

    PairingMessage::Accept accept = acceptFor(hello, macSigningKey, macAgreementKey, m_machineID, m_machineName);
    accept.suite = suite;
    accept.kemCiphertext = encapsulation.ciphertext;
    // Sends the hash just stored, the same value handleConfirm later compares with the device's.
    accept.transcriptHash = transcriptHash;
    return PairingMessage{std::move(accept)};
}

// Answers ignored for a confirm that does not apply or cannot be verified, and mismatch only for
// one properly signed by the paired device but carrying another transcript hash.
PairingService::ConfirmOutcome PairingService::handleConfirm(const PairingMessage& message,
                                                              const link::Envelope& envelope)
{
    const auto* confirm = std::get_if<PairingMessage::Confirm>(&message.message);
    if (confirm == nullptr || envelope.sender != confirm->deviceID)
        return ConfirmOutcome::ignored;
    const std::optional<PairingPeer> peer = m_trust.peer(confirm->deviceID);
    // A peer already confirmed is left alone, so a repeated confirm changes nothing.
    if (!peer || peer->confirmedAt)
        return ConfirmOutcome::ignored;
    // Only an X-Wing pairing has a transcript to confirm.
    if (peer->suite() == CryptoSuite::classic || !peer->transcriptHash)
        return ConfirmOutcome::ignored;
    // As in keysUsable, the message acted on must be the one inside the signed envelope.
    const auto* carried = envelope.payload.as<Payload::PairingCase>();
    if (carried == nullptr || !(carried->_0 == message))
        return ConfirmOutcome::ignored;
    try {
        // Checked with the signing key stored at pairing, not with one supplied by the message, so
        // only the holder of that key can get past this point.
        envelope.verify(peer->signingKey);
    } catch (const std::exception&) {
        return ConfirmOutcome::ignored;
    }
    // Compared after the signature, so an unsigned or forged confirm cannot produce a mismatch.
    // The stored peer is not changed here.
    if (*peer->transcriptHash != confirm->transcriptHash)
        return ConfirmOutcome::mismatch;
    // The store is given the hash as well and has the last word: when it declines, the outcome is
    // ignored.
    return m_trust.confirm(confirm->deviceID, confirm->transcriptHash, m_clock.now()) ? ConfirmOutcome::confirmed
                                                                                       : ConfirmOutcome::ignored;
}

} // namespace quillmar::networking
