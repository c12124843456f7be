/*
 * Checks how a byte stream is cut into frames and how a server's certificate chain is matched
 * against a pinned key hash. The reader tests feed chunks to one EnvelopeFrameReader, which holds
 * unfinished bytes between calls, and compare the returned frames as hex text. The pin tests
 * generate two identities and vary which certificates are presented and in what order.
 */
#include "QuillmarNetworking/Transport/QUICTransport.h"
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include "protocol/Link/ProtocolError.h"

#include <gtest/gtest.h>

namespace quillmar::transport {
namespace {

QByteArray fromHex(const char* text)
{
    return QByteArray::fromHex(text);
}

struct ReaderCase {
    const char* name;
    // The chunks fed, one call each.
    QList<QByteArray> chunks;
    // The frames each call returns, as hex joined by '|'.
    QList<QByteArray> returned;
    // Bytes still held after the last chunk, prefix included: a full prefix plus one body byte
    // counts as 5.
    qsizetype bufferedAfter;
};

// No frames give an empty text, while an empty-bodied frame still shows its prefix as 00000000, so
// the two cases stay distinct.
QByteArray joined(const QList<QByteArray>& frames)
{
    QList<QByteArray> texts;
    for (const QByteArray& frame : frames)
        texts.append(frame.toHex());
    return texts.join('|');
}

TEST(EnvelopeFrameReader, CutsWholeFramesWhateverTheChunks)
{
    // The four-byte prefix is big-endian and counts only the body: 00000002 announces the two
    // bytes 7B 7D, six bytes in total.
    const QByteArray frame = fromHex("000000027B7D");
    QList<QByteArray> oneByOne;
    for (const char byte : frame)
        oneByOne.append(QByteArray(1, byte));
    const ReaderCase cases[] = {
        {"one frame in one chunk", {frame}, {"000000027b7d"}, 0},
        {"one byte at a time", oneByOne, {"", "", "", "", "", "000000027b7d"}, 0},
        {"two frames and a third's first bytes", {frame + frame + fromHex("000000")}, {"000000027b7d|000000027b7d"}, 3},
        {"one frame over three reads", {fromHex("0000"), fromHex("00027B"), fromHex("7D")}, {"", "", "000000027b7d"}, 0},
        {"a 4 MiB prefix waits for its body", {fromHex("00400000") + "x"}, {""}, 5},
        {"an empty body is a frame of its prefix alone", {fromHex("00000000")}, {"00000000"}, 0},
    };
    for (const ReaderCase& test : cases) {
        // A fresh reader per case keeps leftover bytes from leaking into the next one.
        EnvelopeFrameReader reader;
        QList<QByteArray> returned;
        for (const QByteArray& chunk : test.chunks)
            returned.append(joined(reader.feed(chunk)));
        EXPECT_EQ(returned, test.returned) << test.name;
        EXPECT_EQ(reader.buffered(), test.bufferedAfter) << test.name;
    }
}

TEST(EnvelopeFrameReader, ALengthAboveFourMiBThrowsAtOnceAndEmptiesTheReader)
{
    EnvelopeFrameReader reader;
    // This lone zero byte stays buffered and completes the prefix begun in the next call, 00 +
    // 000002.
    EXPECT_EQ(reader.feed(fromHex("00")).size(), 0);
    try {
        // A frame already whole in this call is dropped with the rest.
        (void)reader.feed(QByteArray(fromHex("0000027B7D") + fromHex("00400001")));
        ADD_FAILURE() << "no throw";
    } catch (const link::ProtocolError& error) {
        // 00400001 is 4194305, one above the 4194304 that the table above accepts.
        EXPECT_EQ(error.code(), link::ProtocolErrorCode::frameTooLarge);
    }
    EXPECT_EQ(reader.buffered(), 0);
    // Leftover bytes would shift this prefix, so a correct frame shows the reader can be reused
    // after the throw.
    EXPECT_EQ(joined(reader.feed(fromHex("000000027B7D"))), QByteArray("000000027b7d"));
}

TEST(QUICTransport, ThePinAcceptsOnlyTheSameKeyComparedAsRawBytes)
{
    const Date now = Date::fromUnixSeconds(1'765'000'000.0);
    const TransportIdentity identity = TransportIdentityStore::generate(QStringLiteral("Quillmar"), now);
    // Same name and same time, so a match on those alone would wrongly accept this certificate.
    const TransportIdentity regenerated = TransportIdentityStore::generate(QStringLiteral("Quillmar"), now);
    const QByteArray pin = identity.spkiHash;
    EXPECT_TRUE(QUICTransport::acceptsServerChain({identity.certificateDer}, pin));
    EXPECT_TRUE(QUICTransport::acceptsServerChain({identity.certificateDer, regenerated.certificateDer}, pin));
    EXPECT_FALSE(QUICTransport::acceptsServerChain({regenerated.certificateDer}, pin));
    // The pinned certificate in second place does not help: the first one in the chain decides.
    EXPECT_FALSE(QUICTransport::acceptsServerChain({regenerated.certificateDer, identity.certificateDer}, pin));
    // Without a pin the chain is refused, not accepted by default.
    EXPECT_FALSE(QUICTransport::acceptsServerChain({identity.certificateDer}, std::nullopt));
    EXPECT_FALSE(QUICTransport::acceptsServerChain({}, pin));
    // The pin as text (base64 of the hash) is not the pin.
    EXPECT_FALSE(QUICTransport::acceptsServerChain({identity.certificateDer}, pin.toBase64()));
    EXPECT_FALSE(QUICTransport::acceptsServerChain({QByteArray("not a certificate")}, pin));
}

} // namespace
} // namespace quillmar::transport
