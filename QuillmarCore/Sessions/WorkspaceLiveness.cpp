#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

namespace quillmar::sessions::WorkspaceLiveness {

QSet<QString> orphans(const QSet<QString>& listing, const std::optional<QSet<QString>>& owned,
                      const QSet<QString>& protectedNames)
{
    if (!owned)
        return {};
    QSet<QString> result;
    for (const QString& name : listing) {
        if (!owned->contains(name) && !protectedNames.contains(name))
            result.insert(name);
    }
    return result;
}

} // namespace quillmar::sessions::WorkspaceLiveness
