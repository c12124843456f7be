/*
 * Writes, reads, signs and checks an envelope, with encodeView as the single list of signed
 * members. encode adds the signature to that list, while signingBytes renders it alone for both
 * sign and verify, so a member added there is sent and signed together. Reading goes in two steps,
 * first the header fields and then the payload.
 */
#include "protocol/Link/Envelope.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Messages/LenientPayload.h"

namespace quillmar::link {

void Envelope::encodeView(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"payload", payload);
    out.write(u"sender", sender);
    out.write(u"sequence", ExactUInt64{sequence});
    out.write(u"suite", suite);
    out.write(u"timestamp", timestamp);
}

void Envelope::encode(JsonObjectWriter& out) const
{
    encodeView(out);
    out.write(u"signature", signature);
}

Envelope Envelope::decodeHeader(const JsonObjectReader& in)
{
    // The payload keeps its default value here; the caller has to fill it in before using the
    // envelope as a whole message.
    Envelope envelope;
    envelope.id = in.required<QUuid>(u"id");
    envelope.sequence = in.required<ExactUInt64>(u"sequence").number;
    envelope.timestamp = in.required<Date>(u"timestamp");
    envelope.sender = in.required<DeviceID>(u"sender");
    (void)in.required<QJsonObject>(u"payload");
    envelope.suite = in.optional<CryptoSuite>(u"suite");
    envelope.signature = in.required<QByteArray>(u"signature");
    return envelope;
}

Envelope Envelope::decode(const JsonObjectReader& in)
{
    Envelope envelope = decodeHeader(in);
    envelope.payload = in.required<LenientPayload>(u"payload").payload;
    return envelope;
}

QByteArray Envelope::signingBytes() const
{
    // Written as text, the bytes `canonicalJson` gives, so that a sequence above the signed
    // 64-bit range (which no QJsonValue holds) is signed as its own digits.
    const CodingContext context{DateForm::wire};
    QByteArray out;
    coding_detail::ObjectText text(out);
    JsonObjectWriter view(context, nullptr, text);
    encodeView(view);
    text.finish();
    return out;
}

Envelope Envelope::sign(const crypto::Ed25519PrivateKey& key) const
{
    Envelope signedCopy = *this;
    // The copy still holds any earlier signature at this point, which does no harm because
    // signingBytes leaves that field out.
    signedCopy.signature = key.sign(signingBytes());
    return signedCopy;
}

void Envelope::verify(QByteArrayView publicKey) const
{
    if (!crypto::verifyEd25519(publicKey, signingBytes(), signature))
        throw ProtocolError::badSignature();
}

} // namespace quillmar::link
