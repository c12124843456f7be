#pragma once
// The image steps of a field session's frames, with Qt Gui's image readers and writers in the
// images module (loaded at the first frame; no windowing system is needed): a sampled frame
// made into the JPEG the coordinator gets, and a frame made into the PNG a vision model is
// sent. Only JPEG is read; an image that would need more memory than the allocation limit is
// refused before any pixel is allocated. Without the images module every frame gets none (the
// module's loader says why once).
//
// Stateless; any thread.

#include <QByteArray>

#include <optional>

namespace quillmar::field_sessions::FieldFrameImages {

// The longest side of a sampled frame.
inline constexpr int kLongestSide = 1024;
// The JPEG quality of a sampled frame, out of 100.
inline constexpr int kJPEGQuality = 60;
// The most memory, in MiB, a decoded frame may take.
inline constexpr int kAllocationLimitMiB = 128;

// The frame as a JPEG at most `kLongestSide` pixels on its longer side (a smaller frame keeps
// its size); none when the bytes are no JPEG that decodes.
[[nodiscard]] std::optional<QByteArray> sampledJPEG(const QByteArray& jpeg);

// The frame as a PNG of the same pixel size; none when the bytes are no JPEG that decodes.
[[nodiscard]] std::optional<QByteArray> pngFromJPEG(const QByteArray& jpeg);

} // namespace quillmar::field_sessions::FieldFrameImages
