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
    return frameBody(encodeJson(envelope));
}

EncodedEnvelope EnvelopeCodec::signEncoded(const Envelope& envelope, const crypto::Ed25519PrivateKey& key)
{
    JsonObjectWriter viewWriter(wireContext());
    envelope.encodeView(viewWriter);
    const QJsonObject view = viewWriter.take();
    const QByteArray signedText = canonicalJson(view);
    EncodedEnvelope encoded{envelope, {}};
    encoded.envelope.signature = key.sign(signedText);

    // Keys are written in order, so "signature" goes just before the members that sort after
    // it ("suite", "timestamp"): the signed text's tail from there is theirs alone.
    QJsonObject after;
    for (auto member = view.constBegin(); member != view.constEnd(); ++member) {
        if (member.key() > QLatin1StringView("signature"))
            after.insert(member.key(), member.value());
    }
    const QByteArray afterText = canonicalJson(after);
    const QByteArray tail = after.isEmpty() ? QByteArray("}") : QByteArray(",") + afterText.sliced(1);
    JsonObjectWriter signatureWriter(wireContext());
    signatureWriter.write(u"signature", encoded.envelope.signature);
    const QByteArray signatureText = canonicalJson(signatureWriter.take());
    if (signedText.size() < 2 || !signedText.endsWith(tail)) {
        encoded.body = encodeJson(encoded.envelope);
        return encoded;
    }
    const QByteArrayView head = QByteArrayView(signedText).first(signedText.size() - tail.size());
    const QByteArrayView member = QByteArrayView(signatureText).sliced(1, signatureText.size() - 2);
    encoded.body.reserve(head.size() + 1 + member.size() + tail.size());
    encoded.body.append(head);
    encoded.body.append(',');
    encoded.body.append(member);
    encoded.body.append(tail);
    return encoded;
}

QByteArray EnvelopeCodec::frameBody(QByteArrayView body)
{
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
