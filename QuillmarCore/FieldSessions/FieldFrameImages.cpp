#include "QuillmarCore/FieldSessions/FieldFrameImages.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

namespace quillmar::field_sessions::FieldFrameImages {

namespace {

std::optional<QImage> decodedJPEG(const QByteArray& bytes)
{
    // Set on every call: the limit is process-wide and another part may have changed it.
    QImageReader::setAllocationLimit(kAllocationLimitMiB);
    QByteArray source = bytes;
    QBuffer input(&source);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&input, "jpeg");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()
        || qint64(size.width()) * size.height() * 4 > qint64(kAllocationLimitMiB) * 1024 * 1024)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return std::nullopt;
    return image;
}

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

} // namespace

std::optional<QByteArray> sampledJPEG(const QByteArray& jpeg)
{
    std::optional<QImage> image = decodedJPEG(jpeg);
    if (!image)
        return std::nullopt;
    const int longest = std::max(image->width(), image->height());
    if (longest > kLongestSide)
        *image = image->scaled(image->size().scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return encoded(image->convertToFormat(QImage::Format_RGB32), "jpeg", kJPEGQuality);
}

std::optional<QByteArray> pngFromJPEG(const QByteArray& jpeg)
{
    const std::optional<QImage> image = decodedJPEG(jpeg);
    if (!image)
        return std::nullopt;
    return encoded(*image, "png", -1);
}

} // namespace quillmar::field_sessions::FieldFrameImages
