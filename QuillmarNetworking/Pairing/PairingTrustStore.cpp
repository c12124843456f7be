/*
 * Keeps the paired peers in one hash keyed by device id and turns each to and from JSON. Whether a
 * peer may be trusted is worked out from its own record on each question, through the agreed suite
 * and the confirmation time, so there is no separate flag to keep in step. An X-Wing peer is
 * stored first by `upsert` and becomes trusted only when a later `confirm` brings the matching
 * hash. The lookups return copies, so changing a result does not change the store.
 */
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

namespace quillmar::networking {

namespace {

constexpr qsizetype kSigningKeySize = 32;

bool isXWing(const std::optional<quint16>& suite)
{
    return suite && (*suite == crypto_suite::wireNumber(CryptoSuite::xwing) ||
                     *suite == crypto_suite::wireNumber(CryptoSuite::xwingMLDSA));
}

} // namespace

CryptoSuite PairingPeer::suite() const
{
    // The cast relies on the enumerators having their wire numbers as values. It is reached only
    // for the two X-Wing numbers, so an unknown number from a saved record, say 9, never becomes
    // an enumerator.
    if (isXWing(negotiatedSuite))
        return static_cast<CryptoSuite>(*negotiatedSuite);
    return CryptoSuite::classic;
}

bool PairingPeer::isTrusted() const { return !isXWing(negotiatedSuite) || confirmedAt.has_value(); }

// The output includes the pairwise root key, so whoever saves it is storing a secret.
void PairingPeer::encode(JsonObjectWriter& out) const
{
    out.write(u"deviceID", deviceID);
    out.write(u"name", name);
    out.write(u"signingKey", signingKey);
    out.write(u"agreementKey", agreementKey);
    out.write(u"pairedAt", pairedAt);
    out.write(u"negotiatedSuite", negotiatedSuite);
    out.write(u"kemPublicKey", kemPublicKey);
    out.write(u"mlDSAPublicKey", mlDSAPublicKey);
    out.write(u"pairwiseRootKey", pairwiseRootKey);
    out.write(u"transcriptHash", transcriptHash);
    out.write(u"confirmedAt", confirmedAt);
}

PairingPeer PairingPeer::decode(const JsonObjectReader& in)
{
    PairingPeer peer;
    // The first five fields are required and the other six optional, so the record of a classic
    // peer reads without any handshake data. Key lengths are not checked here; `signingKey` does
    // that on lookup.
    peer.deviceID = in.required<DeviceID>(u"deviceID");
    peer.name = in.required<QString>(u"name");
    peer.signingKey = in.required<QByteArray>(u"signingKey");
    peer.agreementKey = in.required<QByteArray>(u"agreementKey");
    peer.pairedAt = in.required<Date>(u"pairedAt");
    peer.negotiatedSuite = in.optional<quint16>(u"negotiatedSuite");
    peer.kemPublicKey = in.optional<QByteArray>(u"kemPublicKey");
    peer.mlDSAPublicKey = in.optional<QByteArray>(u"mlDSAPublicKey");
    peer.pairwiseRootKey = in.optional<QByteArray>(u"pairwiseRootKey");
    peer.transcriptHash = in.optional<QByteArray>(u"transcriptHash");
    peer.confirmedAt = in.optional<Date>(u"confirmedAt");
    return peer;
}

std::optional<QByteArray> PairingTrustStore::signingKey(const DeviceID& device) const
{
    const auto found = m_peers.constFind(device);
    if (found == m_peers.constEnd() || found->signingKey.size() != kSigningKeySize)
        return std::nullopt;
    return found->signingKey;
}

std::optional<QByteArray> PairingTrustStore::trustedSigningKey(const DeviceID& device) const
{
    const auto found = m_peers.constFind(device);
    if (found == m_peers.constEnd() || !found->isTrusted())
        return std::nullopt;
    // Goes through `signingKey` so that a trusted peer with a key of the wrong length still yields
    // nothing.
    return signingKey(device);
}

void PairingTrustStore::upsert(Peer peer)
{
    // The id is copied out before the peer is moved from. Storing an X-Wing peer without a
    // confirmation time also ends the trust an earlier record had.
    const DeviceID id = peer.deviceID;
    m_peers.insert(id, std::move(peer));
}

QList<PairingTrustStore::Peer> PairingTrustStore::allPeers() const { return m_peers.values(); }

std::optional<PairingTrustStore::Peer> PairingTrustStore::peer(const DeviceID& device) const
{
    const auto found = m_peers.constFind(device);
    if (found == m_peers.constEnd())
        return std::nullopt;
    return *found;
}

void PairingTrustStore::remove(const DeviceID& device) { m_peers.remove(device); }

bool PairingTrustStore::confirm(const DeviceID& device, const std::optional<QByteArray>& transcriptHash, Date at)
{
    const auto found = m_peers.find(device);
    if (found == m_peers.end() || found->transcriptHash != transcriptHash)
        return false;
    found->confirmedAt = at;
    return true;
}

} // namespace quillmar::networking
