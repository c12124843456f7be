// The Motion-JPEG reader: whole images found across any split of the stream, only the newest
// kept, bytes inside a segment not taken for an image end, skipped garbage and cut images,
// and the size bound.

#include "QuillmarCore/FieldSessions/MjpegFrameReader.h"

#include "FrameFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::field_sessions::tests {
namespace {

TEST(MjpegFrameReader, KeepsOnlyTheNewestWholeImageWhateverTheSplit)
{
    const QByteArray first = jpegOf(32, 24, Qt::red);
    const QByteArray second = jpegOf(40, 30, Qt::blue);
    const QByteArray stream = first + second;
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(500), stream.size()}) {
        MjpegFrameReader reader;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            EXPECT_EQ(reader.append(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))), 0);
        EXPECT_EQ(reader.takeNewest(), second) << piece;
        EXPECT_EQ(reader.takeNewest(), std::nullopt) << "an image is taken once";
    }

    MjpegFrameReader reader;
    reader.append(QByteArray(first + second.first(second.size() - 1)));
    EXPECT_EQ(reader.takeNewest(), first) << "an image is whole only at its end marker";
    reader.append(second.last(1));
    EXPECT_EQ(reader.takeNewest(), second);
}

TEST(MjpegFrameReader, SegmentBytesGarbageAndCutImages)
{
    const QByteArray image = jpegOf(32, 24);
    // A comment segment holding an end marker and a start marker, right after the start.
    QByteArray commented = image;
    commented.insert(2, QByteArray("\xFF\xFE\x00\x06\xFF\xD9\xFF\xD8", 8));
    MjpegFrameReader reader;
    reader.append(commented);
    EXPECT_EQ(reader.takeNewest(), commented);

    reader.append(QByteArray(QByteArray("log line\n\xFF") + image));
    EXPECT_EQ(reader.takeNewest(), image) << "bytes before an image are skipped";

    const QByteArray other = jpegOf(16, 16, Qt::yellow);
    reader.append(QByteArray(image.first(image.size() - 4) + other));
    EXPECT_EQ(reader.takeNewest(), other) << "an image cut by the next one's start is skipped";
}

TEST(MjpegFrameReader, ImagesOverTheBoundAreDropped)
{
    const QByteArray image = jpegOf(64, 48);
    MjpegFrameReader reader(image.size() - 1);
    EXPECT_EQ(reader.append(image), 1);
    EXPECT_EQ(reader.takeNewest(), std::nullopt);

    // As many bytes without an end are dropped too, and the next image is read again.
    MjpegFrameReader bounded(4096);
    QByteArray endless("\xFF\xD8\xFF\xDA\x00\x02", 6);
    endless += QByteArray(5000, 'x');
    EXPECT_EQ(bounded.append(endless), 1);
    const QByteArray small = jpegOf(8, 8);
    ASSERT_LT(small.size(), 4096);
    EXPECT_EQ(bounded.append(small), 0);
    EXPECT_EQ(bounded.takeNewest(), small);
}

} // namespace
} // namespace quillmar::field_sessions::tests
