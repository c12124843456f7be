#pragma once
// The PCM format of listening audio, mono 16-bit at 24 000 frames a second (48 000 bytes a
// second), and the conversions between byte counts and seconds.

#include <QtGlobal>

namespace quillmar::ListenAudioSpec {

inline constexpr qint64 kSampleRate = 24000;
inline constexpr qint64 kChannels = 1;
inline constexpr qint64 kBitsPerSample = 16;
inline constexpr qint64 kBytesPerFrame = 2;

// The byte count divided by 48 000, unrounded.
[[nodiscard]] double duration(qint64 byteCount);
// The whole frames nearest to `seconds` (halves away from zero, none below 0), in bytes. A
// value that is not a number gives 0; one past the largest count of frames gives that count.
[[nodiscard]] qint64 byteCount(double seconds);

} // namespace quillmar::ListenAudioSpec
