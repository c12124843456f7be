#pragma once
// One signed message of the phone link: who sent it, its place in the sender's numbering,
// when it was made, the message itself (in the clear or sealed for one peer), the suite of
// the sealer and the Ed25519 signature over everything else.
//
// JSON: {"id","payload","sender","sequence","signature","suite","timestamp"}, keys sorted,
// "suite" left out when absent, "signature" base64 (the empty string before signing). Reading
// takes the payload leniently: a message case this build lacks becomes `unsupported`.
//
// A received envelope is believed only through EnvelopeCodec::decodeHeader and
// ReceivedEnvelope::verify, which check the signature over the bytes as received, before
// the payload is read; `verify` here re-renders the decoded values and suits envelopes this
// side made.

#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/Payload.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <optional>

namespace quillmar::crypto {
class Ed25519PrivateKey;
}

namespace quillmar::link {

struct Envelope {
    QUuid id;
    quint64 sequence = 0;
    Date timestamp;
    DeviceID sender;
    Payload payload;
    // Absent stands for classic.
    std::optional<CryptoSuite> suite;
    QByteArray signature;

    // The suite, or classic when there is none.
    [[nodiscard]] CryptoSuite effectiveSuite() const { return suite.value_or(CryptoSuite::classic); }

    // The canonical JSON of every field but the signature: the bytes that are signed. Throws
    // EncodingError for a value with no wire form (an `unsupported` payload, a date out of
    // range). Every sequence has one: the whole unsigned 64-bit range, as digits.
    [[nodiscard]] QByteArray signingBytes() const;
    // A copy signed with `key` (any earlier signature replaced). Throws EncodingError or
    // crypto::CryptoError; nothing is returned then.
    [[nodiscard]] Envelope sign(const crypto::Ed25519PrivateKey& key) const;
    // Throws ProtocolError(badSignature) unless the signature verifies under the 32-byte
    // public key; a key or signature of another length simply does not verify.
    void verify(QByteArrayView publicKey) const;

    void encode(JsonObjectWriter& out) const;
    static Envelope decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Envelope, id, sequence, timestamp, sender, payload, suite, signature)

private:
    friend class EnvelopeCodec;
    friend class ReceivedEnvelope;
    // Every field but the payload, read strictly; "payload" must be an object.
    static Envelope decodeHeader(const JsonObjectReader& in);
    // The members of the signed view (all but "signature").
    void encodeView(JsonObjectWriter& out) const;
};

} // namespace quillmar::link
