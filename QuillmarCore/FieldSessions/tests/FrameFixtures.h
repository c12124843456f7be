#pragma once
// JPEG frames drawn for the frame tests: a flat picture of a given size and colour.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>

namespace quillmar::field_sessions::tests {

inline QByteArray encodedImage(int width, int height, const char* format, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray jpegOf(int width, int height, QColor colour = Qt::darkCyan)
{
    return encodedImage(width, height, "jpeg", colour);
}

// The pixel size of encoded image bytes; invalid when they do not decode.
inline QSize sizeOf(const QByteArray& bytes, const char* format)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read().size();
}

} // namespace quillmar::field_sessions::tests
