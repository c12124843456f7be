// The frame images: sampled frames scaled to their longest side, frames made PNG at their own
// size, and bytes that are no JPEG refused.

#include "QuillmarCore/FieldSessions/FieldFrameImages.h"

#include "FrameFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::field_sessions::tests {
namespace {

TEST(FieldFrameImages, SampledFramesAreScaledToTheirLongestSide)
{
    struct Row {
        QSize given;
        QSize sampled;
    };
    // The longest side is capped at 1024 and the other follows in proportion: 1080 * 1024 / 1920 =
    // 576. The last two rows are within the cap already and must come back at their own size, not
    // enlarged.
    for (const Row& row : {Row{{1920, 1080}, {1024, 576}}, Row{{1080, 1920}, {576, 1024}},
                           Row{{640, 480}, {640, 480}}, Row{{1024, 1024}, {1024, 1024}}}) {
        const std::optional<QByteArray> sampled =
            FieldFrameImages::sampledJPEG(jpegOf(row.given.width(), row.given.height()));
        // The fatal check must come first, since the next line dereferences the optional.
        ASSERT_TRUE(sampled) << row.given.width();
        EXPECT_EQ(sizeOf(*sampled, "jpeg"), row.sampled);
    }
}

TEST(FieldFrameImages, PNGKeepsTheFrameSize)
{
    const std::optional<QByteArray> png = FieldFrameImages::pngFromJPEG(jpegOf(1920, 1080));
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    EXPECT_EQ(sizeOf(*png, "png"), QSize(1920, 1080));
}

TEST(FieldFrameImages, BytesThatAreNoWholeJPEGGiveNothing)
{
    const QByteArray jpeg = jpegOf(64, 48);
    // The PNG row is a valid picture, so it shows that the format is checked and not just whether
    // the bytes decode. The cut row keeps a true JPEG start but ends after 40 bytes, before any
    // scan data.
    for (const auto& [name, bytes] : {std::pair{"empty", QByteArray()}, std::pair{"text", QByteArray("not an image")},
                                      std::pair{"a PNG", encodedImage(64, 48, "png")},
                                      std::pair{"cut in its headers", jpeg.first(40)}}) {
        EXPECT_FALSE(FieldFrameImages::sampledJPEG(bytes)) << name;
        EXPECT_FALSE(FieldFrameImages::pngFromJPEG(bytes)) << name;
    }
}

} // namespace
} // namespace quillmar::field_sessions::tests
