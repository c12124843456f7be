// The supervisor identity: the blob written and read back, every refusal, the lenient members
// and the record coding of peers and grants.

#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Coding/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

// A key made of one repeated byte, so different fills are easy to tell apart; size allows keys of
// a wrong length.
QByteArray key(char fill, qsizetype size = 32) { return QByteArray(size, fill); }
QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
// Pads n to two decimal digits, so uuid(4) ends in 04. Keep n between 0 and 99: a third digit
// would make the last group too long.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

// The smallest identity: no pairing token, no root key and empty lists. The slash in the relay
// token is there for the escaping checks.
SupervisorIdentity plainIdentity()
{
    return SupervisorIdentity(uuid(1), QStringLiteral("beta-box"), DeviceID(uuid(2)), crypto::SecureBytes(key(1)),
                              crypto::SecureBytes(key(2)), QStringLiteral("relay/token"), std::nullopt, {}, {},
                              std::nullopt);
}

// Fills every optional member of the identity. Each list has one entry with its optional member
// and one without, so both forms pass through the blob.
SupervisorIdentity fullIdentity()
{
    const QList<SupervisorPeer> peers{
        {uuid(3), QStringLiteral("Phone"), key(3), key(4), uuid(4)},
        {uuid(5), QStringLiteral(""), key(5), key(6), std::nullopt}};
    const QList<SupervisorWorkerGrant> workers{
        {QStringLiteral("w-one"), key(7), key(8), key(9)},
        {QStringLiteral("w-two"), key(10), key(11), std::nullopt}};
    return SupervisorIdentity(uuid(1), QStringLiteral("beta-box"), DeviceID(uuid(2)), crypto::SecureBytes(key(1)),
                              crypto::SecureBytes(key(2)), QStringLiteral("relay"), QStringLiteral("pair"), peers,
                              workers, key(12));
}

// Opens a blob with plain Qt JSON instead of the identity's own reader, so the tests see what was
// really written. Anything that does not parse gives an empty object.
QJsonObject blobObject(const QString& blob)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(blob.toLatin1())).object();
}

// The byte overload takes text that a QJsonObject cannot represent, such as broken JSON or a key
// given twice.
QString blobOf(const QByteArray& json) { return QString::fromLatin1(json.toBase64()); }
QString blobOf(const QJsonObject& object) { return blobOf(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

TEST(SupervisorIdentity, BlobReadsBackEqual)
{
    for (const SupervisorIdentity& identity : {plainIdentity(), fullIdentity()}) {
        const QString blob = identity.envValue();
        EXPECT_FALSE(blob.contains(u'\n'));
        EXPECT_EQ(SupervisorIdentity::fromEnvValue(blob), identity);
        // Whitespace around the blob is ignored. A line break inside it is not:
        // RefusalsAreTheirSentences expects notBase64 for that.
        EXPECT_EQ(SupervisorIdentity::fromEnvValue(QString(QStringLiteral("  \n") + blob + QStringLiteral("\r\n "))), identity);
    }
    // Compact, keys sorted, "/" written plainly; the platform's "\/" reads back the same.
    const QByteArray json = QByteArray::fromBase64(plainIdentity().envValue().toLatin1());
    // Pinning the key text also catches agreementKey and signingKey being swapped, because
    // plainIdentity fills them with different bytes.
    EXPECT_TRUE(json.startsWith("{\"agreementKey\":\"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=\",\"deviceID\":"));
    // Empty lists are written as [] while absent optionals leave no trace: pairingToken would sort
    // between machineName and peers, and rootSigningKey between relayToken and signingKey.
    EXPECT_TRUE(json.contains("\"machineID\":\"00000000-0000-4000-8000-000000000001\",\"machineName\":\"beta-box\","
                              "\"peers\":[],\"relayToken\":\"relay/token\",\"signingKey\":"));
    EXPECT_TRUE(json.endsWith(",\"workers\":[]}"));
    QByteArray escaped = json;
    // The C++ literal stands for the bytes relay\/token, a JSON escape for the same text.
    escaped.replace("relay/token", "relay\\/token");
    EXPECT_EQ(SupervisorIdentity::fromEnvValue(blobOf(escaped)), plainIdentity());

    const QJsonObject full = blobObject(fullIdentity().envValue());
    EXPECT_EQ(full.value(QStringLiteral("pairingToken")).toString(), QStringLiteral("pair"));
    EXPECT_EQ(full.value(QStringLiteral("rootSigningKey")).toString(), b64(key(12)));
    EXPECT_EQ(full.value(QStringLiteral("peers")).toArray().at(0).toObject().value(QStringLiteral("machineID")).toString(), uuidText(uuid(4)));
    // An absent optional inside a list entry is left out, not written as null.
    EXPECT_FALSE(full.value(QStringLiteral("peers")).toArray().at(1).toObject().contains(QStringLiteral("machineID")));
    EXPECT_FALSE(full.value(QStringLiteral("workers")).toArray().at(1).toObject().contains(QStringLiteral("breakGlassKey")));
}

// Follows a pairing token through writing and reading. The writer omits it when it is absent or
// equal to the relay token; the reader trims it and falls back to the relay token when nothing is
// left.
TEST(SupervisorIdentity, PairingTokenRows)
{
    struct Row {
        const char* name;
        std::optional<QString> given;
        // Whether the pairingToken member appears in the blob, which is apart from what the reader
        // makes of it.
        bool written;
        QString readBack;
    };
    // Trimming happens on reading only: "  own \n" is written and comes back as "own". Empty and
    // blank tokens are written as well, yet read back as "relay/token", the relay token of
    // plainIdentity.
    const QList<Row> rows{
        {"absent", std::nullopt, false, QStringLiteral("relay/token")},
        {"same as relay", QStringLiteral("relay/token"), false, QStringLiteral("relay/token")},
        {"apart", QStringLiteral("own"), true, QStringLiteral("own")},
        {"padded", QStringLiteral("  own \n"), true, QStringLiteral("own")},
        {"empty", QStringLiteral(""), true, QStringLiteral("relay/token")},
        {"blank", QStringLiteral(" \t\n"), true, QStringLiteral("relay/token")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupervisorIdentity identity = plainIdentity();
        // Built again through the constructor, since that is where an absent token can be passed.
        identity = SupervisorIdentity(identity.machineID, identity.machineName, identity.deviceID,
                                      identity.signingPrivateKey, identity.agreementPrivateKey, identity.relayToken,
                                      row.given, {}, {}, std::nullopt);
        const QString blob = identity.envValue();
        EXPECT_EQ(blobObject(blob).contains(QStringLiteral("pairingToken")), row.written);
        EXPECT_EQ(SupervisorIdentity::fromEnvValue(blob).pairingToken, row.readBack);
    }
    // A pairing token that is not text falls back to the relay token too, whereas a number for
    // machineName is refused as missing.
    QJsonObject object = blobObject(plainIdentity().envValue());
    object.insert(QStringLiteral("pairingToken"), 7);
    EXPECT_EQ(SupervisorIdentity::fromEnvValue(blobOf(object)).pairingToken, QStringLiteral("relay/token"));
}

// Each row breaks a valid blob and expects one particular error. A member that is absent or of the
// wrong JSON type counts as missing; one of the right type with unusable content counts as
// malformed.
TEST(SupervisorIdentity, RefusalsAreTheirSentences)
{
    using Error = SupervisorIdentity::DecodeError;
    const QJsonObject valid = blobObject(plainIdentity().envValue());
    // Starts from a copy of the valid object each time, so a row carries just the fault it names.
    // An existing member is replaced.
    const auto with = [&valid](QStringView key, const QJsonValue& value) {
        QJsonObject object = valid;
        object.insert(key, value);
        return blobOf(object);
    };
    const auto without = [&valid](QStringView key) {
        QJsonObject object = valid;
        object.remove(key);
        return blobOf(object);
    };
    // Complete except for an agreement key of 16 bytes. A bad required key in one peer refuses the
    // whole blob, and the error names the list, "peers", not the member inside it.
    const QJsonObject shortAgreementPeer{{QStringLiteral("deviceID"), uuidText(uuid(3))},
                                         {QStringLiteral("name"), QStringLiteral("Phone")},
                                         {QStringLiteral("signingKey"), b64(key(3))},
                                         {QStringLiteral("agreementKey"), b64(key(4, 16))}};
    // Both keys are good, so the empty channel alone causes the refusal.
    const QJsonObject emptyChannelGrant{
        {QStringLiteral("channel"), QStringLiteral("")}, {QStringLiteral("workerAgreementKey"), b64(key(7))}, {QStringLiteral("workerSigningKey"), b64(key(8))}};
    // Two faults at once: a required member is gone and an unknown one is added. The row expects
    // the unknown field to be reported, which fixes the order of the checks.
    QJsonObject extraAndMissing = valid;
    extraAndMissing.remove(QStringLiteral("relayToken"));
    extraAndMissing.insert(QStringLiteral("extra"), QStringLiteral("x"));
    const QString blob = plainIdentity().envValue();
    // A key given twice: one reader keeps the first, another the last.
    const QByteArray json = QJsonDocument(valid).toJson(QJsonDocument::Compact);
    // Edited as bytes because a QJsonObject keeps one value per key. Position 1 is just after the
    // opening brace, so "other" comes ahead of the real relay token.
    QByteArray twiceTop = json;
    twiceTop.insert(1, "\"relayToken\":\"other\",");
    QJsonObject grantTwice = valid;
    // This grant has no keys and would be refused as "workers" if grants were read first. The row
    // expects malformed "identity", so the search for repeated keys has to come before that.
    grantTwice.insert(QStringLiteral("workers"), QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("c")}}});
    QByteArray twiceDeep = QJsonDocument(grantTwice).toJson(QJsonDocument::Compact);
    twiceDeep.replace("{\"channel\":\"c\"}", "{\"channel\":\"c\",\"channel\":\"d\"}");

    // An empty sentence means that only the error value is compared, not its wording.
    struct Row {
        QString blob;
        Error expected;
        QString sentence;
    };
    // Some close pairs to keep apart: rootSigningKey may be absent, but null is refused as
    // missing; "MachineID" is an unknown field, since names are case-sensitive; a UUID in braces
    // is malformed; and keys of 31 and 33 bytes are both refused, so the length must be exactly
    // 32.
    const QList<Row> rows{
        {blob.left(20) + u'\n' + blob.mid(20), Error::notBase64(),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY is not valid base64")},
        {QStringLiteral("not*base64"), Error::notBase64(), {}},
        {blobOf(QByteArray("[1,2]")), Error::notAnObject(),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY does not decode to a JSON object")},
        {blobOf(QByteArray("\"text\"")), Error::notAnObject(), {}},
        {blobOf(QByteArray("no json")), Error::notAnObject(), {}},
        {blobOf(extraAndMissing), Error::unexpectedField(QStringLiteral("extra")),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY carries an unrecognized field 'extra' \u2014 refusing to "
                        "boot rather than ignore it")},
        {with(QStringLiteral("MachineID"), uuidText(uuid(1))), Error::unexpectedField(QStringLiteral("MachineID")), {}},
        {without(QStringLiteral("machineID")), Error::missing(QStringLiteral("machineID")),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY is missing 'machineID'")},
        {with(QStringLiteral("machineID"), QStringLiteral("not-a-uuid")), Error::malformed(QStringLiteral("machineID")),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY has a malformed 'machineID'")},
        {with(QStringLiteral("machineName"), 3), Error::missing(QStringLiteral("machineName")), {}},
        {with(QStringLiteral("deviceID"), QStringLiteral("{00000000-0000-4000-8000-000000000002}")), Error::malformed(QStringLiteral("deviceID")),
         {}},
        {with(QStringLiteral("signingKey"), b64(key(1, 31))), Error::malformed(QStringLiteral("signingKey")), {}},
        {with(QStringLiteral("signingKey"), b64(key(1, 33))), Error::malformed(QStringLiteral("signingKey")), {}},
        {with(QStringLiteral("signingKey"), 5), Error::missing(QStringLiteral("signingKey")), {}},
        {with(QStringLiteral("agreementKey"), QStringLiteral("AAAA*")), Error::malformed(QStringLiteral("agreementKey")), {}},
        {without(QStringLiteral("relayToken")), Error::missing(QStringLiteral("relayToken")),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY is missing 'relayToken'")},
        {with(QStringLiteral("rootSigningKey"), QJsonValue::Null), Error::missing(QStringLiteral("rootSigningKey")), {}},
        {with(QStringLiteral("rootSigningKey"), b64(key(1, 16))), Error::malformed(QStringLiteral("rootSigningKey")), {}},
        {with(QStringLiteral("peers"), QJsonArray{shortAgreementPeer}), Error::malformed(QStringLiteral("peers")), {}},
        {with(QStringLiteral("workers"), QJsonArray{emptyChannelGrant}), Error::malformed(QStringLiteral("workers")), {}},
        {blobOf(twiceTop), Error::malformed(QStringLiteral("relayToken")),
         QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY has a malformed 'relayToken'")},
        {blobOf(twiceDeep), Error::malformed(QStringLiteral("identity")), {}},
    };
    for (const Row& row : rows) {
        // Names the expected error in a failure, as the rows have no label of their own.
        SCOPED_TRACE(row.expected.message().toStdString());
        try {
            (void)SupervisorIdentity::fromEnvValue(row.blob);
            // Reached only when the blob was read without an error.
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            // Only DecodeError is caught; an exception of another type leaves the test body and
            // fails it.
            EXPECT_EQ(error, row.expected);
            if (!row.sentence.isEmpty()) {
                EXPECT_EQ(error.description(), row.sentence);
            }
        }
    }
}

// The counterpart of the refusals: faults in optional parts drop that part, and the identity is
// still read.
TEST(SupervisorIdentity, LenientMembers)
{
    const QJsonObject valid = blobObject(plainIdentity().envValue());
    // A machineID that is no UUID and a member nobody knows. The peer must survive without the id,
    // although an unknown member at the top level refuses the blob.
    const QJsonObject peer{{QStringLiteral("deviceID"), uuidText(uuid(3))},
                           {QStringLiteral("name"), QStringLiteral("Phone")},
                           {QStringLiteral("signingKey"), b64(key(3))},
                           {QStringLiteral("agreementKey"), b64(key(4))},
                           {QStringLiteral("machineID"), QStringLiteral("nope")},
                           {QStringLiteral("other"), 1}};
    // The break-glass key is one byte short. Being optional it is dropped and the grant stays,
    // unlike a short required key.
    const QJsonObject grant{{QStringLiteral("channel"), QStringLiteral("w-a")},
                            {QStringLiteral("workerAgreementKey"), b64(key(7))},
                            {QStringLiteral("workerSigningKey"), b64(key(8))},
                            {QStringLiteral("breakGlassKey"), b64(key(9, 31))}};
    QJsonObject object = valid;
    object.insert(QStringLiteral("peers"), QJsonArray{peer});
    object.insert(QStringLiteral("workers"), QJsonArray{grant});
    object.insert(QStringLiteral("machineID"), lowerCaseUuidText(uuid(1)));
    // Name and relay token must be present as text, but they may be empty.
    object.insert(QStringLiteral("machineName"), QStringLiteral(""));
    object.insert(QStringLiteral("relayToken"), QStringLiteral(""));
    object.remove(QStringLiteral("rootSigningKey"));
    const SupervisorIdentity read = SupervisorIdentity::fromEnvValue(blobOf(object));
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(read.peers, (QList<SupervisorPeer>{{uuid(3), QStringLiteral("Phone"), key(3), key(4), std::nullopt}}));
    EXPECT_EQ(read.workers, (QList<SupervisorWorkerGrant>{{QStringLiteral("w-a"), key(7), key(8), std::nullopt}}));
    EXPECT_EQ(read.machineID, uuid(1));
    EXPECT_TRUE(read.machineName.isEmpty());
    EXPECT_TRUE(read.relayToken.isEmpty());
    EXPECT_FALSE(read.rootSigningKey);

    // Not a list of objects: no peers, no grants, no error.
    for (const QJsonValue& notAList : {QJsonValue(QStringLiteral("text")), QJsonValue(QJsonArray{peer, 3}), QJsonValue(7)}) {
        // The second value holds a perfectly good peer next to the number 3. One element that is
        // not an object empties the whole list; the good peer is not kept.
        QJsonObject odd = valid;
        odd.insert(QStringLiteral("peers"), notAList);
        odd.insert(QStringLiteral("workers"), notAList);
        const SupervisorIdentity lenient = SupervisorIdentity::fromEnvValue(blobOf(odd));
        EXPECT_TRUE(lenient.peers.isEmpty());
        EXPECT_TRUE(lenient.workers.isEmpty());
    }
}

TEST(SupervisorIdentity, EqualityFollowsFieldsAndOrder)
{
    const SupervisorIdentity identity = fullIdentity();
    SupervisorIdentity reordered = identity;
    // The same peers in another order make a different identity.
    std::swap(reordered.peers[0], reordered.peers[1]);
    EXPECT_NE(reordered, identity);
    // Two identities built separately but equal must hash alike. Nothing is asked of the hashes of
    // unequal ones.
    EXPECT_EQ(qHash(fullIdentity()), qHash(identity));
    SupervisorIdentity otherKey = identity;
    // Changing one private key is enough to make them unequal, so the comparison covers secret
    // members too.
    otherKey.signingPrivateKey = crypto::SecureBytes(key(40));
    EXPECT_NE(otherKey, identity);
    // The log name is the machine id, not the machine name or any key.
    EXPECT_EQ(identity.logName(), uuidText(uuid(1)));
}

// Peers and grants are also coded on their own, outside the blob, and there the rules are looser
// than those of fromEnvValue.
TEST(SupervisorIdentity, PeersAndGrantsRecordCoding)
{
    // The agreement key is just 5 bytes long and still makes the round trip: the record coding
    // does not check key lengths.
    const SupervisorPeer peer{uuid(3), QStringLiteral("Phone"), key(3), key(4, 5), uuid(4)};
    const SupervisorWorkerGrant grant{QStringLiteral("w-a"), key(7), key(8), std::nullopt};
    EXPECT_EQ(decodeJson<SupervisorPeer>(encodeJson(peer)), peer);
    EXPECT_EQ(decodeJson<SupervisorWorkerGrant>(encodeJson(grant)), grant);
    // Pins the exact text: members in this order, and no breakGlassKey when there is none.
    EXPECT_EQ(encodeJson(grant), "{\"channel\":\"w-a\",\"workerAgreementKey\":\"" + key(7).toBase64()
                                     + "\",\"workerSigningKey\":\"" + key(8).toBase64() + "\"}");
    EXPECT_TRUE(encodeJson(peer).contains("\"machineID\":\"00000000-0000-4000-8000-000000000004\""));
    // Empty keys and the unknown member "x" are accepted here.
    EXPECT_EQ(decodeJson<SupervisorWorkerGrant>("{\"channel\":\"w-a\",\"workerAgreementKey\":\"\","
                                                "\"workerSigningKey\":\"\",\"x\":1}")
                  .channel,
              QStringLiteral("w-a"));
    // Name and keys are absent, and the record coding does insist on required members.
    EXPECT_THROW((void)decodeJson<SupervisorPeer>("{\"deviceID\":\"00000000-0000-4000-8000-000000000003\"}"),
                 DecodingError);
}

} // namespace
} // namespace quillmar::tests
