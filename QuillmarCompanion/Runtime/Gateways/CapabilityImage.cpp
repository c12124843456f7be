#include "QuillmarCompanion/Runtime/Gateways/CapabilityImage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace quillmar::runtime::CapabilityImage {

std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes)
{
    // Set on every call: the limit is process-wide and another part may have changed it.
    QImageReader::setAllocationLimit(kAllocationLimitMiB);
    QByteArray source = bytes;
    QBuffer input(&source);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&input);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && (qint64(size.width()) * size.height() * 4 > qint64(kAllocationLimitMiB) * 1024 * 1024))
        return std::nullopt;
    const QImage frame = reader.read();
    if (frame.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    if (!output.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&output, "png");
    if (!writer.write(frame) || png.isEmpty())
        return std::nullopt;
    return png;
}

} // namespace quillmar::runtime::CapabilityImage
