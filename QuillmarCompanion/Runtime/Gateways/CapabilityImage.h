#pragma once
// The image step of host capabilities: a worker's media file, read whole, turned into the PNG
// of its first frame for a vision model. Qt Gui's image readers only (no windowing system is
// needed), so it runs in the headless program too.
//
// Stateless; any thread.

#include <QByteArray>

#include <optional>

namespace quillmar::runtime::CapabilityImage {

// The most memory, in MiB, a decoded image may take; a file declaring more (a "bomb" of a few
// bytes claiming a huge size) is refused before any pixel is allocated.
inline constexpr int kAllocationLimitMiB = 128;

// The PNG bytes of the first frame; none when the bytes are no image a reader here knows
// (HEIC/HEIF has none), the image would need more than the allocation limit, or the frame
// cannot be written as PNG.
[[nodiscard]] std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes);

} // namespace quillmar::runtime::CapabilityImage
