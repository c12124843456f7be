#pragma once
// The image step of host capabilities: a worker's media file, read whole, turned into the PNG
// of its first frame for a vision model, by Qt Gui's image readers in the images module (loaded
// at the first image; no windowing system is needed).
//
// Stateless; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::runtime::CapabilityImage {

// The most memory, in MiB, a decoded image may take; a file declaring more (a "bomb" of a few
// bytes claiming a huge size) is refused before any pixel is allocated.
inline constexpr int kAllocationLimitMiB = 128;

// The PNG bytes of the first frame; none when the bytes are no image a reader here knows
// (HEIC/HEIF has none), the image would need more than the allocation limit, or the frame
// cannot be written as PNG; none with `error` set to a sentence, when given, when the images
// module is missing or broken.
[[nodiscard]] std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes, QString* error = nullptr);

} // namespace quillmar::runtime::CapabilityImage
