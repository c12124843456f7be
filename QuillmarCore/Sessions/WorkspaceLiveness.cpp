/*
 * Pure set arithmetic over worker records and names, with no state kept between calls. The two
 * sets partition returns can go to liveNames as its candidates and its always-live names, and
 * ownedNames can supply the owned set for orphans. An absent optional stands for an unanswered
 * question, and both functions that take one then lean towards keeping: every candidate stays
 * live, and no name is an orphan.
 */
#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

#include "models/Workers/Worker.h"

namespace quillmar::sessions::WorkspaceLiveness {

std::pair<QSet<QString>, QSet<QString>> partition(const QList<Worker>& workers,
                                                  const std::function<bool(const Worker&)>& isLive)
{
    std::pair<QSet<QString>, QSet<QString>> sets;
    // The sets may overlap: two unfinished workers sharing a container name but getting different
    // answers put it in both.
    for (const Worker& worker : workers) {
        if (worker.isFinished())
            continue;
        (isLive(worker) ? sets.first : sets.second).insert(worker.containerName());
    }
    return sets;
}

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

QSet<QString> liveNames(const QSet<QString>& candidates, const QSet<QString>& alwaysLive,
                        const std::optional<QSet<QString>>& observed, const QSet<QString>& alsoObserved)
{
    QSet<QString> live;
    for (const QString& name : candidates) {
        if (!observed || observed->contains(name) || alsoObserved.contains(name))
            live.insert(name);
    }
    live.unite(alwaysLive);
    return live;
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
