/*
 * Turns a protocol descriptor into JSON and back under the same three keys. Reading fails without
 * an id or a version, while a missing transport stays unset.
 */
#include "models/Workers/RuntimeProtocolDescriptor.h"

namespace quillmar {

void RuntimeProtocolDescriptor::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"version", version);
    out.write(u"transport", transport);
}

RuntimeProtocolDescriptor RuntimeProtocolDescriptor::decode(const JsonObjectReader& in)
{
    RuntimeProtocolDescriptor d;
    d.id = in.required<QString>(u"id");
    d.version = in.required<QString>(u"version");
    d.transport = in.optional<QString>(u"transport");
    return d;
}

} // namespace quillmar
