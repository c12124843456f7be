/*
 * Checks a bind mount's two paths, joins them into a volume argument and converts the mount to and
 * from JSON. Neither decode nor volumeArgument runs the check, so callers need isValid before
 * using a mount.
 */
#include "models/Runtime/MountSpec.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/Text.h"

namespace quillmar {

namespace {

bool mountSpecIsSafePath(const QString& path)
{
    // Two characters as the user sees them: "/" with a combining mark is still only the root.
    if (!path.startsWith(u'/') || text::characterCount(path) < 2)
        return false;
    if (path.contains(u':') || path.contains(u','))
        return false;
    // Whole segments are compared, so "/data/../etc" is refused while "/data/..old" is accepted.
    for (const QStringView segment : QStringView(path).split(u'/')) {
        if (segment == u"..")
            return false;
    }
    return true;
}

} // namespace

bool MountSpec::isValid() const
{
    // The last test keeps a mount from covering the container root: "/app" is refused, "/app/docs"
    // is allowed.
    return mountSpecIsSafePath(hostPath) && mountSpecIsSafePath(containerPath) && containerPath != containerRoot;
}

QString MountSpec::volumeArgument() const
{
    return QString(hostPath + u':' + containerPath);
}

void MountSpec::encode(JsonObjectWriter& out) const
{
    out.write(u"hostPath", hostPath);
    out.write(u"containerPath", containerPath);
    out.write(u"readOnly", readOnly);
}

MountSpec MountSpec::decode(const JsonObjectReader& in)
{
    MountSpec mount;
    mount.hostPath = in.required<QString>(u"hostPath");
    mount.containerPath = in.required<QString>(u"containerPath");
    mount.readOnly = in.required<bool>(u"readOnly");
    return mount;
}

} // namespace quillmar
