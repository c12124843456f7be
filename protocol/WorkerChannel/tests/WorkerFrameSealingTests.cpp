// Sealing, signing and opening worker channel frames.

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::tests {
namespace {

const QString kChannel = QStringLiteral("w-6f1c2d3e-0000-4000-8000-00000000000a");
const QByteArray kKey(32, '\x07');

// Both ends of one channel: a worker that signs and a symmetric sealer that serves for sealing and
// opening alike. The signing key comes from fixed bytes, so each instance has the same identity.
struct Ends {
    crypto::Ed25519PrivateKey worker = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, '\x11'));
    link::PayloadSealer sealer = link::PayloadSealer::initSymmetricKey(kKey);

    // The payload view leaves out the literal's terminating null, so the default is 11 bytes long.
    SealedWorkerFrame seal(quint64 sequence, QByteArrayView payload = "{\"hello\":1}") const
    {
        return WorkerChannelCodec::seal(payload, kChannel, WorkerChannelRole::worker, sequence,
                                        Date::fromUnixSeconds(1'700'000'000.5), sealer, worker);
    }
    // `last` is the sequence the frame must exceed. `other` replaces only the sealer; the public
    // key, role and channel stay the expected ones, so a case can vary the decryption side alone.
    WorkerChannelCodec::Opened open(const SealedWorkerFrame& frame, quint64 last,
                                    const link::PayloadSealer* other = nullptr) const
    {
        return WorkerChannelCodec::open(frame, other ? *other : sealer, worker.publicKey(), WorkerChannelRole::worker,
                                        kChannel, last);
    }
    // The frame signed anew after a change, so that only the change itself is judged.
    SealedWorkerFrame resigned(SealedWorkerFrame frame) const
    {
        // The old signature still in the frame does no harm, because the signing form leaves that
        // field out.
        frame.signature = QString::fromLatin1(worker.sign(WorkerChannelCodec::signingBytes(frame)).toBase64());
        return frame;
    }
};

// Lifts the bare enum into the result type, so that EXPECT_EQ compares two values of the same
// variant.
WorkerChannelCodec::Opened rejected(WorkerFrameRejection rejection) { return rejection; }

TEST(WorkerFrameSealing, SealedFrameOpensAndCarriesItsFields)
{
    const Ends ends;
    const SealedWorkerFrame frame = ends.seal(6);
    EXPECT_EQ(frame.channel, kChannel);
    EXPECT_EQ(frame.sender, QStringLiteral("worker"));
    EXPECT_EQ(frame.timestamp, QStringLiteral("2023-11-14T22:13:20.500Z"));
    EXPECT_EQ(frame.suite, 1);
    // An Ed25519 signature has 64 bytes, and padded base64 turns them into 22 groups of four
    // characters, 88 in all.
    EXPECT_EQ(frame.signature.size(), 88);
    // The middle term is the payload's 11 bytes; the box adds 28 to whatever is sealed.
    EXPECT_EQ(QByteArray::fromBase64(frame.sealed.toLatin1()).size(), 12 + 11 + 16);
    // Sequence 6 after 1 opens: numbers must rise but may leave gaps. The same frame with 6 as the
    // last one seen is a replay and is refused.
    EXPECT_EQ(ends.open(frame, 1), WorkerChannelCodec::Opened(QByteArray("{\"hello\":1}")));
    EXPECT_EQ(ends.open(frame, 6), rejected(WorkerFrameRejection::staleSequence));
    // The comparison is strict, so with nothing seen yet (0) a frame numbered 0 is stale and 1 is
    // the first that opens.
    EXPECT_EQ(ends.open(ends.seal(0), 0), rejected(WorkerFrameRejection::staleSequence));
    EXPECT_EQ(ends.open(ends.seal(1), 0), WorkerChannelCodec::Opened(QByteArray("{\"hello\":1}")));
    EXPECT_EQ(ends.open(ends.seal(11), 6), WorkerChannelCodec::Opened(QByteArray("{\"hello\":1}")));
}

// Pins the order of the checks in `open`: channel, role and base64 form, then signature, suite,
// sequence and finally decryption. Cases with two defects show which check comes first, so
// reordering them changes the reported rejection.
TEST(WorkerFrameSealing, EachChangeIsRefusedByTheFirstCheckItFails)
{
    const Ends ends;
    const SealedWorkerFrame good = ends.seal(9);
    const link::PayloadSealer otherKey = link::PayloadSealer::initSymmetricKey(QByteArray(32, '\x08'));
    // Made from the same key bytes, so what sets this sealer apart from the frame's is its suite.
    const link::PayloadSealer xwing = link::PayloadSealer::initXWing(kKey, QStringLiteral("salt"), "context");
    struct Case {
        const char* name;
        // Changes are not signed anew, so altering any signed field shows up as a bad signature,
        // whatever else it would break.
        std::function<void(SealedWorkerFrame&)> change;
        // The good frame has sequence 9, so passing 9 here makes it stale and 0 lets it through.
        quint64 last;
        const link::PayloadSealer* sealer;
        WorkerFrameRejection expected;
    };
    // Two signature cases look alike but fail at different checks: text that is not base64 is
    // malformed, while 63 well-encoded bytes are merely a signature of the wrong length and count
    // as bad. Altering one character picks A or B by what is there, so the text surely changes.
    const QList<Case> cases{
        {"another channel", [](auto& f) { f.channel = QStringLiteral("w-other"); }, 0, nullptr,
         WorkerFrameRejection::malformed},
        {"another role", [](auto& f) { f.sender = QStringLiteral("mac"); }, 0, nullptr, WorkerFrameRejection::malformed},
        {"another channel with a broken signature",
         [](auto& f) {
             f.channel = QStringLiteral("w-other");
             // This is valid base64, so a signature check run first would answer badSignature; the
             // expected result shows that the channel is judged before it.
             f.signature = QStringLiteral("AAAA");
         },
         0, nullptr, WorkerFrameRejection::malformed},
        {"signature not base64", [](auto& f) { f.signature = QStringLiteral("not base64!"); }, 0, nullptr,
         WorkerFrameRejection::malformed},
        {"sealed not base64", [](auto& f) { f.sealed.chop(1); }, 0, nullptr, WorkerFrameRejection::malformed},
        {"sequence altered", [](auto& f) { f.sequence = 10; }, 0, nullptr, WorkerFrameRejection::badSignature},
        {"timestamp altered", [](auto& f) { f.timestamp = QStringLiteral("2023-11-14T22:13:20.501Z"); }, 0, nullptr,
         WorkerFrameRejection::badSignature},
        {"sealed altered", [](auto& f) { f.sealed = QString::fromLatin1(QByteArray(40, 'x').toBase64()); }, 0,
         nullptr, WorkerFrameRejection::badSignature},
        {"suite altered", [](auto& f) { f.suite = 2; }, 0, nullptr, WorkerFrameRejection::badSignature},
        {"signature altered", [](auto& f) { f.signature[3] = f.signature[3] == u'A' ? u'B' : u'A'; }, 0, nullptr,
         WorkerFrameRejection::badSignature},
        {"short signature", [](auto& f) { f.signature = QString::fromLatin1(QByteArray(63, 'x').toBase64()); }, 0,
         nullptr, WorkerFrameRejection::badSignature},
        {"bad signature and stale sequence", [](auto& f) { f.sequence = 1; }, 5, nullptr,
         WorkerFrameRejection::badSignature},
        {"bad signature and the wrong suite", [](auto& f) { f.sequence = 1; }, 0, &xwing,
         WorkerFrameRejection::badSignature},
        {"an xwing sealer for a classic frame", [](auto&) {}, 0, &xwing, WorkerFrameRejection::suiteMismatch},
        {"wrong suite and stale", [](auto&) {}, 9, &xwing, WorkerFrameRejection::suiteMismatch},
        {"stale and undecryptable", [](auto&) {}, 9, &otherKey, WorkerFrameRejection::staleSequence},
        {"another key", [](auto&) {}, 0, &otherKey, WorkerFrameRejection::undecryptable},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        SealedWorkerFrame frame = good;
        c.change(frame);
        EXPECT_EQ(ends.open(frame, c.last, c.sealer), rejected(c.expected)) << c.name;
    }
    // Correctly signed, but what is sealed is no box of the key.
    SealedWorkerFrame shortBox = good;
    // One byte less than the 28 a box adds even to an empty payload, so nothing could be sealed in
    // it.
    shortBox.sealed = QString::fromLatin1(QByteArray(27, 'x').toBase64());
    EXPECT_EQ(ends.open(ends.resigned(shortBox), 0), rejected(WorkerFrameRejection::undecryptable));
    SealedWorkerFrame tampered = good;
    QByteArray box = QByteArray::fromBase64(good.sealed.toLatin1());
    // One flipped bit leaves the box its right length of 39 bytes. Signature, suite and sequence
    // (9 after 0) all pass, so only decryption can refuse it.
    box[14] = char(box[14] ^ 1);
    tampered.sealed = QString::fromLatin1(box.toBase64());
    EXPECT_EQ(ends.open(ends.resigned(tampered), 0), rejected(WorkerFrameRejection::undecryptable));
}

TEST(WorkerFrameSealing, SigningFormIsSortedCompactAndKeepsSlashes)
{
    const SealedWorkerFrame frame{QStringLiteral("w-1"), QStringLiteral("mac"),  7, QStringLiteral("2026-01-02T03:04:05.006Z"),
                                  QStringLiteral("ab/c+d=="), 1, QStringLiteral("sig")};
    // Signer and verifier each rebuild these bytes, so key order, spacing and the bare "/" must
    // match exactly, or valid frames would fail. The signature itself is left out.
    EXPECT_EQ(WorkerChannelCodec::signingBytes(frame),
              QByteArray(R"({"channel":"w-1","sealed":"ab/c+d==","sender":"mac","sequence":7,"suite":1,)"
                         R"("timestamp":"2026-01-02T03:04:05.006Z"})"));
    EXPECT_EQ(WorkerChannelCodec::signingBytes(frame.channel, frame.sender, frame.sequence, frame.timestamp,
                                               frame.sealed, frame.suite),
              WorkerChannelCodec::signingBytes(frame));

    // A sealed text with "/" verifies after a trip through the envelope, escaped there or not.
    const Ends ends;
    SealedWorkerFrame withSlash;
    // The empty frame has no "/", so at least one is sealed. The loop ends because the sealed text
    // varies between calls; with 52 base64 characters, about every second one should contain a
    // slash.
    for (quint64 sequence = 1; !withSlash.sealed.contains(u'/'); ++sequence)
        withSlash = ends.seal(sequence);
    const WorkerChannelWireFrame wire = WorkerChannelCodec::wrap(withSlash, 21600, Date::fromUnixSeconds(1'700'000'000));
    EXPECT_EQ(wire.expiresAt, 1'700'021'600'000);
    const auto inbound = WorkerChannelCodec::decodeInbound(QString::fromUtf8(encodeJson(wire)));
    // Stops the test here on a mismatch, since the `std::get` below would throw.
    ASSERT_TRUE(std::holds_alternative<SealedWorkerFrame>(inbound));
    EXPECT_TRUE(std::holds_alternative<QByteArray>(ends.open(std::get<SealedWorkerFrame>(inbound), 0)));
    QByteArray escaped = encodeJson(withSlash);
    // In JSON "\/" and "/" are the same character, so the envelope's bytes change but the parsed
    // frame does not. The signature still verifies because it covers the rebuilt signing form, not
    // the envelope as received.
    escaped.replace("/", "\\/");
    const SealedWorkerFrame fromEscaped = WorkerChannelCodec::decodeEnvelope(QString::fromLatin1(escaped.toBase64()));
    EXPECT_EQ(fromEscaped, withSlash);
    EXPECT_TRUE(std::holds_alternative<QByteArray>(ends.open(fromEscaped, 0)));
}

// Two failures are told apart by exception type: text outside the base64 alphabet, here the "*",
// raises a ProtocolError, while well-encoded JSON of the wrong shape, an array, raises a
// DecodingError. `decodeInbound` instead reports such envelopes as unreadable.
TEST(WorkerFrameSealing, EnvelopeThatIsNotBase64IsABadSignature)
{
    try {
        (void)WorkerChannelCodec::decodeEnvelope(u"eyJh*");
        FAIL() << "no error";
    } catch (const link::ProtocolError& error) {
        EXPECT_EQ(error.code(), link::ProtocolErrorCode::badSignature);
    }
    EXPECT_THROW((void)WorkerChannelCodec::decodeEnvelope(QString::fromLatin1(QByteArray("[]").toBase64())),
                 DecodingError);
}

TEST(WorkerFrameSealing, RejectionNamesReadBack)
{
    for (const auto rejection : {WorkerFrameRejection::malformed, WorkerFrameRejection::badSignature,
                                 WorkerFrameRejection::suiteMismatch, WorkerFrameRejection::staleSequence,
                                 WorkerFrameRejection::undecryptable})
        EXPECT_EQ(workerFrameRejectionFromName(workerFrameRejectionName(rejection)), rejection);
    // The round trip above would pass with any consistent set of names, so this fixes one actual
    // spelling.
    EXPECT_EQ(workerFrameRejectionName(WorkerFrameRejection::suiteMismatch), QStringLiteral("suiteMismatch"));
    // Lookup is case-sensitive, and an unknown name yields no value instead of an error.
    EXPECT_EQ(workerFrameRejectionFromName(u"Malformed"), std::nullopt);
}

} // namespace
} // namespace quillmar::tests
