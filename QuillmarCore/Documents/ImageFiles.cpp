#include "QuillmarCore/Documents/ImageFiles.h"

#include "QuillmarCore/Documents/DocumentsModule.h"

#include <QByteArray>
#include <QIODevice>
#include <QImageReader>

namespace quillmar::documents {

bool isHeifExtension(const QString& extension)
{
    return extension.compare(u"heic", Qt::CaseInsensitive) == 0 || extension.compare(u"heif", Qt::CaseInsensitive) == 0;
}

QImage readImageFile(QIODevice& device, const QString& extension, bool applyOrientation, QString* error)
{
    QString reason;
    QImage image;
    if (isHeifExtension(extension)) {
        if (const DocumentsModule* module = documentsModule(&reason))
            image = module->decodeHeif(device.readAll(), reason);
    } else {
        QImageReader reader(&device);
        reader.setAutoTransform(applyOrientation);
        image = reader.read();
        if (image.isNull())
            reason = QStringLiteral("The image could not be read: %1.").arg(reader.errorString());
    }
    if (image.isNull() && error)
        *error = reason;
    return image;
}

} // namespace quillmar::documents
