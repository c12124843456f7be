/*
 * Hands the images module's file name, entry name and a description of its uses to the shared
 * loader, which reports failures through `error`.
 */
#include "QuillmarCore/Images/ImagesModule.h"

#include "models/Foundation/LoadedModule.h"

namespace quillmar::images {

const ImagesModule* imagesModule(QString* error)
{
    return modules::loadModule<ImagesModule>(QString::fromLatin1(kImagesModuleFile), "quillmar_images_module",
                                             "image decoding (document pages, screenshots, field frames, media)",
                                             error);
}

} // namespace quillmar::images
