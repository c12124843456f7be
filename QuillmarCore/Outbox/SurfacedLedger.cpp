/*
 * Keeps two maps in step: the files known per worker and the names assumed per session. assume
 * fills gaps in the first and notes the names in the second, which is what lets forgetSession find
 * them again later.
 */
#include "QuillmarCore/Outbox/SurfacedLedger.h"

#include <algorithm>

namespace quillmar::outbox {

void SurfacedLedger::record(const Files& files, const WorkerID& worker)
{
    Files& map = byWorker[worker];
    for (auto file = files.constBegin(); file != files.constEnd(); ++file)
        map.insert(file.key(), file.value());
}

void SurfacedLedger::assume(const Files& files, const WorkSessionID& session, const QList<WorkerID>& workers)
{
    // Returning early also keeps the session's earlier assumption, which an empty set would
    // otherwise replace.
    if (files.isEmpty())
        return;
    const QList<QString> names = files.keys();
    assumedBySession.insert(session, QSet<QString>(names.begin(), names.end()));
    for (const WorkerID& worker : workers) {
        Files& map = byWorker[worker];
        for (auto file = files.constBegin(); file != files.constEnd(); ++file)
            if (!map.contains(file.key()))
                map.insert(file.key(), file.value());
    }
}

void SurfacedLedger::forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers)
{
    const auto assumed = assumedBySession.constFind(session);
    if (assumed == assumedBySession.constEnd())
        return;
    // Copied before the erase, which would leave a reference into the entry dangling.
    const QSet<QString> names = *assumed;
    assumedBySession.erase(assumed);
    for (const WorkerID& worker : workers) {
        // `find` rather than `operator[]`, which would create an empty map for an unknown worker.
        const auto map = byWorker.find(worker);
        if (map == byWorker.end())
            continue;
        for (const QString& name : names)
            map->remove(name);
    }
}

bool SurfacedLedger::noneKnown(const QList<WorkerID>& workers, const QSet<WorkerID>& known)
{
    // `none_of` is true for an empty range, hence the separate test.
    return !workers.isEmpty()
           && std::none_of(workers.begin(), workers.end(), [&known](const WorkerID& id) { return known.contains(id); });
}

} // namespace quillmar::outbox
