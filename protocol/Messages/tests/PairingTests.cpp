// The pairing transcript, its hash and the four pairing messages.

#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/PairingMessage.h"
#include "protocol/Messages/PairingTranscript.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Fills key and hash fields with one repeated character, so a Base64 string in the expected text
// can be traced back to its field: bytes(3, 'd') is "ddd", which is written as ZGRk.
QByteArray bytes(int count, char fill)
{
    return QByteArray(count, fill);
}

// Sets each member except macMLDSAPublicKey, which stays absent, and version, whose default of 1
// shows up in the expected text. kXWingTranscriptText spells out these same values, so a value
// changed here has to be changed there too.
PairingTranscript xwingTranscript()
{
    PairingTranscript t;
    t.machineID = sampleUuid(1);
    t.deviceID = DeviceID(sampleUuid(2));
    t.token = q("tok-123");
    // Taken from the live suite list rather than written out. The expected text holds [1,2], so
    // adding, dropping or reordering an advertised suite makes GoldenText fail.
    t.macAdvertisedSuites = crypto_suite::wireNumbers(crypto_suite::macAdvertised());
    t.deviceSupportedSuites = {1, 2, 3};
    t.negotiatedSuite = 2;
    t.deviceSigningKey = bytes(32, 'a');
    t.deviceAgreementKey = bytes(32, 'b');
    t.deviceKemPublicKey = bytes(6, 'c');
    t.deviceMLDSAPublicKey = bytes(3, 'd');
    t.macSigningKey = bytes(32, 'e');
    t.macAgreementKey = bytes(32, 'f');
    t.kemCiphertext = bytes(6, 'g');
    return t;
}

// The bytes both ends hash. Keys that differ in letter case sort by UTF-16 code unit, upper
// case first ("macAgreementKey" < "macMLDSAPublicKey" < "macSigningKey" < "machineID"); a
// change of collation changes every transcript hash and breaks pairing with phones.
const char* const kXWingTranscriptText =
    "{\"deviceAgreementKey\":\"YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI=\","
    "\"deviceID\":\"6BA7B812-9DAD-41D1-80B4-00C04FD430C8\","
    "\"deviceKemPublicKey\":\"Y2NjY2Nj\",\"deviceMLDSAPublicKey\":\"ZGRk\","
    "\"deviceSigningKey\":\"YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=\","
    "\"deviceSupportedSuites\":[1,2,3],\"kemCiphertext\":\"Z2dnZ2dn\","
    "\"macAdvertisedSuites\":[1,2],"
    "\"macAgreementKey\":\"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY=\","
    "\"macSigningKey\":\"ZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWU=\","
    "\"machineID\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\",\"negotiatedSuite\":2,"
    "\"token\":\"tok-123\",\"version\":1}";

TEST(PairingTranscript, GoldenText)
{
    // Compares bytes, not parsed JSON: key order, the lack of spaces, padded Base64 and upper-case
    // UUIDs are all part of what is hashed.
    EXPECT_EQ(encodeJson(xwingTranscript()), QByteArray(kXWingTranscriptText));
    // The hash is plain SHA-256 over exactly that text, with no prefix, length or trailing newline
    // added.
    EXPECT_EQ(xwingTranscript().transcriptHash(), QCryptographicHash::hash(kXWingTranscriptText, QCryptographicHash::Sha256));

    // An absent optional has to vanish from the text, not appear as null, since a null would be
    // hashed as well. The replacement below therefore cuts out the key, its value and the comma
    // after it.
    PairingTranscript withoutMLDSA = xwingTranscript();
    withoutMLDSA.deviceMLDSAPublicKey = std::nullopt;
    const QByteArray text = encodeJson(withoutMLDSA);
    EXPECT_EQ(text, QByteArray(kXWingTranscriptText).replace("\"deviceMLDSAPublicKey\":\"ZGRk\",", ""));
    // The short fragment matches both the device and the Mac key name, so this also shows that the
    // unset macMLDSAPublicKey leaves no trace.
    EXPECT_FALSE(text.contains("MLDSA"));
    EXPECT_TRUE(text.contains("\"kemCiphertext\"") && text.contains("\"deviceKemPublicKey\""));
    EXPECT_EQ(decodeJson<PairingTranscript>(text), withoutMLDSA);
}

TEST(PairingTranscript, EveryFieldChangesTheHash)
{
    const PairingTranscript sample = xwingTranscript();
    const QByteArray hash = sample.transcriptHash();
    EXPECT_EQ(hash.size(), 32);
    // The second transcript is built afresh, so equal hashes mean the result depends on the member
    // values alone and not on the object.
    EXPECT_EQ(xwingTranscript().transcriptHash(), hash);

    // Holds one change for each of the fifteen members. A new member needs an entry here, or
    // nothing shows that it reaches the hash. The two suite lists are only reordered, so order
    // must count. An empty deviceMLDSAPublicKey must differ from "ddd", and chop and append change
    // only the length of a key.
    const std::vector<FieldChange<PairingTranscript>> changes{
        {"version", [](PairingTranscript& t) { t.version = 2; }},
        {"machineID", [](PairingTranscript& t) { t.machineID = sampleUuid(9); }},
        {"deviceID", [](PairingTranscript& t) { t.deviceID = DeviceID(sampleUuid(9)); }},
        {"token", [](PairingTranscript& t) { t.token = q("tok-124"); }},
        {"macAdvertisedSuites", [](PairingTranscript& t) { t.macAdvertisedSuites = {2, 1}; }},
        {"deviceSupportedSuites order", [](PairingTranscript& t) { t.deviceSupportedSuites = {3, 2, 1}; }},
        {"negotiatedSuite", [](PairingTranscript& t) { t.negotiatedSuite = 1; }},
        {"deviceSigningKey", [](PairingTranscript& t) { t.deviceSigningKey[0] = 'z'; }},
        {"deviceAgreementKey", [](PairingTranscript& t) { t.deviceAgreementKey[31] = 'z'; }},
        {"deviceKemPublicKey", [](PairingTranscript& t) { t.deviceKemPublicKey = std::nullopt; }},
        {"deviceMLDSAPublicKey", [](PairingTranscript& t) { t.deviceMLDSAPublicKey = QByteArray(); }},
        {"macSigningKey", [](PairingTranscript& t) { t.macSigningKey.chop(1); }},
        {"macAgreementKey", [](PairingTranscript& t) { t.macAgreementKey.append('f'); }},
        {"kemCiphertext", [](PairingTranscript& t) { t.kemCiphertext = bytes(6, 'h'); }},
        {"macMLDSAPublicKey", [](PairingTranscript& t) { t.macMLDSAPublicKey = bytes(3, 'i'); }},
    };
    checkFieldChanges<PairingTranscript>(sample, changes);
    // Starts with the sample's own hash and collects each new one, so a changed transcript must
    // differ from the sample and also from the results of all earlier changes.
    QSet<QByteArray> hashes{hash};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // A fresh copy for each pass keeps changes from piling up; otherwise a member that is left
        // out of the hash could hide behind an earlier change.
        PairingTranscript changed = sample;
        change.change(changed);
        const QByteArray changedHash = changed.transcriptHash();
        EXPECT_EQ(changedHash.size(), 32);
        EXPECT_FALSE(hashes.contains(changedHash));
        hashes.insert(changedHash);
    }
}

TEST(PairingTranscript, RequiredKeys)
{
    const QByteArray text = encodeJson(xwingTranscript());
    // These eleven keys have no default on reading. Even version, which a new transcript fills in
    // by itself, must be present in the text. The nullptr asks for the text without the member,
    // which is why keyNotFound is expected.
    for (const char* key : {"version", "machineID", "deviceID", "token", "macAdvertisedSuites", "deviceSupportedSuites",
                            "negotiatedSuite", "deviceSigningKey", "deviceAgreementKey", "macSigningKey",
                            "macAgreementKey"}) {
        SCOPED_TRACE(key);
        EXPECT_THAT([&] { (void)decodeJson<PairingTranscript>(withMember(text, key, nullptr)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    }
    // The string "null" writes a JSON null, in contrast to the nullptr above. For the four
    // optional members a null is accepted. Since macMLDSAPublicKey is not in the sample text, it
    // is added here rather than replaced.
    for (const char* key : {"deviceKemPublicKey", "deviceMLDSAPublicKey", "kemCiphertext", "macMLDSAPublicKey"}) {
        SCOPED_TRACE(key);
        EXPECT_NO_THROW((void)decodeJson<PairingTranscript>(withMember(text, key, "null")));
    }
    // A key that is present but is not Base64 is reported as dataCorrupted, so callers can tell it
    // from a missing one.
    EXPECT_THAT([&] { (void)decodeJson<PairingTranscript>(withMember(text, "deviceSigningKey", "\"not base64!\"")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
}

// The lengths 32, 32 and 1216 are the ones keyLengthsValid accepts, so HelloKeyLengths can start
// from this value and vary it. Only mlDSAPublicKey is left absent.
PairingMessage::Hello hello()
{
    PairingMessage::Hello h;
    h.deviceID = DeviceID(sampleUuid(2));
    h.deviceName = q("Ann's phone");
    h.token = q("tok-123");
    h.signingKey = bytes(32, 'a');
    h.agreementKey = bytes(32, 'b');
    h.supportedSuites = QList<quint16>{1, 2};
    h.kemPublicKey = bytes(1216, 'c');
    return h;
}

TEST(PairingMessage, RoundTripsAndFields)
{
    // The suite list is changed in two ways, by order and by absence. Setting mlDSAPublicKey to an
    // empty array counts as a change because the sample has no value there at all.
    checkFieldChanges<PairingMessage::Hello>(hello(), {
        {"deviceID", [](PairingMessage::Hello& h) { h.deviceID = DeviceID(sampleUuid(3)); }},
        {"deviceName", [](PairingMessage::Hello& h) { h.deviceName = q("Ben's phone"); }},
        {"token", [](PairingMessage::Hello& h) { h.token = q("tok-9"); }},
        {"signingKey", [](PairingMessage::Hello& h) { h.signingKey[0] = 'x'; }},
        {"agreementKey", [](PairingMessage::Hello& h) { h.agreementKey[0] = 'x'; }},
        {"supportedSuites order", [](PairingMessage::Hello& h) { h.supportedSuites = QList<quint16>{2, 1}; }},
        {"supportedSuites absent", [](PairingMessage::Hello& h) { h.supportedSuites = std::nullopt; }},
        {"kemPublicKey", [](PairingMessage::Hello& h) { h.kemPublicKey = std::nullopt; }},
        {"mlDSAPublicKey", [](PairingMessage::Hello& h) { h.mlDSAPublicKey = QByteArray(); }},
    });

    // The members are given by position. The two 32-byte keys are neighbours of the same type, so
    // swapping them would still compile. The nullopt before the last value is macMLDSAPublicKey,
    // which the check on the accept object below expects to be missing.
    const PairingMessage::Accept xwingAccept{DeviceID(sampleUuid(2)), bytes(32, 'e'), bytes(32, 'f'), sampleUuid(1),
                                             q("Studio Mac"), quint16(2), bytes(1120, 'g'), std::nullopt, bytes(32, 'h')};
    const QList<PairingMessage> messages{
        PairingMessage{hello()},
        PairingMessage{xwingAccept},
        PairingMessage{PairingMessage::Confirm{DeviceID(sampleUuid(2)), bytes(32, 'h')}},
        PairingMessage{PairingMessage::Reject{q("invalid or expired token")}},
    };
    for (const PairingMessage& message : messages) {
        const QByteArray text = encodeJson(message);
        SCOPED_TRACE(text.left(40).toStdString());
        const auto read = decodeJson<PairingMessage>(text);
        EXPECT_EQ(read, message);
        // Messages that compare equal must hash equal, or a hashed container would not find one
        // that has been through the wire.
        EXPECT_EQ(qHash(read), qHash(message));
    }
    // Same members under another case are another message.
    EXPECT_NE(messages[0], messages[1]);

    const QJsonObject accept = parseJson(encodeJson(messages[1])).toObject().value(u"accept").toObject();
    EXPECT_EQ(accept.value(u"suite").toInt(), 2);
    // 32 bytes make 11 Base64 groups of 4 characters, the last one padded, hence 44.
    EXPECT_EQ(accept.value(u"transcriptHash").toString().size(), 44);
    EXPECT_FALSE(accept.contains(u"macMLDSAPublicKey"));

    // Leaves out the suite, the ciphertext, the Mac ML-DSA key and the transcript hash. Only five
    // keys may remain in the text; QJsonObject::keys() returns them sorted, so the expected list
    // is alphabetical.
    const PairingMessage classic{PairingMessage::Accept{DeviceID(sampleUuid(2)), bytes(32, 'e'), bytes(32, 'f'),
                                                        sampleUuid(1), q("Studio Mac"), {}, {}, {}, {}}};
    EXPECT_EQ(parseJson(encodeJson(classic)).toObject().value(u"accept").toObject().keys(),
              (QStringList{q("deviceID"), q("macAgreementKey"), q("macSigningKey"), q("machineID"), q("machineName")}));
}

TEST(PairingMessage, Reading)
{
    const QByteArray helloText = encodeJson(PairingMessage{hello()});
    const QByteArray rejectMember = "\"reject\":{\"reason\":\"x\"}";
    // Drops the closing brace of the hello text and appends a second member, which gives one
    // object with two known message keys.
    const QByteArray both = helloText.left(helloText.size() - 1) + "," + rejectMember + "}";
    // Two known keys, no key and one unknown key all end in the same failure at the root path.
    // What is counted is the keys that name a message.
    for (const QByteArray& text : {both, QByteArray("{}"), QByteArray("{\"goodbye\":{}}")}) {
        SCOPED_TRACE(text.left(60).toStdString());
        EXPECT_THAT([&] { (void)decodeJson<PairingMessage>(text); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch, q(""), q("Invalid number of keys found, expected one.")));
    }
    // An unknown key beside a known one is not counted, so the hello is still read.
    const QByteArray extra = helloText.left(helloText.size() - 1) + ",\"x\":1}";
    EXPECT_EQ(decodeJson<PairingMessage>(extra), PairingMessage{hello()});

    PairingMessage::Hello bare = hello();
    bare.supportedSuites = std::nullopt;
    bare.kemPublicKey = std::nullopt;
    const QByteArray bareText = encodeJson(PairingMessage{bare});
    EXPECT_FALSE(bareText.contains("supportedSuites") || bareText.contains("kemPublicKey"));
    EXPECT_EQ(decodeJson<PairingMessage>(bareText), PairingMessage{bare});
    // A suite list keeps numbers that name no suite.
    const QByteArray oddText =
        QByteArray("{\"hello\":") + withMember(canonicalJson(toJson(bare)), "supportedSuites", "[9,2]") + "}";
    // The list is put into the inner hello object and the outer key is wrapped around it by hand.
    // Both the unknown 9 and its place before 2 must survive reading.
    const auto odd = decodeJson<PairingMessage>(oddText);
    EXPECT_EQ(std::get<PairingMessage::Hello>(odd.message).supportedSuites, (QList<quint16>{9, 2}));

    // The message key is found but transcriptHash is missing inside it, so the failure is
    // keyNotFound and not the one about the number of keys.
    const QByteArray confirmText = "{\"confirm\":{\"deviceID\":\"" + uuidText(sampleUuid(2)).toLatin1() + "\"}}";
    EXPECT_THAT([&] { (void)decodeJson<PairingMessage>(confirmText); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_THROW((void)decodeJson<PairingMessage>("{\"reject\":null}"), DecodingError);
    // The path joins the message key and the member with a dot, so an error names the exact field.
    EXPECT_THAT([] { (void)decodeJson<PairingMessage>("{\"confirm\":{\"deviceID\":\"nope\",\"transcriptHash\":\"\"}}"); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted, q("confirm.deviceID"),
                                    q("Attempted to decode UUID from invalid UUID string nope.")));
}

TEST(PairingMessage, HelloKeyLengths)
{
    struct Case {
        int signing;
        int agreement;
        std::optional<int> kem;
        bool valid;
    };
    // Each fixed length is tried one below and one above. The KEM key may be absent, but once
    // present it must be exactly 1216 bytes, so an empty key (0) is refused while nullopt passes.
    const Case cases[] = {
        {32, 32, 1216, true}, {32, 32, std::nullopt, true}, {31, 32, 1216, false}, {33, 32, 1216, false},
        {32, 31, 1216, false}, {32, 33, std::nullopt, false}, {32, 32, 1215, false}, {32, 32, 1217, false},
        {32, 32, 0, false},
    };
    for (const Case& c : cases) {
        // An absent KEM key is printed as -1, to keep that row apart from the one with length 0.
        SCOPED_TRACE(testing::Message() << c.signing << "/" << c.agreement << "/" << c.kem.value_or(-1));
        PairingMessage::Hello h = hello();
        h.signingKey = bytes(c.signing, 'a');
        h.agreementKey = bytes(c.agreement, 'b');
        // The explicit optional gives both branches a common type, and *c.kem is read only when a
        // length is set.
        h.kemPublicKey = c.kem ? std::optional<QByteArray>(bytes(*c.kem, 'c')) : std::nullopt;
        EXPECT_EQ(h.keyLengthsValid(), c.valid);
    }
}

} // namespace
