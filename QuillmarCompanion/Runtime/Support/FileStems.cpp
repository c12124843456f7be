#include "QuillmarCompanion/Runtime/Support/FileStems.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime {

QSet<QString> fileStems(const QString& folder)
{
    QSet<QString> stems;
    const QDir dir(folder);
    // Without `QDir::Hidden` the hidden entries are skipped; without `QDir::System` so are
    // broken links, and `isSymLink` drops the rest.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        stems.insert((dot > 0 ? name.left(dot) : name).toLower());
    }
    return stems;
}

} // namespace quillmar::runtime
