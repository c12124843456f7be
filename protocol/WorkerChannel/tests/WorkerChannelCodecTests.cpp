// Wrapping sealed frames for the relay and sorting the relay's texts.

#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::tests {
namespace {

// The sealed text and signature are placeholders that no key produced. These tests pass because
// wrapping and decoding carry both fields through without verifying or opening them.
SealedWorkerFrame sampleFrame()
{
    return SealedWorkerFrame{QStringLiteral("w-1/a.b"), QStringLiteral("worker"), 42, QStringLiteral("2026-12-17T18:00:00Z"),
                             QStringLiteral("c2VhbGVk"), 1, QStringLiteral("c2ln")};
}

// Builds the relay's JSON by hand so that a case can hold an envelope the encoder would not write.
// The expiry is fixed at 1, long past, and frames still decode. `extra` lands right after that
// number, so it has to begin with a comma.
QString wireText(const QByteArray& envelopeBase64, const char* extra = "")
{
    return QStringLiteral("{\"envelope\":\"%1\",\"expiresAt\":1%2}")
        .arg(QString::fromLatin1(envelopeBase64), QString::fromLatin1(extra));
}

TEST(WorkerChannelCodec, WrapsAFrameThatDecodesBackToItself)
{
    // A quarter second is exact in a double, so the sum is exact too: 1'700'000'000.25 s plus 300
    // s gives 1'700'000'300'250 ms.
    const Date now = Date::fromUnixSeconds(1'700'000'000.25);
    const WorkerChannelWireFrame wire = WorkerChannelCodec::wrap(sampleFrame(), 300, now);
    EXPECT_EQ(wire.expiresAt, 1'700'000'300'250);
    EXPECT_EQ(WorkerChannelCodec::decodeInbound(QString::fromUtf8(encodeJson(wire))),
              WorkerChannelCodec::Inbound(sampleFrame()));
    // An expiry in the past is not the codec's business.
    const WorkerChannelWireFrame old = WorkerChannelCodec::wrap(sampleFrame(), -1e6, now);
    // Here the lifetime is negative, which puts the expiry at 1'699'000'000'250, and the frame
    // still comes back whole.
    EXPECT_EQ(WorkerChannelCodec::decodeInbound(QString::fromUtf8(encodeJson(old))),
              WorkerChannelCodec::Inbound(sampleFrame()));
}

TEST(WorkerChannelCodec, ExpiryIsInMillisecondsAndRefusesWhatDoesNotFit)
{
    // Near 1.7e9 a double steps by about 2.4e-7 s, so .123 is only approximated. The result must
    // still end in 123, not 122.
    EXPECT_EQ(WorkerChannelCodec::expiresAt(Date::fromUnixSeconds(1'700'000'000.123), 300), 1'700'000'300'123);
    // The extra 0.0004 s is 0.4 ms, which must vanish and not round up to the next millisecond.
    EXPECT_EQ(WorkerChannelCodec::expiresAt(Date::fromUnixSeconds(1'700'000'000), 21600.0004), 1'700'021'600'000);
    // 1e17 s is 1e20 ms, more than any 64-bit integer holds. NaN compares false with every bound,
    // so a range check has to be written to catch it as well.
    for (const double ttl : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 1e17, -1e17}) {
        SCOPED_TRACE(ttl);
        try {
            (void)WorkerChannelCodec::wrap(sampleFrame(), ttl, Date::fromUnixSeconds(1'700'000'000));
            // FAIL returns from the whole test, so the lifetimes after this one are not tried.
            FAIL() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The relay frame's lifetime is out of range."));
        }
    }
}

TEST(WorkerChannelCodec, SortsTheRelaysTexts)
{
    using Inbound = WorkerChannelCodec::Inbound;
    const QByteArray good = encodeJson(sampleFrame()).toBase64();
    QByteArray urlSafe = good;
    // Standard and URL-safe base64 differ only in these two characters.
    urlSafe.replace('+', '-').replace('/', '_');
    struct Case {
        const char* name;
        QString text;
        Inbound expected;
    };
    // An unreadable text must come back as a value, since an exception would end the test. Unknown
    // members of a frame are ignored, but a missing required one makes the text unreadable. The
    // unpadded envelope is one character short, so its length is no longer a multiple of four.
    const QList<Case> cases{
        {"status", QStringLiteral(R"({"control":"status","buffered":40,"dropped":3})"),
         WorkerChannelStatusFrame{QStringLiteral("status"), 40, 3}},
        {"status without losses", QStringLiteral(R"({"control":"status","buffered":0,"dropped":0})"),
         WorkerChannelStatusFrame{QStringLiteral("status"), 0, 0}},
        {"another control", QStringLiteral(R"({"control":"hello","buffered":1,"dropped":1})"),
         WorkerChannelCodec::Unreadable{}},
        {"status missing dropped", QStringLiteral(R"({"control":"status","buffered":1})"),
         WorkerChannelCodec::Unreadable{}},
        {"frame", wireText(good), sampleFrame()},
        {"frame with more members", wireText(good, ",\"hint\":\"x\""), sampleFrame()},
        {"envelope not base64", wireText("!!!!"), WorkerChannelCodec::Unreadable{}},
        {"envelope unpadded", wireText(good.left(good.size() - 1)), WorkerChannelCodec::Unreadable{}},
        {"envelope of other JSON", wireText(QByteArray("{\"a\":1}").toBase64()), WorkerChannelCodec::Unreadable{}},
        {"no expiry", QStringLiteral("{\"envelope\":\"%1\"}").arg(QString::fromLatin1(good)),
         WorkerChannelCodec::Unreadable{}},
        {"not JSON", QStringLiteral("{\"envelope\":"), WorkerChannelCodec::Unreadable{}},
        {"empty", QString(), WorkerChannelCodec::Unreadable{}},
        {"array", QStringLiteral("[1,2]"), WorkerChannelCodec::Unreadable{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkerChannelCodec::decodeInbound(c.text), c.expected) << c.name;
    // Without a "+" or "/" in the envelope both spellings are the same text, which decodes as a
    // frame, so the refusal can be checked only when they differ.
    if (urlSafe != good) {
        EXPECT_EQ(WorkerChannelCodec::decodeInbound(wireText(urlSafe)), Inbound(WorkerChannelCodec::Unreadable{}));
    }
}

} // namespace
} // namespace quillmar::tests
