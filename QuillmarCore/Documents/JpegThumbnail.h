#pragma once
// Image bytes re-encoded as one JPEG, shrunk so that its longest side is at most a given
// size, with the image's orientation applied, by the images module (loaded at the first).
// Callable from any thread.

#include <QByteArray>

#include <optional>

namespace quillmar::documents {

// None when the bytes do not decode, the JPEG cannot be written or the images module is
// missing (its loader says so once). `quality` lies between 0
// and 1. Images smaller than `maxPixelSize` keep their size.
[[nodiscard]] std::optional<QByteArray> jpegThumbnail(const QByteArray& data, int maxPixelSize, double quality);

} // namespace quillmar::documents
