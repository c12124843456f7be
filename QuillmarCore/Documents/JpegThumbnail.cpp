/*
 * Passes thumbnail work to the images module, turning the fractional quality into the whole
 * percentage it takes.
 */
#include "QuillmarCore/Documents/JpegThumbnail.h"

#include "QuillmarCore/Images/ImagesModule.h"

#include <algorithm>
#include <cmath>

namespace quillmar::documents {

std::optional<QByteArray> jpegThumbnail(const QByteArray& data, int maxPixelSize, double quality)
{
    const images::ImagesModule* module = images::imagesModule();
    if (!module)
        return std::nullopt;
    // Clamped before scaling: 0.8 gives 80, and 1.7 gives 100.
    return module->jpegThumbnail(data, maxPixelSize, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
}

} // namespace quillmar::documents
