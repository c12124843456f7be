#include "QuillmarCore/Documents/DocumentPageRenderer.h"
#include "QuillmarCore/Documents/JpegThumbnail.h"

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

using namespace quillmar;
using namespace quillmar::documents;
using namespace Qt::StringLiterals;

namespace {


QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ' ' << writer.errorString().toStdString();
    return bytes;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QSize pngSize(const QByteArray& png)
{
    return QImage::fromData(png, "PNG").size();
}

} // namespace

TEST(DocumentPageRenderer, DrawsTheAskedPageOfAPdf)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"report.PDF"_s);
    quillmar::tests::writeThreePagePdf(pdf);
    const struct {
        int page;
        std::optional<QSize> size;
    } cases[] = {{1, QSize(278, 556)}, {2, QSize(833, 278)}, {3, QSize(556, 556)},
                 {4, std::nullopt},    {0, std::nullopt},    {-3, std::nullopt}};
    for (const auto& c : cases) {
        const std::optional<RenderedPage> page = DocumentPageRenderer::render(pdf, c.page);
        ASSERT_EQ(page.has_value(), c.size.has_value()) << c.page;
        if (!page)
            continue;
        EXPECT_EQ(QSize(page->pixelWidth, page->pixelHeight), *c.size) << c.page;
        EXPECT_EQ(pngSize(page->png), *c.size) << c.page;
    }
    writeBytes(dir.filePath(u"broken.pdf"_s), "%PDF-1.4 nothing else");
    EXPECT_EQ(DocumentPageRenderer::render(dir.filePath(u"broken.pdf"_s), 1), std::nullopt);
}

TEST(DocumentPageRenderer, DrawsPdfPagesAt200PixelsAnInchUpTo40MillionPixels)
{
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
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 10, 10), Qt::black);
        writer.setPageSize(QPageSize(QSizeF(2384, 3370), QPageSize::Point));
        writer.newPage();
    }
    const std::optional<RenderedPage> letter = DocumentPageRenderer::render(pdf, 1);
    ASSERT_TRUE(letter);
    EXPECT_EQ(QSize(letter->pixelWidth, letter->pixelHeight), QSize(1700, 2200));
    const QImage drawn = QImage::fromData(letter->png, "PNG");
    EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(drawn.pixelColor(1600, 2100), QColor(Qt::white));
    EXPECT_EQ(DocumentPageRenderer::render(pdf, 2), std::nullopt);
}

TEST(DocumentPageRenderer, DrawsTheFirstImageOfEachImageFormat)
{
    QTemporaryDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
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
        // No HEIF reader on this system.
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
    EXPECT_EQ(DocumentPageRenderer::render(dir.filePath(u"missing.png"_s), 1), std::nullopt);
}

TEST(JpegThumbnail, ShrinksToTheLongestSideAndAppliesOrientation)
{
    QImage wide(3000, 1500, QImage::Format_ARGB32);
    wide.fill(Qt::transparent);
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
    EXPECT_EQ(QImage::fromData(*jpegThumbnail(encoded(small, "webp"), 1200, 0.7)).size(), QSize(40, 20));

    // A camera picture stored sideways with its orientation recorded.
    QByteArray sideways;
    QBuffer sidewaysBuffer(&sideways);
    sidewaysBuffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&sidewaysBuffer, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(small));
    EXPECT_EQ(QImage::fromData(*jpegThumbnail(sideways, 1200, 0.7)).size(), QSize(20, 40));

    for (const QByteArray& bad : {QByteArray(), QByteArray("not an image"), QByteArray("\xff\xd8\xff\xe0 cut", 8)})
        EXPECT_EQ(jpegThumbnail(bad, 1200, 0.7), std::nullopt);
}
