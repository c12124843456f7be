#pragma once
// The file kinds the document work picks out of a folder by name: the image extensions that
// text recognition and page drawing take. "pdf" is not among them: every caller routes a
// PDF to its own handling first. Built once, on first use; safe from any thread.

#include <QSet>
#include <QString>

namespace quillmar::files {

// The ten lower-case image extensions, without the dot.
[[nodiscard]] const QSet<QString>& imageExtensions();
// Whether the file's extension (after the last "." of its name), lower-cased, is an image's;
// false for a name without one.
[[nodiscard]] bool isImageFile(const QString& path);

} // namespace quillmar::files
