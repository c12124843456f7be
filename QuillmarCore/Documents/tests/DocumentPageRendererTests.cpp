/*
 * Checks that files on disk are turned into PNG page images, and that image bytes are shrunk to
 * JPEG thumbnails. The rendering cases write a fixture into a temporary folder, call
 * DocumentPageRenderer::render with the path and a page number counted from 1, then decode the
 * returned PNG to compare its size and sometimes its colours. Files that can't be drawn must give
 * an empty optional. The HEIF case also calls readImageFile directly, since that is where the
 * reason for a refusal can be read. The thumbnail case works on bytes in memory alone.
 */
#include "QuillmarCore/Documents/DocumentPageRenderer.h"
#include "QuillmarCore/Documents/ImageFiles.h"
#include "QuillmarCore/Documents/JpegThumbnail.h"

#include "HeifFixture.h"
#include "PdfFixture.h"
#include "QtPrinters.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace quillmar;
using namespace quillmar::documents;
using namespace Qt::StringLiterals;

namespace {


// Encodes in memory, so one source image can supply the bytes for several formats. A failed write
// is reported with EXPECT because ASSERT can't be used in a function that returns a value; the
// bytes are returned even then.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ' ' << writer.errorString().toStdString();
    return bytes;
}

// The file is closed when the helper returns, so the bytes are on disk before a renderer opens the
// path. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Bytes that don't decode as PNG give a null image of size 0 × 0, so a bad PNG shows up as a size
// mismatch.
QSize pngSize(const QByteArray& png)
{
    return QImage::fromData(png, "PNG").size();
}

} // namespace

TEST(DocumentPageRenderer, DrawsTheAskedPageOfAPdf)
{
    QTemporaryDir dir;
    // The upper-case extension is part of the check: the kind of file must be recognised whatever
    // its case.
    const QString pdf = dir.filePath(u"report.PDF"_s);
    quillmar::tests::writeThreePagePdf(pdf);
    const struct {
        int page;
        // Empty means that no page may be drawn. The sizes follow from 200 pixels an inch: 278 ×
        // 556 is what a page of 100 × 200 points gives, 277.8 and 555.6 rounded. Page numbers 4, 0
        // and -3 lie outside the three pages.
        std::optional<QSize> size;
    } cases[] = {{1, QSize(278, 556)}, {2, QSize(833, 278)}, {3, QSize(556, 556)},
                 {4, std::nullopt},    {0, std::nullopt},    {-3, std::nullopt}};
    for (const auto& c : cases) {
        const std::optional<RenderedPage> page = DocumentPageRenderer::render(pdf, c.page);
        // Comparing presence first, and stopping on a mismatch, makes it valid to dereference
        // c.size below.
        ASSERT_EQ(page.has_value(), c.size.has_value()) << c.page;
        if (!page)
            continue;
        // The size reported beside the PNG and the size decoded from it are checked apart, because
        // they could disagree.
        EXPECT_EQ(QSize(page->pixelWidth, page->pixelHeight), *c.size) << c.page;
        EXPECT_EQ(pngSize(page->png), *c.size) << c.page;
    }
    writeBytes(dir.filePath(u"broken.pdf"_s), "%PDF-1.4 nothing else");
    EXPECT_EQ(DocumentPageRenderer::render(dir.filePath(u"broken.pdf"_s), 1), std::nullopt);
}

TEST(DocumentPageRenderer, DrawsPdfPagesAt200PixelsAnInchUpTo40MillionPixels)
{
    // Points become pixels by × 200 / 72, rounded. A4 is 595 → 1652.8 → 1653 and 842 → 2338.9 →
    // 2339. A1 gives 4678 × 6622, about 31 million pixels, and passes; A0 would give 6622 × 9361,
    // about 62 million, and is refused. A side of 0.1 points is 0.28 pixels, which rounds to 0 and
    // leaves nothing to draw.
    const struct {
        const char* name;
        QSizeF points;
        std::optional<QSize> pixels;
    } cases[] = {
        {"US Letter", {612, 792}, QSize(1700, 2200)},
        {"A4", {595, 842}, QSize(1653, 2339)},
        {"A1", {1684, 2384}, QSize(4678, 6622)},
        {"A0", {2384, 3370}, std::nullopt},
        {"one point", {1, 1}, QSize(3, 3)},
        {"under half a pixel", {0.1, 100}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentPageRenderer::pdfPixelSize(c.points), c.pixels) << c.name;

    // Drawn for real: a Letter page on white, then an A0 page refused.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"sizes.pdf"_s);
    {
        QPdfWriter writer(pdf);
        // At 72 units an inch one painter unit is one point, so the black square covers 10 points,
        // or about 28 pixels once rendered.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
        // Without margins the painter's origin is the corner of the page; with them the square
        // would move away from the pixel sampled below.
        writer.setPageMargins(QMarginsF());
        // Declared after the writer so that it is destroyed first: the painter ends the document
        // at the close of this block, before the file is read.
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 10, 10), Qt::black);
        // The new size must be set before newPage, as it applies to the page begun next and not to
        // the current one.
        writer.setPageSize(QPageSize(QSizeF(2384, 3370), QPageSize::Point));
        writer.newPage();
    }
    const std::optional<RenderedPage> letter = DocumentPageRenderer::render(pdf, 1);
    ASSERT_TRUE(letter);
    EXPECT_EQ(QSize(letter->pixelWidth, letter->pixelHeight), QSize(1700, 2200));
    const QImage drawn = QImage::fromData(letter->png, "PNG");
    // Pixel 5, 5 lies inside the 28 pixel square, while 1600, 2100 is near the opposite corner
    // where nothing was painted and the white ground must show.
    EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(drawn.pixelColor(1600, 2100), QColor(Qt::white));
    EXPECT_EQ(DocumentPageRenderer::render(pdf, 2), std::nullopt);
}

TEST(DocumentPageRenderer, DrawsTheFirstImageOfEachImageFormat)
{
    QTemporaryDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The name's extension decides whether a file is tried: noext holds a valid PNG and is still
    // refused, while broken.png has a fitting name but no readable image.
    const struct {
        const char* name;
        QByteArray bytes;
        bool drawn;
    } cases[] = {
        {"a.png", encoded(image, "png"), true},
        {"a.JPG", encoded(image, "jpeg"), true},
        {"a.jpeg", encoded(image, "jpeg"), true},
        {"a.webp", encoded(image, "webp"), true},
        {"a.tiff", encoded(image, "tiff"), true},
        {"a.tif", encoded(image, "tiff"), true},
        {"a.bmp", encoded(image, "bmp"), true},
        // HEIF boxes with no image in them.
        {"a.heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 28), false},
        {"b.heif", QByteArray("\0\0\0\x18" "ftypmif1\0\0\0\0mif1heic", 28), false},
        {"broken.png", QByteArray("\x89PNG\r\n\x1a\n not really"), false},
        {"empty.png", QByteArray(), false},
        {"notes.txt", QByteArray("text"), false},
        {"noext", encoded(image, "png"), false},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        writeBytes(path, c.bytes);
        const std::optional<RenderedPage> page = DocumentPageRenderer::render(path, 1);
        EXPECT_EQ(page.has_value(), c.drawn) << c.name;
        if (page) {
            EXPECT_EQ(pngSize(page->png), QSize(64, 48)) << c.name;
        }
    }
    // A path with no file behind it, unlike empty.png above, which exists with no bytes.
    EXPECT_EQ(DocumentPageRenderer::render(dir.filePath(u"missing.png"_s), 1), std::nullopt);
}

// HEIC and HEIF files are read by libheif in the documents module: the picture as it was made,
// its transparency kept; a file cut short gives no page, and the reader says why.
TEST(DocumentPageRenderer, DrawsHeifImagesAndNoneCutShort)
{
    // Making the fixtures needs an encoder on the machine; without one the case is skipped and not
    // failed.
    if (tests::heifEncoder().isEmpty())
        GTEST_SKIP() << tests::kNoHeifEncoder;
    QTemporaryDir dir;
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255));
    QImage halfClear = picture;
    {
        QPainter painter(&halfClear);
        // Source mode replaces the pixels. With the default mode, painting a transparent colour
        // would leave the blue as it was.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(32, 0, 32, 48, Qt::transparent);
    }
    QString why;
    const std::optional<QByteArray> opaque = tests::heicOf(picture.convertToFormat(QImage::Format_RGB32), dir.path(), why);
    ASSERT_TRUE(opaque) << why.toStdString();
    const std::optional<QByteArray> clear = tests::heicOf(halfClear, dir.path(), why);
    ASSERT_TRUE(clear) << why.toStdString();

    // HEIF coding is lossy, so each channel may be off by up to 23: a blue of 240 passes for 255,
    // one of 230 does not.
    const auto near = [](const QColor& seen, const QColor& meant) {
        return std::abs(seen.red() - meant.red()) < 24 && std::abs(seen.green() - meant.green()) < 24
               && std::abs(seen.blue() - meant.blue()) < 24 && std::abs(seen.alpha() - meant.alpha()) < 24;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        QColor left;
        QColor right;
    } drawn[] = {
        {"photo.heic", *opaque, QColor(0, 0, 255), QColor(0, 0, 255)},
        {"IMG_0001.HEIC", *opaque, QColor(0, 0, 255), QColor(0, 0, 255)},
        {"sticker.heif", *clear, QColor(0, 0, 255), QColor(0, 0, 0, 0)},
    };
    for (const auto& c : drawn) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        writeBytes(path, c.bytes);
        const std::optional<RenderedPage> page = DocumentPageRenderer::render(path, 1);
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(QSize(page->pixelWidth, page->pixelHeight), QSize(64, 48)) << c.name;
        const QImage image = QImage::fromData(page->png, "PNG");
        ASSERT_EQ(image.size(), QSize(64, 48)) << c.name;
        // Columns 8 and 56 sit well inside the two halves, away from the edge at column 32 where
        // lossy coding can mix the colours.
        const QColor left = image.pixelColor(8, 24);
        const QColor right = image.pixelColor(56, 24);
        EXPECT_TRUE(near(left, c.left)) << c.name << " left " << left.name(QColor::HexArgb).toStdString();
        // A transparent pixel's colour carries no meaning, so only its alpha is compared.
        if (c.right.alpha() == 0) {
            EXPECT_LT(right.alpha(), 24) << c.name;
        } else {
            EXPECT_TRUE(near(right, c.right)) << c.name << " right " << right.name(QColor::HexArgb).toStdString();
        }
    }

    // Losing just the last 16 bytes is enough for a refusal: no partly decoded picture is
    // returned. The PNG under a heic name shows that the reader goes by the extension and doesn't
    // try other formats.
    const struct {
        const char* name;
        QByteArray bytes;
    } cut[] = {
        {"first-third.heic", opaque->first(opaque->size() / 3)},
        {"last-bytes-missing.heic", opaque->first(opaque->size() - 16)},
        {"just-the-type.heic", opaque->first(24)},
        {"empty.heic", QByteArray()},
        {"a-png-named.heic", encoded(picture, "png")},
    };
    for (const auto& c : cut) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        writeBytes(path, c.bytes);
        EXPECT_EQ(DocumentPageRenderer::render(path, 1), std::nullopt) << c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        // render only says that there is no page, so the reader is asked again for its message.
        EXPECT_EQ(readImageFile(file, u"heic"_s, true, &error), nullptr) << c.name;
        EXPECT_TRUE(error.startsWith(u"The HEIF image could not be decoded"_s)) << c.name << ": " << error.toStdString();
    }

    // A picture above the bound Qt's image readers keep to (here lowered to 1 MiB) is refused
    // before its pixels are decoded, as a PNG of its size is.
    QImage large(640, 480, QImage::Format_RGB32);
    large.fill(Qt::green);
    const std::optional<QByteArray> largeHeic = tests::heicOf(large, dir.path(), why);
    ASSERT_TRUE(largeHeic) << why.toStdString();
    // The limit belongs to the whole process, so it is put back on leaving the scope, even when an
    // ASSERT returns early.
    struct Limit {
        // Initialised before the constructor's body runs, so it holds the old limit and not the
        // lowered one.
        int kept = QImageReader::allocationLimit();
        Limit() { QImageReader::setAllocationLimit(1); }
        ~Limit() { QImageReader::setAllocationLimit(kept); }
        Limit(const Limit&) = delete;
        Limit& operator=(const Limit&) = delete;
    };
    {
        const Limit lowered;
        for (const auto& [extension, bytes] : {std::pair{u"heic"_s, *largeHeic}, std::pair{u"png"_s, encoded(large, "png")}}) {
            QByteArray held = bytes;
            QBuffer buffer(&held);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            QString error;
            EXPECT_EQ(readImageFile(buffer, extension, true, &error), nullptr) << extension.toStdString();
            if (extension == u"heic") {
                EXPECT_EQ(error, u"The HEIF image is too large to read (640 × 480 pixels)."_s);
            }
        }
    }
    // With the limit restored the same bytes are read, which shows that the refusal came from the
    // limit. The buffer is opened for reading only, so the cast never leads to a write.
    QBuffer buffer(const_cast<QByteArray*>(&*largeHeic));
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const std::unique_ptr<images::Picture> heic = readImageFile(buffer, u"HEIC"_s, true);
    ASSERT_NE(heic, nullptr);
    EXPECT_EQ(heic->size(), QSize(640, 480));
}

TEST(JpegThumbnail, ShrinksToTheLongestSideAndAppliesOrientation)
{
    QImage wide(3000, 1500, QImage::Format_ARGB32);
    wide.fill(Qt::transparent);
    // The longest side goes from 3000 to 1200, a factor of 0.4, so 1500 becomes 600.
    const std::optional<QByteArray> shrunk = jpegThumbnail(encoded(wide, "png"), 1200, 0.7);
    ASSERT_TRUE(shrunk);
    QBuffer buffer(const_cast<QByteArray*>(&*shrunk));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage read = reader.read();
    EXPECT_EQ(read.size(), QSize(1200, 600));
    EXPECT_EQ(read.pixelColor(10, 10), QColor(Qt::white)) << "transparency shows white";

    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::green);
    // Already below 1200 on its longest side, the image keeps its size; it is not enlarged.
    EXPECT_EQ(QImage::fromData(*jpegThumbnail(encoded(small, "webp"), 1200, 0.7)).size(), QSize(40, 20));

    // A camera picture stored sideways with its orientation recorded.
    QByteArray sideways;
    QBuffer sidewaysBuffer(&sideways);
    sidewaysBuffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&sidewaysBuffer, "jpeg");
    // This records the turn in the file's metadata and leaves the stored pixels at 40 × 20. The
    // thumbnail must apply it, giving 20 × 40.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(small));
    EXPECT_EQ(QImage::fromData(*jpegThumbnail(sideways, 1200, 0.7)).size(), QSize(20, 40));

    // The last entry starts with JPEG marker bytes and then breaks off, so a check of the opening
    // bytes alone would not be enough.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not an image"), QByteArray("\xff\xd8\xff\xe0 cut", 8)})
        EXPECT_EQ(jpegThumbnail(bad, 1200, 0.7), std::nullopt);
}
