/*
 * Writes a pairing transcript as keyed JSON, reads it back, and hashes that JSON's text. The hash
 * goes through `encodeJson` to `encode`, so each member name and value written there is part of
 * what is hashed. Both sides of a pairing must arrive at the same bytes, so a renamed, added or
 * dropped member changes the hash and breaks agreement with a peer that lacks the change.
 */
#include "protocol/Messages/PairingTranscript.h"

#include "protocol/Messages/MessageKeys.h"

#include <openssl/sha.h>

namespace quillmar {

QByteArray PairingTranscript::transcriptHash() const
{
    // OpenSSL's SHA-256 uses the processor's SHA instructions where it has them: several
    // times faster than Qt's on the few kilobytes of an X-Wing transcript.
    const QByteArray text = encodeJson(*this);
    // The buffer can start uninitialised because SHA256 fills exactly these 32 bytes.
    QByteArray hash(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(text.constData()), static_cast<size_t>(text.size()),
           reinterpret_cast<unsigned char*>(hash.data()));
    return hash;
}

void PairingTranscript::encode(JsonObjectWriter& out) const
{
    out.write(u"version", version);
    out.write(u"machineID", machineID);
    out.write(u"deviceID", deviceID);
    out.write(u"token", token);
    out.write(u"macAdvertisedSuites", macAdvertisedSuites);
    out.write(u"deviceSupportedSuites", deviceSupportedSuites);
    out.write(u"negotiatedSuite", negotiatedSuite);
    out.write(u"deviceSigningKey", deviceSigningKey);
    out.write(u"deviceAgreementKey", deviceAgreementKey);
    // An absent optional is left out altogether, so a missing key and an empty one give different
    // texts and different hashes.
    out.write(u"deviceKemPublicKey", deviceKemPublicKey);
    out.write(u"deviceMLDSAPublicKey", deviceMLDSAPublicKey);
    out.write(u"macSigningKey", macSigningKey);
    out.write(u"macAgreementKey", macAgreementKey);
    out.write(u"kemCiphertext", kemCiphertext);
    out.write(u"macMLDSAPublicKey", macMLDSAPublicKey);
}

PairingTranscript PairingTranscript::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    PairingTranscript t;
    t.version = in.required<qint64>(u"version");
    t.machineID = in.required<QUuid>(u"machineID");
    t.deviceID = in.required<DeviceID>(u"deviceID");
    t.token = in.required<QString>(u"token");
    t.macAdvertisedSuites = in.required<QList<quint16>>(u"macAdvertisedSuites");
    t.deviceSupportedSuites = in.required<QList<quint16>>(u"deviceSupportedSuites");
    t.negotiatedSuite = in.required<quint16>(u"negotiatedSuite");
    t.deviceSigningKey = in.required<QByteArray>(u"deviceSigningKey");
    t.deviceAgreementKey = in.required<QByteArray>(u"deviceAgreementKey");
    // Absence is kept as absence, not turned into an empty array: encoding the result again then
    // leaves the member out as before, and the hash stays the same.
    t.deviceKemPublicKey = in.optional<QByteArray>(u"deviceKemPublicKey");
    t.deviceMLDSAPublicKey = in.optional<QByteArray>(u"deviceMLDSAPublicKey");
    t.macSigningKey = in.required<QByteArray>(u"macSigningKey");
    t.macAgreementKey = in.required<QByteArray>(u"macAgreementKey");
    t.kemCiphertext = in.optional<QByteArray>(u"kemCiphertext");
    t.macMLDSAPublicKey = in.optional<QByteArray>(u"macMLDSAPublicKey");
    return t;
}

} // namespace quillmar
