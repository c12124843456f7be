/*
 * Reads and writes the messages exchanged at pairing. On reading, the outer object must have
 * exactly one member that names a case; oneCase finds it, and readCase hands the object below it,
 * with its names normalised, to that case's own decode. Writing passes the held value to the codec
 * of Value. The decoders check presence and type only: key lengths are tested by
 * Hello::keyLengthsValid, which decode does not call, so the receiver has to.
 */
#include "protocol/Messages/PairingMessage.h"

#include "protocol/Messages/MessageKeys.h"

#include <utility>

namespace quillmar {

bool PairingMessage::Hello::keyLengthsValid() const
{
    // The KEM key may be absent, but if present it must have the exact length; testing for absence
    // first also guards the dereference. The suite list and the ML-DSA key play no part in the
    // result.
    return signingKey.size() == kSigningKeyLength && agreementKey.size() == kAgreementKeyLength
        && (!kemPublicKey || kemPublicKey->size() == kKemPublicKeyLength);
}

void PairingMessage::Hello::encode(JsonObjectWriter& out) const
{
    out.write(u"deviceID", deviceID);
    out.write(u"deviceName", deviceName);
    out.write(u"token", token);
    out.write(u"signingKey", signingKey);
    out.write(u"agreementKey", agreementKey);
    out.write(u"supportedSuites", supportedSuites);
    out.write(u"kemPublicKey", kemPublicKey);
    out.write(u"mlDSAPublicKey", mlDSAPublicKey);
}

PairingMessage::Hello PairingMessage::Hello::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    Hello h;
    h.deviceID = in.required<DeviceID>(u"deviceID");
    h.deviceName = in.required<QString>(u"deviceName");
    h.token = in.required<QString>(u"token");
    h.signingKey = in.required<QByteArray>(u"signingKey");
    h.agreementKey = in.required<QByteArray>(u"agreementKey");
    // Read as plain numbers, not as CryptoSuite, whose codec fails on an unknown number. A Hello
    // that lists 1, 2 and 4 therefore still decodes, and negotiate can drop the 4. An absent list
    // stays distinct from an empty one.
    h.supportedSuites = in.optional<QList<quint16>>(u"supportedSuites");
    h.kemPublicKey = in.optional<QByteArray>(u"kemPublicKey");
    h.mlDSAPublicKey = in.optional<QByteArray>(u"mlDSAPublicKey");
    return h;
}

void PairingMessage::Accept::encode(JsonObjectWriter& out) const
{
    out.write(u"deviceID", deviceID);
    out.write(u"macSigningKey", macSigningKey);
    out.write(u"macAgreementKey", macAgreementKey);
    out.write(u"machineID", machineID);
    out.write(u"machineName", machineName);
    out.write(u"suite", suite);
    out.write(u"kemCiphertext", kemCiphertext);
    out.write(u"macMLDSAPublicKey", macMLDSAPublicKey);
    out.write(u"transcriptHash", transcriptHash);
}

PairingMessage::Accept PairingMessage::Accept::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    Accept a;
    a.deviceID = in.required<DeviceID>(u"deviceID");
    a.macSigningKey = in.required<QByteArray>(u"macSigningKey");
    a.macAgreementKey = in.required<QByteArray>(u"macAgreementKey");
    a.machineID = in.required<QUuid>(u"machineID");
    a.machineName = in.required<QString>(u"machineName");
    // Also a plain number, so an unknown suite gets through decode; the reader must convert it
    // with fromWireNumber and handle an empty result.
    a.suite = in.optional<quint16>(u"suite");
    a.kemCiphertext = in.optional<QByteArray>(u"kemCiphertext");
    a.macMLDSAPublicKey = in.optional<QByteArray>(u"macMLDSAPublicKey");
    // Optional here, whereas Confirm cannot be decoded without its hash.
    a.transcriptHash = in.optional<QByteArray>(u"transcriptHash");
    return a;
}

void PairingMessage::Confirm::encode(JsonObjectWriter& out) const
{
    out.write(u"deviceID", deviceID);
    out.write(u"transcriptHash", transcriptHash);
}

PairingMessage::Confirm PairingMessage::Confirm::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // Whether the hash matches the transcript is left to the caller.
    return Confirm{in.required<DeviceID>(u"deviceID"), in.required<QByteArray>(u"transcriptHash")};
}

void PairingMessage::Reject::encode(JsonObjectWriter& out) const
{
    out.write(u"reason", reason);
}

PairingMessage::Reject PairingMessage::Reject::decode(const JsonObjectReader& raw)
{
    // The reason must be present.
    return Reject{message_keys::recognised(raw).required<QString>(u"reason")};
}

PairingMessage::PairingMessage() = default;
// The parameter hides the member of the same name: inside the parentheses `message` is the
// parameter. It is taken by value, so any copy is made at the caller, outside this noexcept
// constructor.
PairingMessage::PairingMessage(Value message) noexcept : message(std::move(message)) {}
PairingMessage::PairingMessage(const PairingMessage& other) = default;
PairingMessage::PairingMessage(PairingMessage&& other) noexcept = default;
PairingMessage& PairingMessage::operator=(const PairingMessage& other) = default;
PairingMessage& PairingMessage::operator=(PairingMessage&& other) noexcept = default;
PairingMessage::~PairingMessage() = default;

QJsonValue Codec<PairingMessage>::encode(const PairingMessage& value, const CodingContext& context,
                                         const CodingPathNode* path)
{
    return Codec<PairingMessage::Value>::encode(value.message, context, path);
}

PairingMessage Codec<PairingMessage>::decode(const JsonReader& reader)
{
    // The position in this array is the index the switch below uses, so both must be reordered
    // together.
    static constexpr std::array<std::u16string_view, 4> kNames{
        PairingMessage::Hello::kCaseName, PairingMessage::Accept::kCaseName, PairingMessage::Confirm::kCaseName,
        PairingMessage::Reject::kCaseName};
    // Held by value, so that it does not depend on the lifetime of the reader that reader.object()
    // gives; QJsonObject shares its data, which makes the copy cheap.
    const QJsonObject object = reader.object().json();
    const auto found = message_keys::oneCase(reader, object, kNames);
    return message_keys::readCase(reader, object, found, [&](const JsonObjectReader& in) -> PairingMessage {
        switch (found.index) {
        case 0:
            return PairingMessage{PairingMessage::Hello::decode(in)};
        case 1:
            return PairingMessage{PairingMessage::Accept::decode(in)};
        case 2:
            return PairingMessage{PairingMessage::Confirm::decode(in)};
        // Only index 3 gets here, as oneCase fails unless it found one of the four names. A fifth
        // name needs its own case above, or its messages would be read as Reject.
        default:
            return PairingMessage{PairingMessage::Reject::decode(in)};
        }
    });
}

} // namespace quillmar
