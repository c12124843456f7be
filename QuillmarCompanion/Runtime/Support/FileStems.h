#pragma once
// What a worker delivered, by name: the stems of the regular files directly in a folder.

#include <QSet>
#include <QString>

namespace quillmar::runtime {

// The last path component of each regular, non-hidden file directly in the folder, its last
// extension removed and lower-cased ("Report.Final.MD" gives "report.final"). Links,
// folders and anything that is not a regular file are skipped; a folder that cannot be listed
// gives the empty set.
[[nodiscard]] QSet<QString> fileStems(const QString& folder);

} // namespace quillmar::runtime
