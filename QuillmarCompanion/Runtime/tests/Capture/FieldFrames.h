#pragma once
// A phone's field-session frame for the tests: a flat JPEG of the given size.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace quillmar::runtime::tests {

inline QByteArray jpegFrame(int width = 64, int height = 36)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg");
    return bytes;
}

} // namespace quillmar::runtime::tests
