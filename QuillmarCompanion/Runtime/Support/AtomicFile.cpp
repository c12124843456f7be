#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"

#include "models/Foundation/FileReplace.h"

namespace quillmar::runtime {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> mode)
{
    // Staging folders, inboxes and outboxes are written by boxes too: a link planted at the
    // name is refused (and said), never written through.
    return paths::replaceFile(path, bytes, mode).written();
}

} // namespace quillmar::runtime
