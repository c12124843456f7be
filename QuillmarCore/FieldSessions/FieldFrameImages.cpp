/*
 * Both functions fetch the images module on each call and forward the bytes to it with this
 * feature's limits; the PNG conversion passes only the memory limit, since it neither shrinks nor
 * picks a quality.
 */
#include "QuillmarCore/FieldSessions/FieldFrameImages.h"

#include "QuillmarCore/Images/ImagesModule.h"

namespace quillmar::field_sessions::FieldFrameImages {

std::optional<QByteArray> sampledJPEG(const QByteArray& jpeg)
{
    const images::ImagesModule* module = images::imagesModule();
    if (!module)
        return std::nullopt;
    return module->sampledJPEG(jpeg, kLongestSide, kJPEGQuality, kAllocationLimitMiB);
}

std::optional<QByteArray> pngFromJPEG(const QByteArray& jpeg)
{
    const images::ImagesModule* module = images::imagesModule();
    if (!module)
        return std::nullopt;
    return module->pngFromJPEG(jpeg, kAllocationLimitMiB);
}

} // namespace quillmar::field_sessions::FieldFrameImages
