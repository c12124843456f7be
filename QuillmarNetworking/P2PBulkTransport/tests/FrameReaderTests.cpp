#include "QuillmarNetworking/P2PBulkTransport/FrameReader.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace quillmar::bulk {
namespace {

QByteArray lengthOf(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

TEST(FrameReader, CutsFramesAndAsksForNoMoreThanTheNextNeeds)
{
    FrameReader reader;
    EXPECT_EQ(reader.wanted(), 4);
    reader.append(QByteArrayView("\x00\x00", 2));
    EXPECT_FALSE(reader.nextFrame());
    EXPECT_EQ(reader.wanted(), 2);
    reader.append(QByteArrayView("\x00\x03", 2));
    EXPECT_EQ(reader.wanted(), 3);
    reader.append("ab");
    EXPECT_FALSE(reader.nextFrame());
    reader.append("c");
    EXPECT_EQ(reader.wanted(), 0);
    EXPECT_EQ(reader.nextFrame(), QByteArray("abc"));
    EXPECT_EQ(reader.buffered(), 0);

    // Several frames in one piece, the end frame among them, and what follows it left alone.
    reader.append(QByteArray(lengthOf(1) + "x" + lengthOf(0) + lengthOf(2) + "yz"));
    EXPECT_EQ(reader.nextFrame(), QByteArray("x"));
    EXPECT_EQ(reader.nextFrame(), QByteArray());
    EXPECT_EQ(reader.buffered(), 6);
}

TEST(FrameReader, TheLimitIsExactAndALongerLengthFailsBeforeItsContent)
{
    FrameReader accepted;
    accepted.append(lengthOf(quint32(P2PBulk::kMaxFrameLength)));
    EXPECT_FALSE(accepted.nextFrame());
    EXPECT_EQ(accepted.wanted(), P2PBulk::kMaxFrameLength);
    accepted.append(QByteArray(P2PBulk::kMaxFrameLength, 'a'));
    EXPECT_EQ(accepted.nextFrame()->size(), P2PBulk::kMaxFrameLength);

    for (const quint32 length : {quint32(P2PBulk::kMaxFrameLength + 1), quint32(0xffffffff)}) {
        FrameReader refused;
        refused.append(lengthOf(length));
        try {
            (void)refused.nextFrame();
            ADD_FAILURE() << "no error for " << length;
        } catch (const P2PBulkError& error) {
            EXPECT_EQ(error.code(), P2PBulkErrorCode::frameTooLarge);
            EXPECT_EQ(error.message(), QStringLiteral("frameTooLarge(%1)").arg(length));
        }
        // Never more than the limit is asked for, whatever the length says.
        EXPECT_LE(refused.wanted(), P2PBulk::kMaxFrameLength);
    }
}

} // namespace
} // namespace quillmar::bulk
