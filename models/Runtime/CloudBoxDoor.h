#pragma once
// The firewall door of a cloud box: the group of its own that admits SSH from one address
// while provisioning needs it. Every later operation on the door goes to its region, and
// only the provider client that made it may change it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar {

struct CloudBoxDoor {
    // The creating client's own identifier, such as "aws".
    QString providerID;
    QString groupID;
    // Always begins with the creating client's door prefix.
    QString groupName;
    QString region;

    // Exactly these four members, in this order.
    void encode(JsonObjectWriter& out) const;
    // All four are required strings; members with other names are ignored.
    static CloudBoxDoor decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(CloudBoxDoor, providerID, groupID, groupName, region)
};

} // namespace quillmar
