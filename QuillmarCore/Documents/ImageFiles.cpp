/*
 * Picks the decoder by file extension, not by content: HEIF names go to the documents module,
 * everything else to the images module. Both paths fill one `reason`, whether the module failed to
 * load or the decoding failed.
 */
#include "QuillmarCore/Documents/ImageFiles.h"

#include "QuillmarCore/Documents/DocumentsModule.h"

#include <QByteArray>
#include <QIODevice>

namespace quillmar::documents {

bool isHeifExtension(const QString& extension)
{
    return extension.compare(u"heic", Qt::CaseInsensitive) == 0 || extension.compare(u"heif", Qt::CaseInsensitive) == 0;
}

std::unique_ptr<images::Picture> readImageFile(QIODevice& device, const QString& extension, bool applyOrientation,
                                               QString* error)
{
    QString reason;
    std::unique_ptr<images::Picture> picture;
    if (isHeifExtension(extension)) {
        if (const DocumentsModule* module = documentsModule(&reason))
            picture = module->decodeHeif(device.readAll(), reason);
    } else if (const images::ImagesModule* module = images::imagesModule(&reason)) {
        picture = module->read(device, applyOrientation, reason);
    }
    // `error` is written only on failure, so a caller's string keeps its old value when a picture
    // is returned.
    if (!picture && error)
        *error = reason;
    return picture;
}

} // namespace quillmar::documents
