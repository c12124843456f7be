/*
 * Tracks which device advertised which item. remember merges one device's catalogue into both
 * maps, and holder and item look up one map each.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerFileStore.h"

#include <QSet>

namespace quillmar::supervisor {

void SupervisorPeerFileStore::remember(const QList<TossbinItem>& items, const DeviceID& device)
{
    QSet<QUuid> listed;
    for (const TossbinItem& item : items)
        listed.insert(item.id);
    // Only the kept branch advances, as erase() already returns the next position. The key is
    // removed from known first, because the iterator is no longer valid after the erase. Entries
    // of other devices are left alone.
    for (auto it = holders.begin(); it != holders.end();) {
        if (it.value() == device && !listed.contains(it.key())) {
            known.remove(it.key());
            it = holders.erase(it);
        } else {
            ++it;
        }
    }
    for (const TossbinItem& item : items) {
        if (item.onMac)
            continue;
        holders.insert(item.id, device);
        known.insert(item.id, item);
    }
}

std::optional<DeviceID> SupervisorPeerFileStore::holder(const QUuid& itemID) const
{
    const auto it = holders.constFind(itemID);
    if (it == holders.cend())
        return std::nullopt;
    return it.value();
}

std::optional<TossbinItem> SupervisorPeerFileStore::item(const QUuid& itemID) const
{
    const auto it = known.constFind(itemID);
    if (it == known.cend())
        return std::nullopt;
    return it.value();
}

} // namespace quillmar::supervisor
