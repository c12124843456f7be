// The images module: Qt Gui's image readers, writers and painting behind `ImagesModule`, loaded
// by the program at the first image it decodes.

#include "QuillmarCore/Images/HeldPicture.h"
#include "QuillmarCore/Images/ImagesModule.h"
#include "models/Foundation/LoadedModule.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace quillmar::images {

namespace {

// Counts 4 bytes for each pixel, and a size exactly at the limit passes: with 1 MiB, 512×512 takes
// 1048576 bytes and fits, 513×512 does not. Widening to `qint64` before multiplying keeps large
// dimensions from overflowing `int`.
bool withinLimit(const QSize& size, int allocationLimitMiB)
{
    return qint64(size.width()) * size.height() * 4 <= qint64(allocationLimitMiB) * 1024 * 1024;
}

// Encodes in memory for all the methods that return bytes. A `quality` of -1 leaves the choice to
// the format's writer; a failed write or an empty result gives none.
std::optional<QByteArray> encoded(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer output(&bytes);
    if (!output.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&output, format);
    writer.setQuality(quality);
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Asks for the size before decoding, so an image over the limit is refused before its pixels are
// read. A size that cannot be told is refused too, unlike in `firstFrameAsPNG`.
std::optional<QImage> decodedJPEG(const QByteArray& bytes, int allocationLimitMiB)
{
    // Set on every call: the limit is process-wide and another part may have changed it.
    QImageReader::setAllocationLimit(allocationLimitMiB);
    QByteArray source = bytes;
    QBuffer input(&source);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&input, "jpeg");
    // Without this the reader could fall back on another format by looking at the content; with
    // it, bytes that are not JPEG give none.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || !withinLimit(size, allocationLimitMiB))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return std::nullopt;
    return image;
}

// Has no fields, and each call builds its own reader and writer; the allocation limit is the one
// setting that outlasts a call.
class QtImages final : public ImagesModule {
public:
    std::unique_ptr<Picture> read(QIODevice& device, bool applyOrientation, QString& error) const override
    {
        QImageReader reader(&device);
        reader.setAutoTransform(applyOrientation);
        // `of` turns a null or empty image into no picture, so one check covers both. `error` is
        // written only in that case.
        std::unique_ptr<Picture> picture = HeldPicture::of(reader.read());
        if (!picture)
            error = QStringLiteral("The image could not be read: %1.").arg(reader.errorString());
        return picture;
    }

    std::optional<QByteArray> png(const Picture& picture, bool onWhite) const override
    {
        const QImage& drawn = picture.image();
        if (drawn.isNull() || drawn.width() <= 0 || drawn.height() <= 0)
            return std::nullopt;
        if (!onWhite)
            return encoded(drawn, "PNG", -1);
        // A new `QImage` has uninitialised pixels, so the white fill has to come before the
        // drawing.
        QImage image(drawn.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        // The temporary painter ends with this statement, so the drawing is finished before the
        // image is encoded.
        QPainter(&image).drawImage(0, 0, drawn);
        return encoded(image, "PNG", -1);
    }

    std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes, int allocationLimitMiB) const override
    {
        // Set on every call: the limit is process-wide and another part may have changed it.
        QImageReader::setAllocationLimit(allocationLimitMiB);
        QByteArray source = bytes;
        QBuffer input(&source);
        if (!input.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader reader(&input);
        reader.setDecideFormatFromContent(true);
        const QSize size = reader.size();
        // Some formats cannot tell their size before decoding; those go on to `read`, where Qt's
        // own allocation limit still applies.
        if (size.isValid() && !withinLimit(size, allocationLimitMiB))
            return std::nullopt;
        const QImage frame = reader.read();
        if (frame.isNull())
            return std::nullopt;
        return encoded(frame, "png", -1);
    }

    std::optional<QByteArray> sampledJPEG(const QByteArray& jpeg, int longestSide, int quality,
                                          int allocationLimitMiB) const override
    {
        std::optional<QImage> image = decodedJPEG(jpeg, allocationLimitMiB);
        if (!image)
            return std::nullopt;
        // Only shrinks. The target size already keeps the proportions, 4000×3000 at 1000 giving
        // 1000×750, so the scaling itself can ignore the ratio.
        if (std::max(image->width(), image->height()) > longestSide)
            *image = image->scaled(image->size().scaled(longestSide, longestSide, Qt::KeepAspectRatio),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Gives the writer one pixel layout, whatever the JPEG decoded to, such as greyscale.
        return encoded(image->convertToFormat(QImage::Format_RGB32), "jpeg", quality);
    }

    std::optional<QByteArray> pngFromJPEG(const QByteArray& jpeg, int allocationLimitMiB) const override
    {
        const std::optional<QImage> image = decodedJPEG(jpeg, allocationLimitMiB);
        if (!image)
            return std::nullopt;
        return encoded(*image, "png", -1);
    }

    std::optional<QByteArray> jpegThumbnail(const QByteArray& data, int maxPixelSize, int quality) const override
    {
        QBuffer source;
        source.setData(data);
        if (!source.open(QIODevice::ReadOnly) || maxPixelSize < 1)
            return std::nullopt;
        QImageReader reader(&source);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        // The square box bounds the longer side; an image that already fits is not enlarged.
        QImage thumbnail = std::max(image.width(), image.height()) > maxPixelSize
                               ? image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : image;
        // JPEG has no transparency: transparent parts show white, as on a page.
        if (thumbnail.hasAlphaChannel()) {
            // In premultiplied form a colour channel is at most its alpha, so adding 255 minus
            // alpha lays the pixel over white without passing 255. Red at alpha 128 is stored as
            // (128, 0, 0); with 127 added it becomes (255, 127, 127).
            QImage opaque = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < opaque.height(); ++y) {
                // The format just chosen stores one 32-bit `QRgb` for each pixel, which this cast
                // relies on.
                auto* line = reinterpret_cast<QRgb*>(opaque.scanLine(y));
                for (int x = 0; x < opaque.width(); ++x) {
                    const int clear = 255 - qAlpha(line[x]);
                    line[x] = qRgb(qRed(line[x]) + clear, qGreen(line[x]) + clear, qBlue(line[x]) + clear);
                }
            }
            thumbnail = opaque.convertToFormat(QImage::Format_RGB32);
        }
        return encoded(thumbnail, "jpeg", quality);
    }
};

} // namespace

} // namespace quillmar::images

// `imagesModule` passes this entry name to the loader as a string, so the two have to change
// together.
QUILLMAR_MODULE_ENTRY(quillmar_images_module, quillmar::images::ImagesModule, quillmar::images::QtImages)
