#pragma once
// The cloud box a worker is being started on, noted under the worker's name while the box is
// created and until the worker registers from it.

#include "models/Coding/Hashing.h"
#include "models/Runtime/CloudBoxDoor.h"

#include <QString>

#include <optional>

namespace quillmar {

struct PendingCloudInstance {
    QString provider;
    QString instanceID;
    QString region;
    // The box's own firewall group; only for a doorless box.
    std::optional<CloudBoxDoor> door;

    QUILLMAR_RECORD_FIELDS(PendingCloudInstance, provider, instanceID, region, door)
};

} // namespace quillmar
