/*
 * Turns a machine record into a JSON object and back. Both methods spell the same nine keys, so a
 * renamed key must change in both or the round trip breaks.
 */
#include "adapters/ComputerUse/VMDescriptor.h"

namespace quillmar {

void VMDescriptor::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"state", state);
    out.write(u"os", os);
    out.write(u"cpuCount", cpuCount);
    out.write(u"memorySize", memorySize);
    out.write(u"diskSize", diskSize);
    out.write(u"display", display);
    out.write(u"ipAddress", ipAddress);
    out.write(u"vncUrl", vncUrl);
}

VMDescriptor VMDescriptor::decode(const JsonObjectReader& in)
{
    VMDescriptor vm;
    // A record that lacks either of these two keys fails as a whole, so no half-filled machine is
    // returned.
    vm.name = in.required<QString>(u"name");
    vm.state = in.required<QString>(u"state");
    vm.os = in.optional<QString>(u"os");
    vm.cpuCount = in.optional<qint64>(u"cpuCount");
    vm.memorySize = in.optional<QString>(u"memorySize");
    vm.diskSize = in.optional<QString>(u"diskSize");
    vm.display = in.optional<QString>(u"display");
    vm.ipAddress = in.optional<QString>(u"ipAddress");
    vm.vncUrl = in.optional<QString>(u"vncUrl");
    return vm;
}

} // namespace quillmar
