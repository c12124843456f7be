#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"

#include <QSaveFile>

namespace quillmar::runtime {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> mode)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (mode && !file.setPermissions(*mode)) {
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace quillmar::runtime
