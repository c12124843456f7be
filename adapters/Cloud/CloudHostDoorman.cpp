#include "adapters/Cloud/CloudHostDoorman.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudProvisionError.h"

#include "QuillmarCore/Reachability/IPv4CIDR.h"

namespace quillmar::cloud {

void CloudHostDoorman::requireSingleAddress(QStringView range)
{
    // Both: "203.0.113.7" alone parses as a /32, but a provider may read a bare address
    // differently, so the written prefix is required as well.
    if (!reachability::IPv4CIDR::isSingleAddress(range) || !range.endsWith(u"/32"))
        throw CloudProvisionError::notASingleAddress();
}

void CloudHostDoorman::requireOwnership(const CloudBoxDoor& door) const
{
    // The door comes back from stored settings: its texts enter the sentence without controls.
    if (door.providerID != providerID())
        throw CloudDoorError::notOursToChange(reachability::withoutControls(door.groupID) + u" belongs to "
                                              + reachability::withoutControls(door.providerID));
    if (!door.groupName.startsWith(doorPrefix()))
        throw CloudDoorError::notOursToChange(reachability::withoutControls(door.groupName)
                                              + u" isn’t a group Quillmar created");
}

QCoro::Task<CloudBoxDoor> CloudHostDoorman::openDoor(QString named, QString to, QString note, QString region) const
{
    requireSingleAddress(to);
    co_return co_await createDoor(std::move(named), std::move(to), std::move(note), std::move(region));
}

QCoro::Task<> CloudHostDoorman::reopenDoor(CloudBoxDoor door, QString to, QString note) const
{
    requireOwnership(door);
    requireSingleAddress(to);
    co_await addDoorRule(std::move(door), std::move(to), std::move(note));
}

QCoro::Task<CloudDoorSeal> CloudHostDoorman::sealDoor(CloudBoxDoor door) const
{
    requireOwnership(door);
    co_return co_await revokeDoorRules(std::move(door));
}

QCoro::Task<> CloudHostDoorman::discardDoor(CloudBoxDoor door) const
{
    requireOwnership(door);
    co_await deleteDoor(std::move(door));
}

} // namespace quillmar::cloud
