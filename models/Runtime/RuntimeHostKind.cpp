/*
 * Sorts a manifest into a machine kind by kernel first and system name second, and turns a kind
 * into its list heading.
 */
#include "models/Runtime/RuntimeHostKind.h"

#include "models/Coding/Text.h"
#include "models/Runtime/RuntimeHostManifest.h"

namespace quillmar::runtime_host_kind {

RuntimeHostKind classify(const RuntimeHostManifest& manifest)
{
    // uname spells these names "Linux" and "Darwin" while the manifest's Qt fallback is
    // lower-case, so the comparison ignores case. A kernel that matches neither name falls through
    // to the `os` test.
    if (manifest.kernel) {
        const QString kernel = text::lowercased(*manifest.kernel);
        if (kernel == u"darwin")
            return RuntimeHostKind::mac;
        if (kernel == u"linux")
            return RuntimeHostKind::linux;
    }
    // Older hosts report no kernel; some report their architecture where the system name
    // belongs, which says nothing about the machine.
    if (manifest.os.isEmpty() || manifest.os == manifest.arch)
        return RuntimeHostKind::unknown;
    return RuntimeHostKind::linux;
}

QString groupTitle(RuntimeHostKind kind)
{
    // `unknown` leaves the switch to share the final return, which also catches a value outside
    // the enumeration.
    switch (kind) {
    case RuntimeHostKind::thisMac:
        return QStringLiteral("This computer");
    case RuntimeHostKind::mac:
        return QStringLiteral("Other Macs");
    case RuntimeHostKind::linux:
        return QStringLiteral("Linux Hosts");
    case RuntimeHostKind::cloud:
        return QStringLiteral("Cloud Hosts");
    case RuntimeHostKind::unknown:
        break;
    }
    return QStringLiteral("Other Machines");
}

} // namespace quillmar::runtime_host_kind
