/*
 * Pins down the envelope's JSON, its signature and its frame, mostly by comparing exact bytes. The
 * tests start from one fixed draft, change a single thing and check either the result or the kind
 * of error. Several run the same input through two routes, the envelope's own coding and signing
 * and the codec's, because both must agree. Frames are also built by hand here, so that prefixes,
 * bodies and signatures the encoder would not produce can be fed to the decoder.
 */
#include "protocol/Link/Envelope.h"
#include "protocol/Link/EnvelopeCodec.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/tests/OpensslVerify.h"

#include "CodingMatchers.h"
#include "ProtocolMatchers.h"
#include "TestPayloads.h"

#include <QJsonDocument>
#include <QtEndian>

#include <gmock/gmock.h>

#include <functional>
#include <limits>

namespace quillmar::link {
namespace {

using quillmar::tests::ThrowsDecodingError;
using tests::ThrowsProtocolError;
using tests::screenshot;

// Made once from a fixed seed. Ed25519 signatures are deterministic, so two routes that sign the
// same text with this key can be compared byte for byte.
const crypto::Ed25519PrivateKey& macKey()
{
    static const auto key = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, '\x07'));
    return key;
}

// 2023-11-14T22:13:20.1234567Z: finer than the wire keeps.
Envelope draft(Payload payload = screenshot(QStringLiteral("a/b")), std::optional<CryptoSuite> suite = std::nullopt)
{
    // The last member, the signature, is left empty; tests that need one call `sign` or
    // `signEncoded`.
    return Envelope{*parseUuid(u"6BA7B811-9DAD-41D1-80B4-00C04FD430C8"),
                    42,
                    Date::fromUnixSeconds(1'700'000'000.1234567),
                    *DeviceID::fromString(u"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                    std::move(payload),
                    suite,
                    {}};
}

// The declared length is separate from the body so that a test can make the two disagree. A
// declared 300 becomes the bytes 00 00 01 2C.
QByteArray frameOf(const QByteArray& body, quint32 declared)
{
    QByteArray frame(4, '\0');
    qToBigEndian(declared, frame.data());
    return frame + body;
}
QByteArray frameOf(const QByteArray& body) { return frameOf(body, static_cast<quint32>(body.size())); }

// The expected texts are written out in full because the signature covers these exact bytes: a
// change in member order, spacing or slash escaping would break verification between peers.
TEST(Envelope, WireFormAndSignedView)
{
    const Envelope classic = draft();
    // The signed text has no signature member at all, and the timestamp is cut to .123.
    EXPECT_EQ(classic.signingBytes(),
              "{\"id\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\",\"payload\":{\"screenshotRequest\":{\"reference\":\"a/b\"}},"
              "\"sender\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\"sequence\":42,\"timestamp\":\"2023-11-14T22:13:20.123Z\"}");
    // The unsigned envelope still carries the member, as an empty string in its alphabetical place
    // between sequence and timestamp.
    EXPECT_EQ(encodeJson(classic),
              "{\"id\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\",\"payload\":{\"screenshotRequest\":{\"reference\":\"a/b\"}},"
              "\"sender\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\"sequence\":42,\"signature\":\"\","
              "\"timestamp\":\"2023-11-14T22:13:20.123Z\"}");
    // An absent suite counts as classic when asked for, yet adds no member to either text.
    EXPECT_EQ(classic.effectiveSuite(), CryptoSuite::classic);

    const Envelope xwing = draft(screenshot(QStringLiteral("a/b")), CryptoSuite::xwing);
    // The suite travels as a number and sorts after the signature, so in the signed text it comes
    // directly before the timestamp.
    EXPECT_TRUE(xwing.signingBytes().contains(",\"suite\":2,\"timestamp\""));
    EXPECT_TRUE(encodeJson(xwing).contains(",\"signature\":\"\",\"suite\":2,"));
    EXPECT_EQ(xwing.effectiveSuite(), CryptoSuite::xwing);

    // An absent suite is neither equal to nor hashed like classic.
    const Envelope explicitClassic = draft(screenshot(QStringLiteral("a/b")), CryptoSuite::classic);
    EXPECT_NE(classic, explicitClassic);
    EXPECT_NE(qHash(classic), qHash(explicitClassic));

    // Round trip through a frame: equal, at millisecond precision.
    const Envelope signedEnvelope = classic.sign(macKey());
    // The frame drops what lies below a millisecond, so the expectation is rounded before the
    // comparison. The signature stays valid because the signed text holds the same cut timestamp.
    Envelope expected = signedEnvelope;
    expected.timestamp = expected.timestamp.roundedToMilliseconds();
    EXPECT_EQ(EnvelopeCodec::decodeFrame(EnvelopeCodec::encodeFrame(signedEnvelope)), expected);
    EXPECT_EQ(qHash(EnvelopeCodec::decodeFrame(EnvelopeCodec::encodeFrame(signedEnvelope))), qHash(expected));
}

TEST(Envelope, DecodingRules)
{
    // Starts from a sound envelope, so each failure below comes from the one member that was
    // changed.
    const QJsonObject good = QJsonDocument::fromJson(encodeJson(draft().sign(macKey()))).object();
    // An undefined value removes the member, while a JSON null is stored as null; the two must
    // give different errors. The old signature is kept, which does no harm as plain decoding does
    // not check it.
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject object = good;
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    struct Bad {
        const char* key;
        QJsonValue value;
        DecodingErrorKind kind;
    };
    const QJsonValue missing(QJsonValue::Undefined);
    // The kinds follow a pattern: an absent member is `keyNotFound`, a null one `valueNotFound`, a
    // wrong JSON type `typeMismatch`, and a right type with an impossible value `dataCorrupted`.
    // So "42" as text is a mismatch, while -1 is a number out of range.
    const Bad cases[] = {
        {"id", missing, DecodingErrorKind::keyNotFound},
        {"id", QStringLiteral("not-a-uuid"), DecodingErrorKind::dataCorrupted},
        {"sequence", missing, DecodingErrorKind::keyNotFound},
        {"sequence", QStringLiteral("42"), DecodingErrorKind::typeMismatch},
        {"sequence", -1, DecodingErrorKind::dataCorrupted},
        {"timestamp", missing, DecodingErrorKind::keyNotFound},
        {"timestamp", 1.5, DecodingErrorKind::typeMismatch},
        {"sender", missing, DecodingErrorKind::keyNotFound},
        {"sender", QJsonValue::Null, DecodingErrorKind::valueNotFound},
        {"payload", missing, DecodingErrorKind::keyNotFound},
        {"payload", QStringLiteral("screenshotRequest"), DecodingErrorKind::typeMismatch},
        {"payload", QJsonObject{{QStringLiteral("screenshotRequest"), QJsonObject{}}}, DecodingErrorKind::keyNotFound},
        {"suite", 7, DecodingErrorKind::dataCorrupted},
        {"suite", QStringLiteral("2"), DecodingErrorKind::typeMismatch},
        {"signature", missing, DecodingErrorKind::keyNotFound},
        {"signature", QStringLiteral("***"), DecodingErrorKind::dataCorrupted},
    };
    for (const Bad& bad : cases) {
        const QByteArray text = with(QString::fromLatin1(bad.key), bad.value);
        SCOPED_TRACE(text.toStdString());
        EXPECT_THAT([&] { (void)decodeJson<Envelope>(text); }, ThrowsDecodingError(bad.kind));
        // The codec reads the header and the payload in separate steps, and must still report the
        // same kind as the plain decoder.
        EXPECT_THAT([&] { (void)EnvelopeCodec::decodeFrame(frameOf(text)); }, ThrowsDecodingError(bad.kind));
    }
    EXPECT_THAT([&] { (void)decodeJson<Envelope>(with(QStringLiteral("timestamp"), QStringLiteral("yesterday"))); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted, QStringLiteral("Bad ISO-8601 date: yesterday")));

    // The suite is the one optional member: null reads like an absent one. Number 3 is known,
    // whereas 7 in the table above is refused rather than taken as absent.
    EXPECT_EQ(decodeJson<Envelope>(with(QStringLiteral("suite"), QJsonValue::Null)).suite, std::nullopt);
    EXPECT_EQ(decodeJson<Envelope>(with(QStringLiteral("suite"), 3)).suite, CryptoSuite::xwingMLDSA);
    // An empty signature is readable; it fails only at verification, as the next test shows.
    EXPECT_EQ(decodeJson<Envelope>(with(QStringLiteral("signature"), QString())).signature, QByteArray());
    // Unlike an unknown suite, an unknown payload case is no error: its name is kept in an
    // `UnsupportedCase`.
    const Envelope unknown = decodeJson<Envelope>(with(QStringLiteral("payload"), QJsonObject{{QStringLiteral("bell"), QJsonObject{}}}));
    EXPECT_EQ(unknown.payload, Payload(Payload::UnsupportedCase{QStringLiteral("bell")}));
}

TEST(Envelope, SignatureCoversEveryFieldButItself)
{
    // Signed with a suite present, so that both changing it and removing it can be tried below.
    const Envelope original = draft(screenshot(QStringLiteral("a/b")), CryptoSuite::xwing).sign(macKey());
    // An assertion rather than an expectation, since the changes below cut the signature and index
    // into it.
    ASSERT_EQ(original.signature.size(), 64);
    const QByteArray publicKey = macKey().publicKey();
    EXPECT_NO_THROW(original.verify(publicKey));
    EXPECT_NO_THROW((void)EnvelopeCodec::decodeHeader(EnvelopeCodec::encodeFrame(original)).verify(publicKey));
    // OpenSSL checks the signature independently, so an error shared by this code's signing and
    // verifying would still show.
    EXPECT_TRUE(crypto::tests::opensslVerifiesEd25519(publicKey, original.signingBytes(), original.signature));

    // Each entry changes one thing. The timestamp moves by a whole millisecond because a smaller
    // step could vanish from the signed text. Signatures of 63 and 65 bytes must give the same
    // error as a wrong one of 64.
    const std::pair<const char*, std::function<void(Envelope&)>> changes[] = {
        {"id", [](Envelope& e) { e.id = randomUuid(); }},
        {"sequence", [](Envelope& e) { ++e.sequence; }},
        {"timestamp", [](Envelope& e) { e.timestamp = e.timestamp.addingMilliseconds(1); }},
        {"sender", [](Envelope& e) { e.sender = DeviceID::random(); }},
        {"payload", [](Envelope& e) { e.payload = screenshot(QStringLiteral("a/c")); }},
        {"suite changed", [](Envelope& e) { e.suite = CryptoSuite::xwingMLDSA; }},
        {"suite removed", [](Envelope& e) { e.suite.reset(); }},
        {"signature emptied", [](Envelope& e) { e.signature.clear(); }},
        {"signature cut to 63 bytes", [](Envelope& e) { e.signature.chop(1); }},
        {"signature grown to 65 bytes", [](Envelope& e) { e.signature.append('\0'); }},
        {"signature bit flipped", [](Envelope& e) { e.signature[10] = static_cast<char>(e.signature[10] ^ 1); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Envelope changed = original;
        change(changed);
        // Checked twice: `Envelope::verify` renders the signed text from the values, while the
        // received envelope takes it from the parsed tree.
        EXPECT_THAT([&] { changed.verify(publicKey); }, ThrowsProtocolError(ProtocolErrorCode::badSignature));
        EXPECT_THAT([&] { (void)EnvelopeCodec::decodeHeader(EnvelopeCodec::encodeFrame(changed)).verify(publicKey); },
                    ThrowsProtocolError(ProtocolErrorCode::badSignature));
    }
    // A suite added to a suiteless envelope breaks it too, even classic.
    Envelope added = draft().sign(macKey());
    // Both forms mean classic, but the signed text now has a suite member that was not there when
    // it was signed.
    added.suite = CryptoSuite::classic;
    EXPECT_THAT([&] { added.verify(publicKey); }, ThrowsProtocolError(ProtocolErrorCode::badSignature));

    EXPECT_THAT([&] { original.verify(crypto::Ed25519PrivateKey::generate().publicKey()); },
                ThrowsProtocolError(ProtocolErrorCode::badSignature));
    // A key of the wrong length is reported as a bad signature too, not as an error of its own.
    EXPECT_THAT([&] { original.verify(publicKey.left(31)); }, ThrowsProtocolError(ProtocolErrorCode::badSignature));

    // Signing again replaces the old signature.
    Envelope resigned = original;
    // The signed text leaves the signature out, so the filler bytes cannot influence the new one.
    resigned.signature = QByteArray(64, 'x');
    EXPECT_NO_THROW(resigned.sign(macKey()).verify(publicKey));
}

// The signed view is taken from the tree as received: a case or a member newer than this
// build does not stop a genuine envelope from verifying.
TEST(Envelope, VerifiesBeforeReadingThePayload)
{
    // Signs a JSON tree directly, as a peer with newer messages would, because this build's types
    // cannot express such payloads. The draft's empty signature has to go before signing, since
    // the receiver also leaves that member out of the text it checks.
    const auto signedFrame = [](const QJsonObject& payload) {
        QJsonObject tree = QJsonDocument::fromJson(encodeJson(draft())).object();
        tree.insert(u"payload", payload);
        tree.remove(u"signature");
        tree.insert(u"signature", QString::fromLatin1(macKey().sign(canonicalJson(tree)).toBase64()));
        return frameOf(canonicalJson(tree));
    };
    const QByteArray newerCase = signedFrame({{QStringLiteral("bell"), QJsonObject{{QStringLiteral("loud"), true}}}});
    // The case is known here but "scale" is not, so decoding drops it and keeps the reference.
    const QByteArray newerMember = signedFrame(
        {{QStringLiteral("screenshotRequest"), QJsonObject{{QStringLiteral("reference"), QStringLiteral("r")},
                                                           {QStringLiteral("scale"), 2}}}});
    const QByteArray publicKey = macKey().publicKey();

    const Envelope bell = EnvelopeCodec::decodeHeader(newerCase).verify(publicKey);
    EXPECT_EQ(bell.payload, Payload(Payload::UnsupportedCase{QStringLiteral("bell")}));
    const Envelope known = EnvelopeCodec::decodeHeader(newerMember).verify(publicKey);
    EXPECT_EQ(known.payload, screenshot(QStringLiteral("r")));
    // Re-rendering the decoded values would have refused both.
    EXPECT_THROW(known.verify(publicKey), ProtocolError);
    // The two fail differently: the known message renders without "scale", so its text no longer
    // matches the signature, while the unsupported case has no wire form and cannot be rendered at
    // all.
    EXPECT_THROW(bell.verify(publicKey), EncodingError);

    // The header is read before the signature is checked, the payload only after.
    const QByteArray brokenPayload = signedFrame({{QStringLiteral("screenshotRequest"), QJsonObject{}}});
    // The payload lacks its reference, yet the header step succeeds because it does not read the
    // payload.
    const ReceivedEnvelope received = EnvelopeCodec::decodeHeader(brokenPayload);
    EXPECT_EQ(received.sequence(), 42u);
    // With the wrong key the signature error must win over the payload fault; only the right key
    // below brings the missing member to light.
    EXPECT_THAT([&] { (void)received.verify(crypto::Ed25519PrivateKey::generate().publicKey()); },
                ThrowsProtocolError(ProtocolErrorCode::badSignature));
    EXPECT_THAT([&] { (void)received.verify(publicKey); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(EnvelopeCodec, Framing)
{
    // A body of exactly `size` bytes, by the length of the reference text.
    const auto envelopeOfSize = [](qsizetype size) {
        // Measures the body with an empty reference, then fills up with 'r', which takes one byte
        // each in the JSON. The size asked for must therefore not be below this base.
        const qsizetype base = encodeJson(draft(screenshot(QString()))).size();
        return draft(screenshot(QString(size - base, u'r')));
    };
    const QByteArray small = EnvelopeCodec::encodeFrame(envelopeOfSize(300));
    // 300 is 0x12C, and the frame is the 4-byte prefix plus 300 bytes; the prefix does not count
    // itself.
    EXPECT_EQ(small.left(4), QByteArray::fromHex("0000012C"));
    EXPECT_EQ(small.size(), 304);

    const Envelope largest = envelopeOfSize(EnvelopeCodec::maxFrameBytes);
    const QByteArray largestFrame = EnvelopeCodec::encodeFrame(largest);
    // 4 MiB is 0x400000. The limit is inclusive: this body passes and one byte more is refused.
    EXPECT_EQ(largestFrame.left(4), QByteArray::fromHex("00400000"));
    EXPECT_EQ(EnvelopeCodec::decodeFrame(largestFrame).payload, largest.payload);
    EXPECT_THAT([&] { (void)EnvelopeCodec::encodeFrame(envelopeOfSize(EnvelopeCodec::maxFrameBytes + 1)); },
                ThrowsProtocolError(ProtocolErrorCode::frameTooLarge));

    // Too large by the prefix alone, or by the body behind a smaller prefix.
    const QByteArray body = encodeJson(draft());
    const QByteArray oversized = encodeJson(envelopeOfSize(EnvelopeCodec::maxFrameBytes + 1));
    // The first three have small bodies behind too large a prefix; 0xFFFFFFFF would also turn
    // negative if read as signed. The last has an oversized body behind a prefix of 300. Parsing
    // "{}" would give a decoding error, so the size error shows that the check comes first.
    for (const QByteArray& frame : {frameOf("{}", 0x00400001), frameOf({}, 0xFFFFFFFF), frameOf(body, 0x00400001),
                                    frameOf(oversized), frameOf(oversized, 300)}) {
        SCOPED_TRACE(frame.left(4).toHex().toStdString());
        EXPECT_THAT([&] { (void)EnvelopeCodec::decodeHeader(frame); }, ThrowsProtocolError(ProtocolErrorCode::frameTooLarge));
    }

    // Under four bytes: refused, nothing read beyond the end.
    for (const QByteArray& frame : {QByteArray(), QByteArray(1, '\0'), QByteArray(3, '\0'), QByteArray::fromHex("000001")})
        EXPECT_THAT([&] { (void)EnvelopeCodec::decodeFrame(frame); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << frame.size();

    // A prefix that disagrees with the body is ignored; a cut body fails in the JSON layer.
    EXPECT_EQ(EnvelopeCodec::decodeFrame(frameOf(body, 10)).sequence, 42u);
    EXPECT_EQ(EnvelopeCodec::decodeFrame(frameOf(body, static_cast<quint32>(body.size() + 100))).sequence, 42u);
    // Dropping the last byte removes the closing brace, and the prefix is made to match, so only
    // the JSON parser can notice.
    EXPECT_THAT([&] { (void)EnvelopeCodec::decodeFrame(frameOf(body.chopped(1))); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    // Valid JSON, but an array where an object is needed, hence a mismatch rather than corrupt
    // data.
    EXPECT_THAT([&] { (void)EnvelopeCodec::decodeFrame(frameOf("[]")); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

// `signEncoded` builds the body from the signed text instead of rendering again, so it is held
// against the plain route of `sign` followed by `encodeJson`. The cases vary what follows the
// signature, a suite or the timestamp, and what the payload's text contains.
TEST(EnvelopeCodec, SignEncodedRendersOnceWhatSignAndFrameRender)
{
    struct Case {
        const char* name;
        Envelope envelope;
    };
    const Case cases[] = {
        {"no suite", draft()},
        {"xwing", draft(screenshot(QStringLiteral("a/b")), CryptoSuite::xwing)},
        {"explicit classic", draft(screenshot(QStringLiteral("a/b")), CryptoSuite::classic)},
        // Member names of the envelope inside the payload's text, quotes and escapes.
        {"lookalike members",
         draft(screenshot(QStringLiteral("\",\"signature\":\"x\",\"suite\":1,\"timestamp\":\"t\"}\n\u00e9\U0001F600")),
               CryptoSuite::xwing)},
        {"sealed", draft(Payload::SealedCase{QByteArray(700, '\xA5')}, CryptoSuite::xwingMLDSA)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Envelope expected = item.envelope.sign(macKey());
        const EncodedEnvelope encoded = EnvelopeCodec::signEncoded(item.envelope, macKey());
        EXPECT_EQ(encoded.envelope, expected);
        EXPECT_EQ(encoded.body, encodeJson(expected));
        EXPECT_EQ(EnvelopeCodec::frameBody(encoded.body), EnvelopeCodec::encodeFrame(expected));
        // Sends the body through a frame and back, so the text that was signed is also shown to be
        // the one the receiver checks.
        EXPECT_EQ(EnvelopeCodec::decodeHeader(EnvelopeCodec::frameBody(encoded.body)).verify(macKey().publicKey()).payload,
                  item.envelope.payload);
    }
    // The body is only spaces, so the size alone decides; `frameBody` does not look at the
    // content.
    EXPECT_THAT([] { (void)EnvelopeCodec::frameBody(QByteArray(EnvelopeCodec::maxFrameBytes + 1, ' ')); },
                ThrowsProtocolError(ProtocolErrorCode::frameTooLarge));
}

// A large sealed payload's body is made in the signed text's own buffer and framed in place:
// the bytes are those of the envelope rendered whole.
TEST(EnvelopeCodec, LargeBodyFramedInPlaceMatchesTheWholeRendering)
{
    // With a suite the signature is followed by that member, without one by the timestamp, so both
    // places for setting it are covered.
    for (const std::optional<CryptoSuite> suite : {std::optional<CryptoSuite>(), std::optional(CryptoSuite::xwing)}) {
        QByteArray box(2 * 1024 * 1024 + 1, Qt::Uninitialized);
        // 37 is odd, so the bytes run through all 256 values before they repeat, and a shifted or
        // lost stretch would show in the comparison.
        for (qsizetype at = 0; at < box.size(); ++at)
            box[at] = char((at * 37) & 0xFF);
        const Envelope envelope = draft(Payload::SealedCase{box}, suite);
        const Envelope expected = envelope.sign(macKey());
        EncodedEnvelope encoded = EnvelopeCodec::signEncoded(envelope, macKey());
        // This comparison has to come before the next one, which moves the body away.
        EXPECT_EQ(encoded.body, encodeJson(expected));
        // Moving hands over the body without leaving a second holder; a shared body would be
        // framed in a copy and the in-place route would not be tested.
        EXPECT_EQ(EnvelopeCodec::frameBodyInPlace(std::move(encoded.body)), EnvelopeCodec::encodeFrame(expected));
    }
}

// Sequences are unsigned 64-bit, but JSON numbers are often held as signed integers or doubles. As
// doubles, 18446744073709551614 and 18446744073709551615 both become 2^64, so exact digits are
// checked at each stage.
TEST(EnvelopeCodec, EveryUnsignedSequenceTravelsExactly)
{
    constexpr quint64 kSignedTop = std::numeric_limits<qint64>::max();
    // The values sit on both sides of the signed limit, 9223372036854775807, and at the very top
    // of the unsigned range.
    for (const quint64 sequence : {kSignedTop, kSignedTop + 1, std::numeric_limits<quint64>::max() - 1,
                                   std::numeric_limits<quint64>::max()}) {
        SCOPED_TRACE(sequence);
        Envelope envelope = draft();
        envelope.sequence = sequence;
        envelope.timestamp = envelope.timestamp.roundedToMilliseconds(); // as the wire keeps it
        const Envelope expected = envelope.sign(macKey());
        // The closing comma makes the match cover the whole number, not just its leading digits.
        const QByteArray digits = "\"sequence\":" + QByteArray::number(sequence) + ",";
        EXPECT_TRUE(expected.signingBytes().contains(digits));
        const EncodedEnvelope encoded = EnvelopeCodec::signEncoded(envelope, macKey());
        EXPECT_EQ(encoded.envelope, expected);
        EXPECT_EQ(encoded.body, encodeJson(expected));
        EXPECT_TRUE(encoded.body.contains(digits));

        const ReceivedEnvelope received = EnvelopeCodec::decodeHeader(EnvelopeCodec::encodeFrame(expected));
        EXPECT_EQ(received.sequence(), sequence);
        EXPECT_EQ(received.verify(macKey().publicKey()), expected);
        EXPECT_NO_THROW(expected.verify(macKey().publicKey()));
        EXPECT_EQ(decodeJson<Envelope>(encoded.body), expected);
    }

    // Neighbours past the signed range are told apart by the signature: no rounding on the
    // way makes one pass for the other.
    Envelope envelope = draft();
    envelope.sequence = std::numeric_limits<quint64>::max() - 1;
    QByteArray body = encodeJson(envelope.sign(macKey()));
    // Changes the digits in the finished body and leaves the signature as it was, so the header
    // reads well and only verification can tell.
    body.replace("\"sequence\":18446744073709551614,", "\"sequence\":18446744073709551615,");
    const ReceivedEnvelope altered = EnvelopeCodec::decodeHeader(frameOf(body));
    EXPECT_EQ(altered.sequence(), std::numeric_limits<quint64>::max());
    EXPECT_THAT([&] { (void)altered.verify(macKey().publicKey()); }, ThrowsProtocolError(ProtocolErrorCode::badSignature));
    // Past the unsigned range the header does not read.
    body.replace("\"sequence\":18446744073709551615,", "\"sequence\":18446744073709551616,");
    // This number is 2^64, one past the largest value; it must be refused, not wrapped to 0 or
    // held at the maximum.
    EXPECT_THAT([&] { (void)EnvelopeCodec::decodeHeader(frameOf(body)); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
}

} // namespace
} // namespace quillmar::link
