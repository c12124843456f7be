#pragma once
// The first image of an image file: a HEIF file's (HEIC, HEIF) through libheif in the
// documents module, any other through Qt's image readers in the images module, each loaded at
// its first image.

#include "QuillmarCore/Images/ImagesModule.h"

#include <QString>

#include <memory>

class QIODevice;

namespace quillmar::documents {

// Whether the lower-cased extension is a HEIF file's ("heic", "heif").
[[nodiscard]] bool isHeifExtension(const QString& extension);

// The first image of `device`, read as a file of `extension` (any case): a HEIF file's primary
// image with its recorded rotation and mirroring (in HEIF they belong to the image), any other
// with its recorded orientation applied when `applyOrientation`. None, with `error` set to a
// sentence when given, when it cannot be read, is empty, or its module is missing.
[[nodiscard]] std::unique_ptr<images::Picture> readImageFile(QIODevice& device, const QString& extension,
                                                             bool applyOrientation, QString* error = nullptr);

} // namespace quillmar::documents
