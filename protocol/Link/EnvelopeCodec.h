#pragma once
// The phone link's frame: a 4-byte big-endian body length, then the envelope's canonical
// JSON, at most 4 MiB of it. The codec keeps no state; every call may run on any thread.
//
// Receiving is two steps: `decodeHeader` checks the size, parses the JSON and reads the
// header fields strictly; `ReceivedEnvelope::verify` checks the signature over the canonical
// text of that same tree without "signature", and only then reads the payload. A payload
// holding a message case (or a member) newer than this build therefore still verifies, since
// nothing is re-rendered from decoded values.

#include "protocol/Link/Envelope.h"

#include <QJsonObject>

namespace quillmar::crypto {
class Ed25519PrivateKey;
}

namespace quillmar::link {

// A signed envelope with the JSON its frame carries, rendered once for the signature and the
// frame alike.
struct EncodedEnvelope {
    Envelope envelope;
    QByteArray body;
};

// A frame whose header has been read and whose signature and payload have not.
class ReceivedEnvelope {
public:
    [[nodiscard]] const QUuid& id() const noexcept { return m_header.id; }
    [[nodiscard]] quint64 sequence() const noexcept { return m_header.sequence; }
    [[nodiscard]] Date timestamp() const noexcept { return m_header.timestamp; }
    [[nodiscard]] const DeviceID& sender() const noexcept { return m_header.sender; }
    [[nodiscard]] const std::optional<CryptoSuite>& suite() const noexcept { return m_header.suite; }
    [[nodiscard]] const QByteArray& signature() const noexcept { return m_header.signature; }

    // Checks the signature with the sender's 32-byte public key (throws
    // ProtocolError(badSignature)), then reads the payload leniently (throws DecodingError
    // for a fault inside a known message).
    [[nodiscard]] Envelope verify(QByteArrayView publicKey) const;
    // Whether the payload is the pairing message, read from its one member's name alone.
    [[nodiscard]] bool carriesPairing() const;
    // The envelope without any signature check: for admitting a pairing attempt only.
    [[nodiscard]] Envelope unverified() const;

private:
    friend class EnvelopeCodec;
    ReceivedEnvelope(Envelope header, QJsonObject tree) : m_header(std::move(header)), m_tree(std::move(tree)) {}

    Envelope m_header;
    QJsonObject m_tree;
};

class EnvelopeCodec {
public:
    // The largest body, on encoding and decoding alike.
    static constexpr qsizetype maxFrameBytes = 0x400000;
    static constexpr qsizetype kPrefixSize = 4;
    // The free room `signEncoded` leaves before a body: the frame's prefix and a transport's
    // own header (a WebSocket frame's is at most 10 bytes) are put in front of it there
    // rather than in a copy.
    static constexpr qsizetype kLeadRoom = kPrefixSize + 10;

    // The frame of `envelope`. Throws EncodingError, or ProtocolError(frameTooLarge) for a
    // body above the limit.
    [[nodiscard]] static QByteArray encodeFrame(const Envelope& envelope);
    // `envelope` signed with `key` (as Envelope::sign) with its body, the bytes encodeFrame
    // frames: the signed text with the signature set in its place, in the signed text's own
    // buffer and with `kLeadRoom` free in front of it. Throws EncodingError or
    // crypto::CryptoError.
    [[nodiscard]] static EncodedEnvelope signEncoded(const Envelope& envelope, const crypto::Ed25519PrivateKey& key);
    // The frame of an encoded envelope's body; throws ProtocolError(frameTooLarge) as
    // encodeFrame does.
    [[nodiscard]] static QByteArray frameBody(QByteArrayView body);
    // The same made of the body itself: the prefix goes into its free room in front when it
    // has some (as `signEncoded` leaves it) and the body is not shared, else into a copy.
    [[nodiscard]] static QByteArray frameBodyInPlace(QByteArray body);
    // One complete frame to an envelope, unverified: decodeHeader, then the payload.
    [[nodiscard]] static Envelope decodeFrame(QByteArrayView frame);
    // Throws DecodingError for fewer than 4 bytes, a body that is not an envelope's JSON or a
    // bad header field; ProtocolError(frameTooLarge) for a declared or actual body above the
    // limit, before anything is parsed. A prefix that disagrees with the body's length is
    // otherwise ignored: the bytes after it are read as they are.
    [[nodiscard]] static ReceivedEnvelope decodeHeader(QByteArrayView frame);
};

} // namespace quillmar::link
