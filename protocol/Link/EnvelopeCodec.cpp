#include "protocol/Link/EnvelopeCodec.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Messages/LenientPayload.h"

#include <QtEndian>

#include <cstring>

namespace quillmar::link {

namespace {

const CodingContext& wireContext()
{
    static const CodingContext context{DateForm::wire};
    return context;
}

} // namespace

bool ReceivedEnvelope::carriesPairing() const
{
    const QJsonObject payload = m_tree.value(u"payload").toObject();
    return payload.size() == 1 && payload.contains(u"pairing");
}

Envelope ReceivedEnvelope::unverified() const
{
    Envelope envelope = m_header;
    const JsonObjectReader in(m_tree, wireContext());
    envelope.payload = in.required<LenientPayload>(u"payload").payload;
    return envelope;
}

Envelope ReceivedEnvelope::verify(QByteArrayView publicKey) const
{
    // The signed view is the tree as received, less its signature: canonical senders render
    // exactly these bytes, and nothing this build cannot represent is lost on the way.
    QJsonObject view = m_tree;
    view.remove(u"signature");
    if (!crypto::verifyEd25519(publicKey, canonicalJson(view), m_header.signature))
        throw ProtocolError::badSignature();
    return unverified();
}

QByteArray EnvelopeCodec::encodeFrame(const Envelope& envelope)
{
    const QByteArray body = encodeJson(envelope);
    if (body.size() > maxFrameBytes)
        throw ProtocolError::frameTooLarge();
    QByteArray frame(kPrefixSize + body.size(), Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    std::memcpy(frame.data() + kPrefixSize, body.constData(), static_cast<size_t>(body.size()));
    return frame;
}

ReceivedEnvelope EnvelopeCodec::decodeHeader(QByteArrayView frame)
{
    if (frame.size() < kPrefixSize)
        throw DecodingError(DecodingErrorKind::dataCorrupted, QString(),
                            QStringLiteral("A frame needs its four-byte length prefix."));
    const quint32 declared = qFromBigEndian<quint32>(frame.data());
    const QByteArrayView body = frame.sliced(kPrefixSize);
    if (declared > static_cast<quint32>(maxFrameBytes) || body.size() > maxFrameBytes)
        throw ProtocolError::frameTooLarge();
    const JsonReader reader(parseJson(body), wireContext());
    JsonObjectReader tree = reader.object();
    Envelope header = Envelope::decodeHeader(tree);
    return {std::move(header), tree.json()};
}

Envelope EnvelopeCodec::decodeFrame(QByteArrayView frame)
{
    return decodeHeader(frame).unverified();
}

} // namespace quillmar::link
