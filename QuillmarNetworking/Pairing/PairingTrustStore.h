#pragma once
// The register of paired peers: each device's public keys, the suite agreed at pairing, the
// secrets and hashes of its handshake and whether it confirmed the handshake. It keeps
// nothing on disk; its owner saves and reloads the peers. Main thread only.
//
// Admission of a device's envelopes asks `trustedSigningKey`, never `signingKey`: an X-Wing
// peer that has not confirmed its transcript must not get anything but pairing frames in.

#include "protocol/Messages/CryptoSuite.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::networking {

struct PairingPeer {
    DeviceID deviceID;
    QString name;
    // Raw 32-byte Ed25519 public key.
    QByteArray signingKey;
    // Raw 32-byte X25519 public key.
    QByteArray agreementKey;
    Date pairedAt;
    // The agreed suite's wire number; absent for a classic pairing.
    std::optional<quint16> negotiatedSuite;
    std::optional<QByteArray> kemPublicKey;
    std::optional<QByteArray> mlDSAPublicKey;
    std::optional<QByteArray> pairwiseRootKey;
    std::optional<QByteArray> transcriptHash;
    std::optional<Date> confirmedAt;

    // 2 is xwing, 3 xwingMLDSA; anything else (absent, 1, unknown) is classic.
    [[nodiscard]] CryptoSuite suite() const;
    // A classic peer is trusted once stored; an X-Wing peer once it confirmed its transcript.
    [[nodiscard]] bool isTrusted() const;

    void encode(JsonObjectWriter& out) const;
    static PairingPeer decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PairingPeer, deviceID, name, signingKey, agreementKey, pairedAt, negotiatedSuite, kemPublicKey,
                           mlDSAPublicKey, pairwiseRootKey, transcriptHash, confirmedAt)
};

class PairingTrustStore {
public:
    using Peer = PairingPeer;

    // The device's signing key when it is known and the stored key has 32 bytes.
    [[nodiscard]] std::optional<QByteArray> signingKey(const DeviceID& device) const;
    // The same, only for a peer that `isTrusted`: what admission of signed envelopes asks.
    [[nodiscard]] std::optional<QByteArray> trustedSigningKey(const DeviceID& device) const;
    // Replaces any earlier record of the device whole.
    void upsert(Peer peer);
    [[nodiscard]] QList<Peer> allPeers() const;
    [[nodiscard]] std::optional<Peer> peer(const DeviceID& device) const;
    void remove(const DeviceID& device);
    // Records the confirmation when the given hash matches the stored one (both absent
    // match); false, and nothing changed, for an unknown device or a mismatch.
    bool confirm(const DeviceID& device, const std::optional<QByteArray>& transcriptHash, Date at);

private:
    QHash<DeviceID, Peer> m_peers;
};

} // namespace quillmar::networking
