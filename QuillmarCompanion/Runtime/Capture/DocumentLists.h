#pragma once
// Storing an outbox's document list under its owner (a case or a worker): added, replaced or
// removed (none listed) only when it differs from what is stored. Main thread.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Capture/OutboxDocument.h"

#include <QHash>
#include <QList>

#include <optional>

namespace quillmar::runtime {

// True when the stored lists changed (and were announced once).
template <typename Key>
bool storeDocumentList(Tracked<QHash<Key, QList<OutboxDocument>>>& lists, const Key& owner,
                       const std::optional<QList<OutboxDocument>>& listed)
{
    const auto entry = lists->constFind(owner);
    if (entry == lists->constEnd() ? !listed : (listed && *entry == *listed))
        return false;
    lists.edit([&](QHash<Key, QList<OutboxDocument>>& byOwner) {
        if (listed)
            byOwner.insert(owner, *listed);
        else
            byOwner.remove(owner);
    });
    return true;
}

} // namespace quillmar::runtime
