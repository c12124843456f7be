/*
 * Builds candidate worker names and tests a name against the session groups, ignoring letter case
 * and outer spaces in stored names.
 */
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"

#include "models/Sessions/SessionGroup.h"
#include "models/Workers/Worker.h"

#include <algorithm>

namespace quillmar::runtime {

QString freshWorkerName(const QString& suggestion, const std::function<bool(const QString&)>& taken)
{
    // Ends only when `taken` returns false, so the predicate must leave some number free.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? suggestion : suggestion + u' ' + QString::number(n);
        if (!taken(name))
            return name;
    }
}

QString uniqueWorkerName(const QString& label, const QUuid& uuid)
{
    return Worker::nameSlug(label) + u'-' + uuid.toString(QUuid::Id128).left(5).toLower();
}

bool nameInUse(const QString& name, const QList<SessionGroup>& groups)
{
    const auto same = [&name](const QString& other) { return other.trimmed().compare(name, Qt::CaseInsensitive) == 0; };
    return std::any_of(groups.cbegin(), groups.cend(), [&](const SessionGroup& group) {
        // A completed case frees its own name, but the workers listed in it still hold theirs.
        if (SessionActivities::bucket(group.activity()) != SessionBucket::completed && same(group.name))
            return true;
        return std::any_of(group.workers.cbegin(), group.workers.cend(),
                           [&](const Worker& worker) { return same(worker.name); });
    });
}

} // namespace quillmar::runtime
