#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

#include "models/Workers/Worker.h"

namespace quillmar::sessions::WorkspaceLiveness {

QSet<QString> ownedNames(const QList<Worker>& workers)
{
    QSet<QString> names;
    for (const Worker& worker : workers) {
        const QString container = worker.containerName();
        names.insert(container);
        names.insert(Worker::containerSafeName(container));
        names.insert(Worker::containerSafeName(worker.name));
    }
    return names;
}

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
