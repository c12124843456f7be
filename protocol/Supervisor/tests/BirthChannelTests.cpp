// The birth channel's frames, key schedule and sealed text, and the birth manifest's JSON.

#include "protocol/Supervisor/BirthChannel.h"
#include "protocol/Supervisor/BirthManifest.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/X25519.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

using Frame = BirthFrame;

// A recognizable filler: `bytes(2)` is 32 bytes of value 2. Different fill values let a mix-up
// between two fields show as inequality.
QByteArray bytes(char fill, qsizetype size = 32) { return QByteArray(size, fill); }

// Samples of the frame kinds, with optional members both set and unset. The tests pick entries by
// position (0 is the hello, 5 the phase without detail, 7 the bare ack), so new samples belong at
// the end.
QList<Frame> everyFrame()
{
    return {
        {Frame::Hello{1, bytes(1, 16), bytes(2), bytes(3)}},
        {Frame::Accept{bytes(4, 16), bytes(5), bytes(6)}},
        {Frame::Grant{QByteArray("{\"relayURL\":\"wss://r/x\"}")}},
        {Frame::Chunk{QStringLiteral("worker"), 2, 5, bytes(7, 100)}},
        {Frame::Phase{QStringLiteral("pulling"), QStringLiteral("image 1/2")}},
        {Frame::Phase{QStringLiteral("started"), std::nullopt}},
        {Frame::Ack{QStringLiteral("chunk"), QStringLiteral("worker"), 2}},
        {Frame::Ack{QStringLiteral("grant"), std::nullopt, std::nullopt}},
        {Frame::Born{QStringLiteral("sup-1"), QStringLiteral("wrk-1")}},
        {Frame::Failed{QStringLiteral("no image")}},
        {Frame::Run{}},
    };
}

// Text that does not parse gives an empty object, so a comparison fails instead of crashing.
// Comparing objects also ignores the order of members.
QJsonObject objectOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// Each frame must survive both the plain and the sealed form. The hello's MAC is mere filler here,
// so the round trip also shows that decoding does not verify it; that is left to `verifyHello`.
TEST(BirthChannel, EveryFrameRoundTripsPlainAndSealed)
{
    const QByteArray key = bytes(42);
    for (const Frame& frame : everyFrame()) {
        const std::optional<QString> text = BirthChannelCodec::encode(frame);
        ASSERT_TRUE(text);
        SCOPED_TRACE(text->toStdString());
        // A frame stays on one line of text.
        EXPECT_FALSE(text->contains(u'\n'));
        EXPECT_EQ(BirthChannelCodec::decode(*text), frame);
        const std::optional<QString> sealed = BirthChannelCodec::seal(frame, key);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(BirthChannelCodec::open(*sealed, key), frame);
    }
    // Pins the member names and types on the wire. A round trip alone would still pass if encoder
    // and decoder changed a name together.
    const QJsonObject hello = objectOf(*BirthChannelCodec::encode(everyFrame().at(0)));
    EXPECT_EQ(hello, (QJsonObject{{QStringLiteral("t"), QStringLiteral("hello")},
                                  {QStringLiteral("v"), 1},
                                  {QStringLiteral("n"), QString::fromLatin1(bytes(1, 16).toBase64())},
                                  {QStringLiteral("e"), QString::fromLatin1(bytes(2).toBase64())},
                                  {QStringLiteral("m"), QString::fromLatin1(bytes(3).toBase64())}}));
    // An unset optional member is left out, not written as null; the ack below shows the same for
    // two members.
    EXPECT_EQ(objectOf(*BirthChannelCodec::encode(everyFrame().at(5))),
              (QJsonObject{{QStringLiteral("t"), QStringLiteral("phase")}, {QStringLiteral("step"), QStringLiteral("started")}}));
    EXPECT_EQ(objectOf(*BirthChannelCodec::encode(everyFrame().at(7))), (QJsonObject{{QStringLiteral("t"), QStringLiteral("ack")}, {QStringLiteral("of"), QStringLiteral("grant")}}));
}

TEST(BirthChannel, SealedTextsOpenOnlyUnderTheirKey)
{
    const QByteArray key = bytes(42);
    const Frame frame{Frame::Failed{QStringLiteral("x")}};
    const QString first = *BirthChannelCodec::seal(frame, key);
    const QString second = *BirthChannelCodec::seal(frame, key);
    // Sealing the same frame twice under one key must give different texts, so a repeated frame
    // does not show as a repeated text.
    EXPECT_NE(first, second);
    EXPECT_EQ(BirthChannelCodec::open(second, key), frame);
    const QJsonObject sealed = objectOf(first);
    // Only the marker and the box are visible from outside; nothing about the kind of frame inside
    // may be added.
    EXPECT_EQ(sealed.size(), 2);
    EXPECT_EQ(sealed.value(QStringLiteral("t")), QStringLiteral("sealed"));

    // Shortens the box by one byte and wraps it again as valid base64 in valid JSON, so the cut is
    // the only thing `open` can object to.
    QByteArray box = QByteArray::fromBase64(sealed.value(QStringLiteral("b")).toString().toLatin1());
    box.chop(1);
    const QString cut = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("t"), QStringLiteral("sealed")},
                                  {QStringLiteral("b"), QString::fromLatin1(box.toBase64())}})
            .toJson(QJsonDocument::Compact));
    const QString plain = *BirthChannelCodec::encode(frame);
    // Each row spoils one thing, and `open` must return nothing rather than throw. The plain frame
    // row matters most: an unsealed text must not pass where a sealed one is expected.
    for (const auto& [name, text, openKey] : {std::tuple{"another key", first, bytes(43)},
                                              std::tuple{"last byte cut", cut, key},
                                              std::tuple{"plain frame", plain, key},
                                              std::tuple{"not json", QStringLiteral("sealed"), key}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(BirthChannelCodec::open(text, openKey));
    }
    // The reverse of the plain frame row: the plain decoder does not take a sealed text.
    EXPECT_FALSE(BirthChannelCodec::decode(first));
    // `openBytes` throws where `open` returns nothing. This line proves that it throws at all; the
    // block below checks only the code and would pass silently if nothing were thrown.
    EXPECT_THROW((void)BirthChannelCodec::openBytes(bytes(0, 27), key), crypto::CryptoError);
    try {
        (void)BirthChannelCodec::openBytes(bytes(0, 27), key);
    } catch (const crypto::CryptoError& error) {
        EXPECT_EQ(error.code(), crypto::CryptoErrorCode::boxTooShort);
    }
}

// Shows where decoding is lenient and where it is strict: extra members are ignored and optional
// members of the wrong type become none, but a required member that is absent or of the wrong type
// refuses the frame.
TEST(BirthChannel, DecodeEdges)
{
    // Eight bytes instead of the 16 used above: decoding does not hold the nonce to one length.
    const QString n = QString::fromLatin1(bytes(1, 8).toBase64());
    struct Row {
        const char* text;
        std::optional<Frame> expected;
    };
    // %V stands without quotes so that a row can put in a number, a fraction or a quoted string;
    // %N is already inside quotes.
    const QByteArray hello = "{\"t\":\"hello\",\"v\":%V,\"n\":\"%N\",\"e\":\"" + bytes(2).toBase64() + "\",\"m\":\""
                             + bytes(3).toBase64() + "\"}";
    // Base64 has no percent sign, so the replacements cannot touch the two encoded keys.
    const auto helloWith = [&](const char* v, const QString& nonce) {
        return QString::fromLatin1(hello).replace(QStringLiteral("%V"), QLatin1StringView(v)).replace(QStringLiteral("%N"), nonce);
    };
    // The nonce "AQ" is refused only for its missing padding, since "AQ==" would be the single
    // byte 1. In the ack row, "i" as a string and "ctx" as a number both turn into none, while the
    // number under "b" in the chunk row refuses the frame.
    const QList<std::pair<QString, std::optional<Frame>>> rows{
        {QStringLiteral("{\"t\":\"run\",\"extra\":1}"), Frame{Frame::Run{}}},
        {QStringLiteral("{\"t\":\"ack\",\"of\":\"chunk\",\"i\":\"3\",\"ctx\":7}"),
         Frame{Frame::Ack{QStringLiteral("chunk"), std::nullopt, std::nullopt}}},
        {QStringLiteral("{\"t\":\"phase\",\"step\":\"s\"}"), Frame{Frame::Phase{QStringLiteral("s"), std::nullopt}}},
        {helloWith("1", n), Frame{Frame::Hello{1, bytes(1, 8), bytes(2), bytes(3)}}},
        {helloWith("1.5", n), std::nullopt},
        {helloWith("\"1\"", n), std::nullopt},
        {helloWith("1", QStringLiteral("AQ*B")), std::nullopt},
        {helloWith("1", QStringLiteral("AQ")), std::nullopt},
        {QStringLiteral("[{\"t\":\"run\"}]"), std::nullopt},
        {QStringLiteral("{\"t\":\"sealed\",\"b\":\"AAAA\"}"), std::nullopt},
        {QStringLiteral("{\"t\":\"rerun\"}"), std::nullopt},
        {QStringLiteral("{\"t\":1}"), std::nullopt},
        {QStringLiteral("{\"t\":\"born\",\"sup\":\"a\"}"), std::nullopt},
        {QStringLiteral("{\"t\":\"chunk\",\"ctx\":\"w\",\"i\":1,\"c\":2,\"b\":3}"), std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(BirthChannelCodec::decode(text), expected);
    }
}

// Checks how the channel id, the hello's MAC and the sealing key depend on their inputs: the same
// inputs give the same result, and a change in one input gives another.
TEST(BirthChannel, KeySchedule)
{
    const QString id = BirthChannelCodec::channelID("secret one");
    // The prefix and 32 lowercase hex digits, 34 characters in all.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^b-[0-9a-f]{32}$")).match(id).hasMatch());
    EXPECT_NE(BirthChannelCodec::channelID("secret two"), id);
    EXPECT_EQ(BirthChannelCodec::channelID("secret one"), id);

    const QByteArray secret = bytes(9);
    const QByteArray nonce = bytes(1, 32);
    const QByteArray ephemeral = bytes(2, 32);
    // The reference value; the comparisons below differ from it in one respect each.
    const QByteArray mac = *BirthChannelCodec::helloMAC(secret, 1, nonce, ephemeral);
    EXPECT_EQ(mac.size(), 32);
    EXPECT_NE(*BirthChannelCodec::helloMAC(secret, 2, nonce, ephemeral), mac);
    EXPECT_NE(*BirthChannelCodec::helloMAC(secret, 1, bytes(3, 32), ephemeral), mac);
    EXPECT_NE(*BirthChannelCodec::helloMAC(secret, 1, nonce, bytes(3, 32)), mac);
    // Swaps two inputs of equal length, so only their order differs. The MAC must bind each value
    // to its place.
    EXPECT_NE(*BirthChannelCodec::helloMAC(secret, 1, ephemeral, nonce), mac);
    // 4294967295 is the largest 32-bit unsigned number and still accepted; one more, or a negative
    // version, gives no MAC instead of wrapping round.
    EXPECT_TRUE(BirthChannelCodec::helloMAC(secret, 4294967295LL, nonce, ephemeral));
    EXPECT_FALSE(BirthChannelCodec::helloMAC(secret, 4294967296LL, nonce, ephemeral));
    EXPECT_FALSE(BirthChannelCodec::helloMAC(secret, -1, nonce, ephemeral));

    Frame::Hello hello{1, nonce, ephemeral, mac};
    EXPECT_TRUE(BirthChannelCodec::verifyHello(secret, hello));
    EXPECT_FALSE(BirthChannelCodec::verifyHello(bytes(8), hello));
    // Flips one bit in the last of the 32 bytes, which a comparison that stopped early would miss.
    hello.mac[31] = char(hello.mac[31] ^ 1);
    EXPECT_FALSE(BirthChannelCodec::verifyHello(secret, hello));
    // Removes the very byte that was flipped. The 31 bytes left all match, so this shows that a
    // correct but shorter MAC is refused.
    hello.mac.chop(1);
    EXPECT_FALSE(BirthChannelCodec::verifyHello(secret, hello));

    // Both ends agree on the sealing key from their own fresh key and the other's public half.
    const auto a = crypto::X25519PrivateKey::generate();
    const auto b = crypto::X25519PrivateKey::generate();
    // Both ends pass the salt and the two texts in the same order. The check with "two" before
    // "one" shows that an end putting its own value first would arrive at another key.
    const crypto::SecureBytes keyA = BirthChannelCodec::sealKey(a.derive(b.publicKey()).view(), "salt", "one", "two");
    const crypto::SecureBytes keyB = BirthChannelCodec::sealKey(b.derive(a.publicKey()).view(), "salt", "one", "two");
    EXPECT_EQ(keyA.size(), 32);
    EXPECT_EQ(keyA, keyB);
    EXPECT_NE(BirthChannelCodec::sealKey(a.derive(b.publicKey()).view(), "salt", "two", "one"), keyA);
    const Frame run{Frame::Run{}};
    // Beyond equal bytes, a frame sealed with one end's key opens with the other's.
    EXPECT_EQ(BirthChannelCodec::open(*BirthChannelCodec::seal(run, keyA.view()), keyB.view()), run);
}

// The six texts all differ, so a value decoded into the wrong field breaks equality. Two
// environment entries are needed for the ordering check at the end of the test.
BirthManifest manifest()
{
    return BirthManifest{QStringLiteral("sup-blob"), QStringLiteral("wrk-blob"), QStringLiteral("wss://relay/x"),
                         QStringLiteral("sup"), QStringLiteral("wrk"), QStringLiteral("quillmar/worker"),
                         {{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}},
                         {{QStringLiteral("worker"), QStringLiteral("abc")}},
                         {{QStringLiteral("worker"), QStringLiteral("3")}}};
}

TEST(BirthManifest, JsonAndEquality)
{
    EXPECT_EQ(decodeJson<BirthManifest>(encodeJson(manifest())), manifest());
    // Empty maps must be written as {} and not left out, because decoding requires all nine
    // members.
    BirthManifest empty = manifest();
    empty.workerEnvironment.clear();
    empty.contextHashes.clear();
    empty.contextVersions.clear();
    const QByteArray json = encodeJson(empty);
    EXPECT_TRUE(json.contains("\"workerEnvironment\":{}"));
    EXPECT_TRUE(json.contains("\"contextHashes\":{}"));
    EXPECT_TRUE(json.contains("\"contextVersions\":{}"));
    EXPECT_EQ(decodeJson<BirthManifest>(json), empty);

    QJsonObject object = QJsonDocument::fromJson(encodeJson(manifest())).object();
    // The extra member stays in `object`, from which the bad variants are copied. The next line
    // shows it does no harm, so each refusal below comes from that variant's own change.
    object.insert(QStringLiteral("other"), 1);
    EXPECT_EQ(decodeJson<BirthManifest>(QJsonDocument(object).toJson()), manifest());
    QJsonObject noVersions = object;
    noVersions.remove(QStringLiteral("contextVersions"));
    QJsonObject numericURL = object;
    numericURL.insert(QStringLiteral("relayURL"), 5);
    // A single value of the wrong type inside a map refuses the whole manifest; it is neither
    // dropped nor turned into text.
    QJsonObject numericValue = object;
    numericValue.insert(QStringLiteral("contextHashes"), QJsonObject{{QStringLiteral("worker"), 1}});
    for (const QJsonObject& bad : {noVersions, numericURL, numericValue})
        EXPECT_THROW((void)decodeJson<BirthManifest>(QJsonDocument(bad).toJson()), DecodingError);

    // Equality looks into the maps' values, not just their keys or sizes.
    BirthManifest changed = manifest();
    changed.workerEnvironment[QStringLiteral("B")] = QStringLiteral("3");
    EXPECT_NE(changed, manifest());
    // `QMap` sorts by key, so inserting B before A gives the same map and the manifests stay
    // equal.
    BirthManifest reordered = manifest();
    reordered.workerEnvironment.clear();
    reordered.workerEnvironment.insert(QStringLiteral("B"), QStringLiteral("2"));
    reordered.workerEnvironment.insert(QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(reordered, manifest());
}

} // namespace
} // namespace quillmar::tests
