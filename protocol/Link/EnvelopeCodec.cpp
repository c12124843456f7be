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

// A QJsonValue holds integers only up to 2^63-1; a sequence above that is read from the text.
bool sequenceNeedsText(const QJsonObject& tree)
{
    const QJsonValue sequence = tree.value(u"sequence");
    return sequence.isDouble() && sequence.toDouble() >= 9223372036854775808.0;
}

// The canonical text of `object`, with `sequence` written as its own digits.
QByteArray canonicalWithSequence(const QJsonObject& object, quint64 sequence)
{
    QByteArray out;
    coding_detail::ObjectText text(out);
    JsonObjectWriter writer(wireContext(), nullptr, text);
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (member.key() != QLatin1StringView("sequence"))
            writer.writeJson(member.key(), member.value());
    }
    writer.write(u"sequence", ExactUInt64{sequence});
    text.finish();
    return out;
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
    // exactly these bytes, and nothing this build cannot represent is lost on the way. A
    // sequence past 2^63-1, which the tree holds only as a rounded double, is written as the
    // header read it from the text.
    QJsonObject view = m_tree;
    view.remove(u"signature");
    const QByteArray signedText = sequenceNeedsText(view) ? canonicalWithSequence(view, m_header.sequence) : canonicalJson(view);
    if (!crypto::verifyEd25519(publicKey, signedText, m_header.signature))
        throw ProtocolError::badSignature();
    return unverified();
}

QByteArray EnvelopeCodec::encodeFrame(const Envelope& envelope)
{
    return frameBody(encodeJson(envelope));
}

EncodedEnvelope EnvelopeCodec::signEncoded(const Envelope& envelope, const crypto::Ed25519PrivateKey& key)
{
    // The signed text is written after the lead room, then signed where it lies.
    QByteArray text(kLeadRoom, '\0');
    {
        coding_detail::ObjectText members(text);
        JsonObjectWriter view(wireContext(), nullptr, members);
        envelope.encodeView(view);
        members.finish();
    }
    const QByteArrayView signedText = QByteArrayView(text).sliced(kLeadRoom);
    EncodedEnvelope encoded{envelope, {}};
    encoded.envelope.signature = key.sign(signedText);

    // Keys are written in order, so "signature" goes just before the members that sort after
    // it ("suite", "timestamp"): the signed text's tail from there is theirs alone. Should
    // another member ever sort there, the tail no longer ends the text and the body is
    // rendered whole below.
    JsonObjectWriter afterWriter(wireContext());
    afterWriter.write(u"suite", envelope.suite);
    afterWriter.write(u"timestamp", envelope.timestamp);
    const QJsonObject after = afterWriter.take();
    const QByteArray afterText = canonicalJson(after);
    const QByteArray tail = after.isEmpty() ? QByteArray("}") : QByteArray(",") + afterText.sliced(1);
    JsonObjectWriter signatureWriter(wireContext());
    signatureWriter.write(u"signature", encoded.envelope.signature);
    const QByteArray signatureText = canonicalJson(signatureWriter.take());
    if (signedText.size() < 2 || !signedText.endsWith(tail)) {
        encoded.body = encodeJson(encoded.envelope);
        return encoded;
    }
    // The member goes in where the tail starts, moving only the tail; the lead room is then
    // let go in front, where the frame's headers will be put.
    const QByteArrayView member = QByteArrayView(signatureText).sliced(1, signatureText.size() - 2);
    const qsizetype at = text.size() - tail.size();
    text.insert(at, member);
    text.insert(at, ',');
    text.remove(0, kLeadRoom);
    encoded.body = std::move(text);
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

QByteArray EnvelopeCodec::frameBodyInPlace(QByteArray body)
{
    if (body.size() > maxFrameBytes)
        throw ProtocolError::frameTooLarge();
    char prefix[kPrefixSize];
    qToBigEndian(static_cast<quint32>(body.size()), prefix);
    body.prepend(prefix, kPrefixSize);
    return body;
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
    if (sequenceNeedsText(tree.json())) {
        const coding_detail::IndexedText indexed(body);
        Envelope header = Envelope::decodeHeader(JsonReader(indexed, 0, wireContext()).object());
        return {std::move(header), tree.json()};
    }
    Envelope header = Envelope::decodeHeader(tree);
    return {std::move(header), tree.json()};
}

Envelope EnvelopeCodec::decodeFrame(QByteArrayView frame)
{
    return decodeHeader(frame).unverified();
}

} // namespace quillmar::link
