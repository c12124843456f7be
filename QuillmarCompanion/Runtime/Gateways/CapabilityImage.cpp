/*
 * Hands the media bytes to the images module with the 128 MiB allocation limit, and passes on the
 * loader's own reason when the module cannot be had.
 */
#include "QuillmarCompanion/Runtime/Gateways/CapabilityImage.h"

#include "QuillmarCore/Images/ImagesModule.h"

namespace quillmar::runtime::CapabilityImage {

std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes, QString* error)
{
    QString reason;
    const images::ImagesModule* module = images::imagesModule(&reason);
    if (!module) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return module->firstFrameAsPNG(bytes, kAllocationLimitMiB);
}

} // namespace quillmar::runtime::CapabilityImage
