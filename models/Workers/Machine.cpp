/*
 * Converts a machine record to a JSON object and back under the same four keys; only lastSeenAt
 * may be missing when it is read.
 */
#include "models/Workers/Machine.h"

namespace quillmar {

void Machine::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"state", state);
    out.write(u"lastSeenAt", lastSeenAt);
}

Machine Machine::decode(const JsonObjectReader& in)
{
    Machine m;
    m.id = in.required<QUuid>(u"id");
    m.name = in.required<QString>(u"name");
    m.state = in.required<State>(u"state");
    m.lastSeenAt = in.optional<Date>(u"lastSeenAt");
    return m;
}

} // namespace quillmar
