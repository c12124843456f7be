/*
 * Converts between PCM byte counts and seconds, rounding to whole frames on the way to bytes: 1.5
 * seconds is 36 000 frames or 72 000 bytes.
 */
#include "models/Listening/ListenAudioSpec.h"

#include <cmath>
#include <limits>

namespace quillmar::ListenAudioSpec {

double duration(qint64 byteCount)
{
    return double(byteCount) / double(kSampleRate * kBytesPerFrame);
}

qint64 byteCount(double seconds)
{
    constexpr qint64 kMostFrames = std::numeric_limits<qint64>::max() / kBytesPerFrame;
    const double frames = std::round(seconds * double(kSampleRate));
    if (std::isnan(frames) || frames <= 0)
        return 0;
    // Tested before the cast, since converting a double beyond the range of qint64 is undefined.
    if (frames >= double(kMostFrames))
        return kMostFrames * kBytesPerFrame;
    return qint64(frames) * kBytesPerFrame;
}

} // namespace quillmar::ListenAudioSpec
