/*
 * Guards a name-to-worker hash with one mutex, so a lookup sees the map either before or after a
 * write.
 */
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"

namespace quillmar::runtime {

std::optional<WorkerID> BridgeWorkerIndex::lookup(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_map.constFind(name);
    if (found == m_map.constEnd())
        return std::nullopt;
    // The id is copied out while the lock is held; an iterator or reference could dangle after the
    // next write.
    return *found;
}

void BridgeWorkerIndex::set(const QString& name, const WorkerID& id)
{
    std::lock_guard lock(m_mutex);
    m_map.insert(name, id);
}

void BridgeWorkerIndex::remove(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_map.remove(name);
}

void BridgeWorkerIndex::replaceAll(Map map)
{
    std::lock_guard lock(m_mutex);
    // The old map is released after the lock, outside the readers' way.
    m_map.swap(map);
}

} // namespace quillmar::runtime
