/*
 * Classifies a path by its suffix alone, against a shared set, so the file is not opened and need
 * not exist.
 */
#include "models/Foundation/FileKinds.h"

#include <QFileInfo>

namespace quillmar::files {

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tiff"),
        QStringLiteral("tif"), QStringLiteral("bmp"), QStringLiteral("gif"),  QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("webp"),
    };
    return extensions;
}

bool isImageFile(const QString& path)
{
    // Only the last suffix counts: "scan.pdf.PNG" gives "png", an image.
    return imageExtensions().contains(QFileInfo(path).suffix().toLower());
}

} // namespace quillmar::files
