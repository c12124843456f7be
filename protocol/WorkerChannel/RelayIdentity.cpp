/*
 * Creates the credentials of a relay worker, packs them into a base64 JSON blob and reads such a
 * blob back. mintRelayWorker draws the channel and keys, and relayIdentityEnvValue writes them
 * under the RelayIdentityField names that RelayIdentity::read accepts. The reader is strict: an
 * unknown member, a blank required text or a key of the wrong length ends in the same error. The
 * sealing context, made from relay token and channel, is stored as the worker's pairing token, so
 * both ends can build matching sealers.
 */
#include "protocol/WorkerChannel/RelayIdentity.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include <QJsonObject>

namespace quillmar {

namespace {

constexpr qsizetype kKeySize = 32;

// One message for every fault, so the error does not tell which member was wrong. Being noreturn,
// it lets callers use a value straight after the check.
[[noreturn]] void unreadable() { throw Error(0, QStringLiteral("The relay identity cannot be read.")); }

QString base64(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toBase64()); }

// The member's text, or nothing when absent; unreadable when it is not a text.
std::optional<QString> textMember(const QJsonObject& object, QStringView key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return std::nullopt;
    // JSON null is not a string either, so an optional member has to be left out, not set to null.
    if (!it->isString())
        unreadable();
    return it->toString();
}

QString requiredText(const QJsonObject& object, QStringView key)
{
    std::optional<QString> text = textMember(object, key);
    // Trimming serves the test for blank text only; the text is returned with its surrounding
    // spaces.
    if (!text || text->trimmed().isEmpty())
        unreadable();
    return std::move(*text);
}

// The 32 bytes of a base64 member; any other length is refused, never cut or padded.
std::optional<QByteArray> keyMember(const QJsonObject& object, QStringView key)
{
    const std::optional<QString> text = textMember(object, key);
    if (!text)
        return std::nullopt;
    QByteArray bytes;
    try {
        // The shared coding does the base64 decoding; whatever it throws for bad text becomes the
        // one error of this reader.
        bytes = fromJson<QByteArray>(QJsonValue(*text));
    } catch (const std::exception&) {
        unreadable();
    }
    if (bytes.size() != kKeySize)
        unreadable();
    return bytes;
}

// Adds to keyMember that absence is refused as well.
QByteArray requiredKey(const QJsonObject& object, QStringView key)
{
    std::optional<QByteArray> bytes = keyMember(object, key);
    if (!bytes)
        unreadable();
    return std::move(*bytes);
}

} // namespace

RelayIdentity RelayIdentity::read(QStringView blob)
{
    QByteArray json;
    QJsonValue value;
    // Base64 and JSON faults are caught together. The object check follows separately, because
    // valid JSON may also be an array or a plain value.
    try {
        json = fromJson<QByteArray>(QJsonValue(blob.toString()));
        value = parseJson(json);
    } catch (const std::exception&) {
        unreadable();
    }
    if (!value.isObject())
        unreadable();
    const QJsonObject object = value.toObject();
    // Any other name refuses the blob, so a member added to the writer must be added here too.
    static const QList<QStringView> known{
        RelayIdentityField::channel,          RelayIdentityField::workerAgreementKey, RelayIdentityField::macAgreementKey,
        RelayIdentityField::pairingToken,     RelayIdentityField::workerSigningKey,   RelayIdentityField::macSigningKey,
        RelayIdentityField::rootSigningKey,   RelayIdentityField::breakGlassKey};
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!known.contains(QStringView(it.key())))
            unreadable();
    }
    RelayIdentity identity;
    identity.channel = requiredText(object, RelayIdentityField::channel);
    identity.workerAgreementKey = crypto::SecureBytes(requiredKey(object, RelayIdentityField::workerAgreementKey));
    identity.macAgreementKey = requiredKey(object, RelayIdentityField::macAgreementKey);
    identity.pairingToken = requiredText(object, RelayIdentityField::pairingToken);
    identity.workerSigningKey = crypto::SecureBytes(requiredKey(object, RelayIdentityField::workerSigningKey));
    identity.macSigningKey = requiredKey(object, RelayIdentityField::macSigningKey);
    // The last two members may be absent, but once present they must be 32 bytes like the others.
    identity.rootSigningKey = keyMember(object, RelayIdentityField::rootSigningKey);
    if (const auto key = keyMember(object, RelayIdentityField::breakGlassKey))
        identity.breakGlassKey = crypto::SecureBytes(*key);
    return identity;
}

link::PayloadSealer RelayIdentity::channelSealer() const
{
    // pairingToken is passed unchanged as the context: minting has already put relay token and
    // channel into it.
    return WorkerChannelCodec::channelSealer(workerAgreementKey.view(), macAgreementKey, pairingToken);
}

namespace WorkerChannelCodec {

// The prefix and 36 characters of UUID text give 38 in all.
QString makeChannelId() { return QStringLiteral("w-") + lowerCaseUuidText(randomUuid()); }

// Token "t" and channel "w-1" give "t:worker:w-1", so workers sharing one relay token still have
// contexts of their own.
QString sealingContext(const QString& relayToken, const QString& channel)
{
    return relayToken + QStringLiteral(":worker:") + channel;
}

// Also the worker's raw private keys: any 32 random bytes are a key of either kind.
crypto::SecureBytes makeBreakGlassKey()
{
    QByteArray bytes = crypto::SecureRandom::bytes(kKeySize);
    crypto::SecureBytes key(bytes);
    // Must stay after key is built, as it overwrites the random bytes in the temporary buffer.
    bytes.fill('\0');
    return key;
}

// Writes members in the order of the calls below. The holder's public keys go out under the mac
// names, which is where read looks for them.
QString relayIdentityEnvValue(const QString& channel, QByteArrayView workerAgreementKey,
                              QByteArrayView holderAgreementKey, const QString& pairingToken,
                              QByteArrayView workerSigningKey, QByteArrayView holderSigningKey,
                              const std::optional<QByteArray>& rootSigningKey,
                              const std::optional<QByteArrayView>& breakGlassKey)
{
    QByteArray out;
    const auto member = [&out](QStringView key, const QString& text) {
        // The first member opens the object and later ones add a comma. At least one member is
        // therefore needed, and channel is always written.
        out.append(out.isEmpty() ? '{' : ',');
        coding_detail::appendString(out, key);
        out.append(':');
        coding_detail::appendString(out, text);
    };
    member(RelayIdentityField::channel, channel);
    member(RelayIdentityField::workerAgreementKey, base64(workerAgreementKey));
    member(RelayIdentityField::macAgreementKey, base64(holderAgreementKey));
    member(RelayIdentityField::pairingToken, pairingToken);
    member(RelayIdentityField::workerSigningKey, base64(workerSigningKey));
    member(RelayIdentityField::macSigningKey, base64(holderSigningKey));
    // Absent keys are omitted, since read refuses a null.
    if (rootSigningKey)
        member(RelayIdentityField::rootSigningKey, base64(*rootSigningKey));
    if (breakGlassKey)
        member(RelayIdentityField::breakGlassKey, base64(*breakGlassKey));
    out.append('}');
    QString blob = QString::fromLatin1(out.toBase64());
    // The plain JSON contains private keys, so it is overwritten once encoded. The returned blob
    // still carries them, merely in base64.
    out.fill('\0');
    return blob;
}

// The holder's keys are written as given; read will accept them only at 32 bytes.
MintedRelayWorker mintRelayWorker(QByteArrayView holderAgreementPublicKey, QByteArrayView holderSigningPublicKey,
                                  const QString& relayToken, const std::optional<QByteArray>& rootSigningKey)
{
    MintedRelayWorker minted;
    minted.channel = makeChannelId();
    // Needs the channel, so the channel is drawn first.
    minted.sealingContext = sealingContext(relayToken, minted.channel);
    minted.rootSigningKey = rootSigningKey;
    minted.breakGlassKey = makeBreakGlassKey();
    // These private keys leave the function only inside the blob. The result otherwise carries
    // just their public halves, for the holder to keep.
    const crypto::SecureBytes agreement = makeBreakGlassKey();
    const crypto::SecureBytes signing = makeBreakGlassKey();
    minted.workerAgreementPublicKey = crypto::X25519PrivateKey::fromRaw(agreement.view()).publicKey().rawRepresentation();
    minted.workerSigningPublicKey = crypto::Ed25519PrivateKey::fromRaw(signing.view()).publicKey();
    // The sealing context goes in as the pairing token, which is what RelayIdentity::channelSealer
    // relies on.
    minted.identityBlob = relayIdentityEnvValue(minted.channel, agreement.view(), holderAgreementPublicKey,
                                                minted.sealingContext, signing.view(), holderSigningPublicKey,
                                                rootSigningKey, minted.breakGlassKey.view());
    return minted;
}

// Each end passes its own private key and the other's public key. X25519 gives both the same
// secret, but the context must match as well.
link::PayloadSealer channelSealer(QByteArrayView ownAgreementPrivateKey, QByteArrayView peerAgreementPublicKey,
                                  const QString& sealingContext)
{
    return link::PayloadSealer::initClassic(ownAgreementPrivateKey, peerAgreementPublicKey, sealingContext);
}

// Needs no key pair or context: the shared key is the only input.
link::PayloadSealer breakGlassSealer(QByteArrayView breakGlassKey)
{
    return link::PayloadSealer::initSymmetricKey(breakGlassKey);
}

} // namespace WorkerChannelCodec
} // namespace quillmar
