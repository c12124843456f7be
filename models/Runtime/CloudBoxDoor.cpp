/*
 * Writes a door as four JSON members and reads it back; the key names in both functions must match
 * for that round trip to work.
 */
#include "models/Runtime/CloudBoxDoor.h"

namespace quillmar {

void CloudBoxDoor::encode(JsonObjectWriter& out) const
{
    out.write(u"providerID", providerID);
    out.write(u"groupID", groupID);
    out.write(u"groupName", groupName);
    out.write(u"region", region);
}

CloudBoxDoor CloudBoxDoor::decode(const JsonObjectReader& in)
{
    // The values fill the struct by position and are all strings, so a swapped pair would still
    // compile.
    return CloudBoxDoor{in.required<QString>(u"providerID"), in.required<QString>(u"groupID"),
                        in.required<QString>(u"groupName"), in.required<QString>(u"region")};
}

} // namespace quillmar
