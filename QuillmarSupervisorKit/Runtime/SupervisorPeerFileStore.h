#pragma once
// Which pinned peer holds which drop-zone item, learned from the catalogues the peers send.
// A plain value held by the runtime: the two maps always share their keys, and every change
// touches both.

#include "protocol/Messages/TossbinMessages.h"

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace quillmar::supervisor {

struct SupervisorPeerFileStore {
    // Item id → the device that advertised holding it.
    QHash<QUuid, DeviceID> holders;
    // Item id → the item as last advertised.
    QHash<QUuid, TossbinItem> known;

    // Takes in one device's catalogue: the device's entries for items the catalogue no longer
    // lists (whatever their flag) go; every listed item not on the Mac becomes the device's,
    // also one another device advertised before. An item flagged as on the Mac is never
    // recorded for the sender, and an earlier entry of the sender for it stays.
    void remember(const QList<TossbinItem>& items, const DeviceID& device);

    [[nodiscard]] std::optional<DeviceID> holder(const QUuid& itemID) const;
    [[nodiscard]] std::optional<TossbinItem> item(const QUuid& itemID) const;
};

} // namespace quillmar::supervisor
