#pragma once
// The phone's side of the pairing handshake, written from the device's view: it builds its
// hello and signs the envelope with its own key, checks an accept against a transcript it
// builds itself, decapsulates the root key and signs its confirm. Tests only.

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/XWingKEM.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Messages/PairingTranscript.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <optional>

namespace quillmar::testing {

class PairingPhone {
public:
    DeviceID id = DeviceID::random();
    crypto::Ed25519PrivateKey signing = crypto::Ed25519PrivateKey::generate();
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    std::optional<link::XWingKEM::EphemeralKeyPair> kem;

    // An X-Wing hello lists [1, 2] and carries a fresh ephemeral key.
    [[nodiscard]] PairingMessage hello(const QString& token, bool xwing = true)
    {
        PairingMessage::Hello h;
        h.deviceID = id;
        h.deviceName = QStringLiteral("Phone");
        h.token = token;
        h.signingKey = signing.publicKey();
        h.agreementKey = agreement.publicKey().rawRepresentation();
        if (xwing) {
            kem = link::XWingKEM::EphemeralKeyPair::generate();
            h.supportedSuites = QList<quint16>{1, 2};
            h.kemPublicKey = kem->publicKeyData();
        }
        return PairingMessage{h};
    }

    // The message in an envelope from `sender` (this phone by default) signed with `key`
    // (this phone's by default).
    [[nodiscard]] link::Envelope envelope(const PairingMessage& message,
                                          const crypto::Ed25519PrivateKey* key = nullptr,
                                          std::optional<DeviceID> sender = std::nullopt) const
    {
        link::Envelope e;
        e.id = QUuid::createUuid();
        e.sequence = 1;
        e.timestamp = Date::fromUnixSeconds(1'700'000'000.0);
        e.sender = sender.value_or(id);
        e.payload = Payload::PairingCase{message};
        return e.sign(key != nullptr ? *key : signing);
    }

    // The transcript this phone expects for an accept of its hello.
    [[nodiscard]] static PairingTranscript transcriptFor(const PairingMessage::Hello& hello,
                                                         const PairingMessage::Accept& accept)
    {
        PairingTranscript t;
        t.machineID = accept.machineID;
        t.deviceID = hello.deviceID;
        t.token = hello.token;
        t.macAdvertisedSuites = {1, 2};
        t.deviceSupportedSuites = hello.supportedSuites.value_or(QList<quint16>{1});
        t.negotiatedSuite = accept.suite.value_or(1);
        t.deviceSigningKey = hello.signingKey;
        t.deviceAgreementKey = hello.agreementKey;
        t.deviceKemPublicKey = hello.kemPublicKey;
        t.deviceMLDSAPublicKey = hello.mlDSAPublicKey;
        t.macSigningKey = accept.macSigningKey;
        t.macAgreementKey = accept.macAgreementKey;
        t.kemCiphertext = accept.kemCiphertext;
        return t;
    }

    // The root key of an X-Wing accept, after checking its hash against this phone's own
    // transcript; nothing when the hash differs.
    [[nodiscard]] std::optional<crypto::SecureBytes> rootKey(const PairingMessage::Hello& hello,
                                                             const PairingMessage::Accept& accept) const
    {
        const QByteArray hash = transcriptFor(hello, accept).transcriptHash();
        if (!accept.transcriptHash || *accept.transcriptHash != hash || !accept.kemCiphertext)
            return std::nullopt;
        const crypto::SecureBytes secret = kem->decapsulate(*accept.kemCiphertext);
        return link::XWingKEM::derivePairwiseRootKey(secret.view(), hash);
    }

    [[nodiscard]] PairingMessage confirm(const QByteArray& transcriptHash) const
    {
        return PairingMessage{PairingMessage::Confirm{id, transcriptHash}};
    }
};

} // namespace quillmar::testing
