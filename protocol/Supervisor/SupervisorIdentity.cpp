/*
 * Writes a supervisor's identity as a base64 line of JSON and reads it back, refusing a bad blob
 * with an error that names the field at fault. Reading goes from the outside in: base64, JSON, a
 * single reading of every key, known names only, then the lists and the single fields, and the
 * first failure ends it. The `blob...` and `required...` helpers do the field work and throw or
 * drop according to how strict each field is. Peers and grants also have a separate record coding,
 * `encode` and `decode`, which does not check key sizes as the blob's readers do.
 */
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Coding/Uuid.h"
#include "protocol/Supervisor/JsonValues.h"

#include "models/StrictJson/StrictJson.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quillmar {

namespace {

constexpr qsizetype kKeySize = 32;
// Opens every refusal sentence, for example: QUILLMAR_SUPERVISOR_IDENTITY is missing 'relayToken'.
const QString kVariable = SupervisorEnv::identity.toString();

using supervisor_json::base64Bytes;
QString base64(QByteArrayView bytes) { return supervisor_json::base64Text(bytes); }

// The 32 bytes of a base64 text; none for anything else, never cut or padded.
std::optional<QByteArray> key32(const QJsonValue& value)
{
    std::optional<QByteArray> bytes = base64Bytes(value);
    // The size is checked after decoding because the text's length does not settle it: 31, 32 and
    // 33 bytes all make 44 base64 characters.
    if (!bytes || bytes->size() != kKeySize)
        return std::nullopt;
    return bytes;
}

// A value that is not a string and a string that is no UUID both give none. `blobPeer` refuses the
// peer for that in `deviceID`, but only leaves out `machineID`.
std::optional<QUuid> uuidOf(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return parseUuid(value.toString());
}

QJsonObject peerObject(const SupervisorPeer& peer)
{
    QJsonObject object;
    object.insert(u"deviceID", uuidText(peer.deviceID));
    object.insert(u"name", peer.name);
    object.insert(u"signingKey", base64(peer.signingKey));
    object.insert(u"agreementKey", base64(peer.agreementKey));
    // Left out rather than written as null when the peer has no machine id; `blobPeer` reads the
    // absent member as none.
    if (peer.machineID)
        object.insert(u"machineID", uuidText(*peer.machineID));
    return object;
}

// The counterpart of `blobGrant`: the member names here and there have to stay the same, or a
// written blob is refused on reading.
QJsonObject grantObject(const SupervisorWorkerGrant& grant)
{
    QJsonObject object;
    object.insert(u"channel", grant.channel);
    object.insert(u"workerAgreementKey", base64(grant.workerAgreementKey));
    object.insert(u"workerSigningKey", base64(grant.workerSigningKey));
    if (grant.breakGlassKey)
        object.insert(u"breakGlassKey", base64(*grant.breakGlassKey));
    return object;
}

// A blob's peer: strict about ids and key sizes, lenient about the machine id.
std::optional<SupervisorPeer> blobPeer(const QJsonObject& object)
{
    const std::optional<QUuid> deviceID = uuidOf(object.value(u"deviceID"));
    const QJsonValue name = object.value(u"name");
    std::optional<QByteArray> signingKey = key32(object.value(u"signingKey"));
    std::optional<QByteArray> agreementKey = key32(object.value(u"agreementKey"));
    if (!deviceID || !name.isString() || !signingKey || !agreementKey)
        return std::nullopt;
    return SupervisorPeer{*deviceID, name.toString(), std::move(*signingKey), std::move(*agreementKey),
                          uuidOf(object.value(u"machineID"))};
}

// A blob's grant: a non-empty channel and two 32-byte keys; a break-glass key of any other
// form is dropped.
std::optional<SupervisorWorkerGrant> blobGrant(const QJsonObject& object)
{
    const QJsonValue channel = object.value(u"channel");
    std::optional<QByteArray> agreementKey = key32(object.value(u"workerAgreementKey"));
    std::optional<QByteArray> signingKey = key32(object.value(u"workerSigningKey"));
    if (!channel.isString() || channel.toString().isEmpty() || !agreementKey || !signingKey)
        return std::nullopt;
    // A 16-byte break-glass key leaves the grant without one, while a 16-byte `workerSigningKey`
    // gives no grant at all, and `blobList` then refuses the blob.
    return SupervisorWorkerGrant{channel.toString(), std::move(*agreementKey), std::move(*signingKey),
                                 key32(object.value(u"breakGlassKey"))};
}

// A list of objects read element by element; not a list of objects: empty, without error.
template <typename T, typename Read>
QList<T> blobList(const QJsonObject& object, QStringView key, Read read)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    // All elements are checked before any is read, so one element of another type empties the
    // whole list instead of dropping just itself. With peers [{...}, 5] the result is no peers,
    // even if the first is well formed.
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return {};
    }
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<T> item = read(element.toObject());
        // An object that `read` cannot accept is an error, unlike a non-object: peers [{}] throws
        // malformed 'peers'. The error names the list, not the element or the member inside it.
        if (!item)
            throw SupervisorIdentity::DecodeError::malformed(key.toString());
        out.append(std::move(*item));
    }
    return out;
}

// Splits failures in two: an absent member or one of another JSON type counts as missing, a string
// that does not parse as malformed. `requiredKey` draws the same line.
QUuid requiredUuid(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw SupervisorIdentity::DecodeError::missing(key.toString());
    const std::optional<QUuid> uuid = parseUuid(value.toString());
    if (!uuid)
        throw SupervisorIdentity::DecodeError::malformed(key.toString());
    return *uuid;
}

// Only the type is checked, so an empty string passes.
QString requiredText(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw SupervisorIdentity::DecodeError::missing(key.toString());
    return value.toString();
}

QByteArray requiredKey(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw SupervisorIdentity::DecodeError::missing(key.toString());
    // Bad base64 and a wrong size end in the same error: a 31-byte key is malformed, just like a
    // text with stray characters.
    std::optional<QByteArray> bytes = key32(value);
    if (!bytes)
        throw SupervisorIdentity::DecodeError::malformed(key.toString());
    return std::move(*bytes);
}

} // namespace

void SupervisorPeer::encode(JsonObjectWriter& out) const
{
    out.write(u"deviceID", deviceID);
    out.write(u"name", name);
    out.write(u"signingKey", signingKey);
    out.write(u"agreementKey", agreementKey);
    out.write(u"machineID", machineID);
}

// Reads the members in declaration order, which the positional braces need. The two keys have the
// same type, so swapping them would go unnoticed by the compiler. Sizes are left unchecked here,
// whereas `blobPeer` insists on 32 bytes.
SupervisorPeer SupervisorPeer::decode(const JsonObjectReader& in)
{
    return SupervisorPeer{in.required<QUuid>(u"deviceID"), in.required<QString>(u"name"),
                          in.required<QByteArray>(u"signingKey"), in.required<QByteArray>(u"agreementKey"),
                          in.optional<QUuid>(u"machineID")};
}

void SupervisorWorkerGrant::encode(JsonObjectWriter& out) const
{
    out.write(u"channel", channel);
    out.write(u"workerAgreementKey", workerAgreementKey);
    out.write(u"workerSigningKey", workerSigningKey);
    out.write(u"breakGlassKey", breakGlassKey);
}

// Accepts an empty channel and keys of any size, which `blobGrant` would refuse. Only
// `breakGlassKey` may be absent.
SupervisorWorkerGrant SupervisorWorkerGrant::decode(const JsonObjectReader& in)
{
    return SupervisorWorkerGrant{in.required<QString>(u"channel"), in.required<QByteArray>(u"workerAgreementKey"),
                                 in.required<QByteArray>(u"workerSigningKey"),
                                 in.optional<QByteArray>(u"breakGlassKey")};
}

// Serves as the reader's list of allowed keys, so a field added to `envValue` must be added here
// too, or the reader refuses the blobs the writer makes. Built once, on the first call.
const QList<QStringView>& SupervisorIdentity::knownFields()
{
    static const QList<QStringView> names{Field::machineID,    Field::machineName, Field::deviceID,
                                          Field::signingKey,   Field::agreementKey, Field::relayToken,
                                          Field::pairingToken, Field::peers,       Field::workers,
                                          Field::rootSigningKey};
    return names;
}

// The kind doubles as the base class's numeric code, so reordering the enum changes the codes.
// Equality compares kind and name but not the sentence.
SupervisorIdentity::DecodeError::DecodeError(Kind kind, QString name, QString sentence)
    : Error(static_cast<int>(kind), std::move(sentence)), m_kind(kind), m_name(std::move(name))
{
}

SupervisorIdentity::DecodeError SupervisorIdentity::DecodeError::missing(QString field)
{
    // The sentence is built before `field` is moved into the error; the other way round it would
    // quote a moved-from text.
    QString sentence = kVariable + QStringLiteral(" is missing '") + field + u'\'';
    return DecodeError(Kind::missing, std::move(field), std::move(sentence));
}

SupervisorIdentity::DecodeError SupervisorIdentity::DecodeError::malformed(QString field)
{
    QString sentence = kVariable + QStringLiteral(" has a malformed '") + field + u'\'';
    return DecodeError(Kind::malformed, std::move(field), std::move(sentence));
}

SupervisorIdentity::DecodeError SupervisorIdentity::DecodeError::unexpectedField(QString key)
{
    QString sentence = kVariable + QStringLiteral(" carries an unrecognized field '") + key
                       + QStringLiteral("' \u2014 refusing to boot rather than ignore it");
    return DecodeError(Kind::unexpectedField, std::move(key), std::move(sentence));
}

SupervisorIdentity::DecodeError SupervisorIdentity::DecodeError::notBase64()
{
    // No field can be named when the text as a whole is unreadable, so the name stays empty.
    return DecodeError(Kind::notBase64, QString(), kVariable + QStringLiteral(" is not valid base64"));
}

SupervisorIdentity::DecodeError SupervisorIdentity::DecodeError::notAnObject()
{
    return DecodeError(Kind::notAnObject, QString(), kVariable + QStringLiteral(" does not decode to a JSON object"));
}

// Without a pairing token the `relayToken` parameter is moved into `pairingToken`. That works
// because the member `relayToken` is declared first and so has already copied it; swapping the two
// declarations would copy from a moved-from text.
SupervisorIdentity::SupervisorIdentity(QUuid machineID, QString machineName, DeviceID deviceID,
                                       crypto::SecureBytes signingPrivateKey, crypto::SecureBytes agreementPrivateKey,
                                       QString relayToken, std::optional<QString> pairingToken,
                                       QList<SupervisorPeer> peers, QList<SupervisorWorkerGrant> workers,
                                       std::optional<QByteArray> rootSigningKey)
    : machineID(machineID), machineName(std::move(machineName)), deviceID(deviceID),
      signingPrivateKey(std::move(signingPrivateKey)), agreementPrivateKey(std::move(agreementPrivateKey)),
      relayToken(relayToken), pairingToken(pairingToken ? std::move(*pairingToken) : std::move(relayToken)),
      peers(std::move(peers)), workers(std::move(workers)), rootSigningKey(std::move(rootSigningKey))
{
}

// Assembles the object, serializes it and encodes the bytes as base64. `canonicalJson` sorts the
// keys, so the order of the inserts does not matter. The result holds the private keys in readable
// form and must be treated as a secret. An `EncodingError` from serializing reaches the caller;
// `mint` catches it.
QString SupervisorIdentity::envValue() const
{
    QJsonObject object;
    object.insert(Field::machineID, uuidText(machineID));
    object.insert(Field::machineName, machineName);
    object.insert(Field::deviceID, deviceID.description());
    object.insert(Field::signingKey, base64(signingPrivateKey.view()));
    object.insert(Field::agreementKey, base64(agreementPrivateKey.view()));
    object.insert(Field::relayToken, relayToken);
    // Absence means "same as the relay token": the constructor fills it in again when the blob is
    // read.
    if (pairingToken != relayToken)
        object.insert(Field::pairingToken, pairingToken);
    QJsonArray peerList;
    for (const SupervisorPeer& peer : peers)
        peerList.append(peerObject(peer));
    object.insert(Field::peers, peerList);
    QJsonArray grantList;
    for (const SupervisorWorkerGrant& grant : workers)
        grantList.append(grantObject(grant));
    object.insert(Field::workers, grantList);
    if (rootSigningKey)
        object.insert(Field::rootSigningKey, base64(*rootSigningKey));
    QByteArray json = canonicalJson(object);
    QString blob = QString::fromLatin1(json.toBase64());
    // The plain JSON holds both private keys, so it is zeroed, but only once the base64 text has
    // been made from it.
    json.fill('\0');
    return blob;
}

SupervisorIdentity SupervisorIdentity::fromEnvValue(QStringView blob)
{
    // Whitespace around the blob, such as a trailing newline from a shell, is cut off first
    // because the base64 reading is strict.
    const std::optional<QByteArray> bytes = base64Bytes(QJsonValue(blob.trimmed().toString()));
    if (!bytes)
        throw DecodeError::notBase64();
    QJsonValue value;
    try {
        value = parseJson(*bytes);
    } catch (const DecodingError&) {
        throw DecodeError::notAnObject();
    }
    // Valid JSON of another type, such as a list, gets the same error as text that does not parse.
    if (!value.isObject())
        throw DecodeError::notAnObject();
    const QJsonObject object = value.toObject();
    // A key given twice has two readings (the parser keeps the last one, another the first):
    // such a blob is refused, named by the field given twice where that is a top-level one.
    if (!strictjson::hasOneReading(*bytes)) {
        // The search below only picks a name for the message; the blob is refused whatever it
        // finds. "identity" remains when no known field name turns up twice.
        QString twice = QStringLiteral("identity");
        for (const QStringView field : knownFields()) {
            if (bytes->count(QByteArray('"' + field.toUtf8() + '"')) > 1) {
                twice = field.toString();
                break;
            }
        }
        throw DecodeError::malformed(twice);
    }
    // Runs before any field is read, so an unknown key is reported ahead of a missing or malformed
    // field. `QJsonObject` keeps its keys sorted: with unknown keys "b" and "a", "a" is the one
    // named.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!knownFields().contains(QStringView(it.key())))
            throw DecodeError::unexpectedField(it.key());
    }

    // The lists are read before the single fields, so a blob with a bad peer and no `machineID` is
    // refused for its peers.
    QList<SupervisorPeer> peers = blobList<SupervisorPeer>(object, Field::peers, blobPeer);
    QList<SupervisorWorkerGrant> workers = blobList<SupervisorWorkerGrant>(object, Field::workers, blobGrant);
    std::optional<QByteArray> rootSigningKey;
    // The key may be absent, but once present it must be valid. A null value counts as present and
    // throws missing, so a broken root key is never taken for none.
    if (object.contains(Field::rootSigningKey))
        rootSigningKey = requiredKey(object, Field::rootSigningKey);
    const QUuid machineID = requiredUuid(object, Field::machineID);
    QString machineName = requiredText(object, Field::machineName);
    const QUuid deviceID = requiredUuid(object, Field::deviceID);
    QByteArray signingKey = requiredKey(object, Field::signingKey);
    QByteArray agreementKey = requiredKey(object, Field::agreementKey);
    crypto::SecureBytes signing(signingKey);
    crypto::SecureBytes agreement(agreementKey);
    // The plain copies are zeroed after `signing` and `agreement` have been built from them; doing
    // it sooner would give the identity keys of zeros.
    signingKey.fill('\0');
    agreementKey.fill('\0');
    QString relayToken = requiredText(object, Field::relayToken);
    std::optional<QString> pairingToken;
    // The lenient field: another JSON type or a blank string counts as not given, and the relay
    // token stands in. Here " abc " becomes "abc", while the relay token is taken as written.
    if (const QJsonValue token = object.value(Field::pairingToken); token.isString()) {
        QString trimmed = token.toString().trimmed();
        if (!trimmed.isEmpty())
            pairingToken = std::move(trimmed);
    }
    return SupervisorIdentity(machineID, std::move(machineName), DeviceID(deviceID), std::move(signing),
                              std::move(agreement), std::move(relayToken), std::move(pairingToken), std::move(peers),
                              std::move(workers), std::move(rootSigningKey));
}

QString SupervisorIdentity::logName() const { return uuidText(machineID); }

} // namespace quillmar
