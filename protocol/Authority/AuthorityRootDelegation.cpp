/*
 * Turns a root delegation into the bytes its signature covers and into its wire JSON, and reads
 * that JSON back. Both outputs go through the same canonical writer: the signed form carries the
 * domain text and no signature, the wire form the signature and no domain. Decoding takes the
 * members one by one through small helpers that give nothing on a wrong type or form, and the
 * first such result ends it. No signature is checked here, so a decoded delegation is well formed
 * but not yet endorsed.
 */
#include "protocol/Authority/AuthorityRootDelegation.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"
#include "models/StrictJson/StrictJson.h"
#include "protocol/Authority/AuthorityEndorsement.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace quillmar::authority {

namespace {

std::optional<QUuid> uuidMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A missing member reads as undefined, which is not a string either, so absent and wrongly
    // typed end alike.
    if (!value.isString())
        return std::nullopt;
    return parseUuid(value.toString());
}

// Standard base64 in its one form: the alphabet with "+" and "/", "=" padding, no blanks or
// line breaks, and no stray bits in the last character. Anything else would let two texts
// carry the same key.
std::optional<QByteArray> base64Member(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Checked on the UTF-16 units before toLatin1, which cannot represent every character; past
    // this loop the conversion is exact.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
                                || u == u'+' || u == u'/' || u == u'=';
        if (!inAlphabet)
            return std::nullopt;
    }
    const QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches what still decodes: for 32 bytes of 0xff, an ending of "9=" differs
    // from "8=" only in two spare bits, gives the same bytes and re-encodes as "8=". Empty text
    // passes and gives an empty array, since lengths are not judged here.
    if (!decoded || decoded.decoded.toBase64() != latin)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<qint64> millisecondsMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // An integer literal within range is held exactly; everything else arrives as a double.
    const QVariant held = value.toVariant();
    // Through a double, 9223372036854775807 would round up to 2^63 and be refused below.
    if (held.typeId() == QMetaType::LongLong)
        return held.toLongLong();
    const double whole = std::trunc(value.toDouble());
    // -2^63 is itself a double and allowed; 2^63 is the first value too large. Casting anything
    // outside this range would be undefined behaviour.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(whole);
}

} // namespace

std::optional<QByteArray> AuthorityRootDelegation::signingBytes() const
{
    return signingBytes(tenure, workerID, agreementKey, signingKey, issuedAtMilliseconds);
}

std::optional<QByteArray> AuthorityRootDelegation::signingBytes(const QUuid& tenure, const WorkerID& workerID,
                                                                QByteArrayView agreementKey, QByteArrayView signingKey,
                                                                qint64 issuedAtMilliseconds)
{
    // Filled by position, in the order the members are written. Swapping the two UUID texts would
    // still compile, yet change what is signed.
    return AuthorityEndorsement::canonicalJSON(DelegationSigningView{
        viewBase64(agreementKey), AuthorityEndorsement::rootDelegationDomain.toString(), issuedAtMilliseconds,
        viewBase64(signingKey), lowerCaseUuidText(tenure), lowerCaseUuidText(workerID.rawValue())});
}

std::optional<QByteArray> AuthorityRootDelegation::encode() const
{
    return AuthorityEndorsement::canonicalJSON(DelegationWireView{viewBase64(agreementKey), issuedAtMilliseconds,
                                                                  viewBase64(signature), viewBase64(signingKey),
                                                                  lowerCaseUuidText(tenure), lowerCaseUuidText(workerID.rawValue())});
}

std::optional<AuthorityRootDelegation> AuthorityRootDelegation::decode(QByteArrayView bytes)
{
    if (bytes.size() > kMaximumEncodedSize)
        return std::nullopt;
    QJsonObject object;
    try {
        // A repeated member would let two readers disagree on what was signed.
        const QJsonValue parsed = strictjson::parse(bytes);
        if (!parsed.isObject())
            return std::nullopt;
        object = parsed.toObject();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (object.isEmpty())
        return std::nullopt;

    // Members other than the six read below are ignored, and are lost on re-encoding because both
    // outputs are built from these fields.
    AuthorityRootDelegation delegation;
    const auto tenure = uuidMember(object, QLatin1StringView("tenure"));
    if (!tenure)
        return std::nullopt;
    delegation.tenure = *tenure;
    const auto worker = uuidMember(object, QLatin1StringView("workerID"));
    if (!worker)
        return std::nullopt;
    delegation.workerID = WorkerID(*worker);
    auto agreementKey = base64Member(object, QLatin1StringView("agreementKey"));
    if (!agreementKey)
        return std::nullopt;
    delegation.agreementKey = std::move(*agreementKey);
    auto signingKey = base64Member(object, QLatin1StringView("signingKey"));
    if (!signingKey)
        return std::nullopt;
    delegation.signingKey = std::move(*signingKey);
    auto signature = base64Member(object, QLatin1StringView("signature"));
    if (!signature)
        return std::nullopt;
    delegation.signature = std::move(*signature);
    const auto issuedAt = millisecondsMember(object, QLatin1StringView("issuedAtMilliseconds"));
    if (!issuedAt)
        return std::nullopt;
    delegation.issuedAtMilliseconds = *issuedAt;
    return delegation;
}

} // namespace quillmar::authority
