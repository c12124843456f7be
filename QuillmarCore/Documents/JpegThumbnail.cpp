#include "QuillmarCore/Documents/JpegThumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace quillmar::documents {

std::optional<QByteArray> jpegThumbnail(const QByteArray& data, int maxPixelSize, double quality)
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
    QImage thumbnail = std::max(image.width(), image.height()) > maxPixelSize
                           ? image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : image;
    // JPEG has no transparency: transparent parts show white, as on a page.
    if (thumbnail.hasAlphaChannel()) {
        QImage opaque = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < opaque.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(opaque.scanLine(y));
            for (int x = 0; x < opaque.width(); ++x) {
                const int clear = 255 - qAlpha(line[x]);
                line[x] = qRgb(qRed(line[x]) + clear, qGreen(line[x]) + clear, qBlue(line[x]) + clear);
            }
        }
        thumbnail = opaque.convertToFormat(QImage::Format_RGB32);
    }
    QByteArray out;
    QBuffer target(&out);
    if (!target.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&target, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
    if (!writer.write(thumbnail) || out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace quillmar::documents
