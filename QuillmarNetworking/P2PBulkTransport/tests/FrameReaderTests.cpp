/*
 * Pins down how FrameReader cuts a byte stream into frames, each a four-byte big-endian length
 * followed by that many bytes. Bytes reach the reader either through append() or straight from a
 * device through readFrom(); nextFrame() then hands out one frame at a time, or nothing while the
 * frame is incomplete. The tests check wanted() and buffered() between these calls, because the
 * reader must not take bytes that belong to whatever follows the end frame, and must refuse an
 * oversized length before its content arrives.
 */
#include "QuillmarNetworking/P2PBulkTransport/FrameReader.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

#include <vector>

namespace quillmar::bulk {
namespace {

// The length prefix as it travels: 3 becomes 00 00 00 03. The array may start uninitialised
// because qToBigEndian writes all four bytes.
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
    // The explicit size is needed, since a view made from the bare literal would stop at the first
    // zero byte.
    reader.append(QByteArrayView("\x00\x00", 2));
    EXPECT_FALSE(reader.nextFrame());
    EXPECT_EQ(reader.wanted(), 2);
    reader.append(QByteArrayView("\x00\x03", 2));
    EXPECT_EQ(reader.wanted(), 3);
    reader.append("ab");
    EXPECT_FALSE(reader.nextFrame());
    reader.append("c");
    EXPECT_EQ(reader.wanted(), 0);
    EXPECT_EQ(reader.nextFrame(), QByteArrayView("abc"));
    EXPECT_EQ(reader.buffered(), 0);

    // Several frames in one piece, the end frame among them, and what follows it left alone.
    reader.append(QByteArray(lengthOf(1) + "x" + lengthOf(0) + lengthOf(2) + "yz"));
    EXPECT_EQ(reader.nextFrame(), QByteArrayView("x"));
    // The end frame is an empty view inside a filled optional; an empty optional, meaning no whole
    // frame yet, would not compare equal here.
    EXPECT_EQ(reader.nextFrame(), QByteArrayView());
    // What remains is the length prefix of "yz" and its content, 4 + 2 bytes.
    EXPECT_EQ(reader.buffered(), 6);
}

// Reading from the connection takes no byte beyond the frame under way, and every frame lands
// in the room the first one took (a transfer allocates its frame buffer once).
TEST(FrameReader, ReadsFramesStraightFromTheDeviceIntoOneBufferKeptFromFrameToFrame)
{
    const QByteArray big(5000, 'b');
    const QByteArray small(10, 's');
    QByteArray stream = lengthOf(5000) + big + lengthOf(10) + small + lengthOf(5000) + big + lengthOf(0) + "after";
    QBuffer device(&stream);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));

    FrameReader reader;
    QList<QByteArray> frames;
    std::vector<const char*> places;
    for (;;) {
        const std::optional<QByteArrayView> frame = reader.nextFrame();
        if (!frame) {
            // A read that brings nothing would make this loop spin forever, so it ends the test.
            ASSERT_GT(reader.readFrom(device), 0) << "at " << device.pos();
            continue;
        }
        if (frame->isEmpty())
            break;
        // The view points into the reader's own buffer, which the next frame overwrites, so the
        // content is copied before going on.
        frames.append(frame->toByteArray());
        places.push_back(frame->constData());
        if (frames.size() == 1) {
            EXPECT_EQ(device.pos(), 4 + 5000);
        }
    }
    EXPECT_EQ(frames, (QList<QByteArray>{big, small, big}));
    EXPECT_EQ(places, std::vector<const char*>(3, places.front()));
    EXPECT_EQ(device.readAll(), QByteArray("after"));
}

TEST(FrameReader, TheLimitIsExactAndALongerLengthFailsBeforeItsContent)
{
    FrameReader accepted;
    accepted.append(lengthOf(quint32(P2PBulk::kMaxFrameLength)));
    EXPECT_FALSE(accepted.nextFrame());
    EXPECT_EQ(accepted.wanted(), P2PBulk::kMaxFrameLength);
    accepted.append(QByteArray(P2PBulk::kMaxFrameLength, 'a'));
    EXPECT_EQ(accepted.nextFrame()->size(), P2PBulk::kMaxFrameLength);

    // The second length has all bits set and would be -1 as a signed 32-bit number, so a length
    // read with the wrong sign shows up here.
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
