/*
 * Builds this machine's manifest, answers capability questions about a manifest and converts one
 * to and from JSON. `thisMac` takes its architecture label from the caller but asks uname for the
 * kernel itself. The missing list is worked out through `supports`, so both follow the same
 * matching rule.
 */
#include "models/Runtime/RuntimeHostManifest.h"


#include <QSysInfo>

#include <sys/utsname.h>

namespace quillmar {

bool RuntimeHostManifest::supports(QStringView capability) const
{
    for (const QString& offered : capabilities) {
        if (offered == capability)
            return true;
    }
    return false;
}

QList<QString> RuntimeHostManifest::missingCapabilities(const QList<QString>& required) const
{
    // Requiring node, git, node of a host that offers terminal and git gives node, node. An empty
    // requirement gives an empty list.
    QList<QString> missing;
    for (const QString& capability : required) {
        if (!supports(capability))
            missing.append(capability);
    }
    return missing;
}

RuntimeHostManifest RuntimeHostManifest::thisMac(const QString& arch, bool withBurrowkit)
{
    RuntimeHostManifest manifest;
    manifest.host = QString::fromUtf16(thisMacHost);
    manifest.capabilities = {QString::fromUtf16(RuntimeHostCapability::terminal),
                             QString::fromUtf16(RuntimeHostCapability::git),
                             QString::fromUtf16(RuntimeHostCapability::node)};
    if (withBurrowkit)
        manifest.capabilities.append(QString::fromUtf16(RuntimeHostCapability::burrowkit));
    manifest.arch = arch;
    // `os` stays empty here, so `runtime_host_kind::classify` has the kernel alone to go by;
    // without it this manifest would come out as `unknown`.
    manifest.kernel = thisMachineKernel();
    return manifest;
}

QString RuntimeHostManifest::architectureName(const QString& machine)
{
    if (machine.isEmpty())
        return QStringLiteral("arm64");
    if (machine == u"aarch64")
        return QStringLiteral("arm64");
    return machine;
}

QString RuntimeHostManifest::thisMachineArchitecture()
{
    struct utsname names {};
    // A failed call goes through the same mapping as an empty name, which keeps the "arm64"
    // default in one place.
    if (::uname(&names) != 0)
        return architectureName(QString());
    return architectureName(QString::fromUtf8(names.machine));
}

QString RuntimeHostManifest::thisMachineKernel()
{
    struct utsname names {};
    if (::uname(&names) == 0 && names.sysname[0] != '\0')
        return QString::fromUtf8(names.sysname);
    // uname cannot fail on a working system; Qt's lower-case spelling is the fallback.
    return QSysInfo::kernelType();
}

void RuntimeHostManifest::encode(JsonObjectWriter& out) const
{
    out.write(u"host", host);
    out.write(u"capabilities", capabilities);
    out.write(u"arch", arch);
    out.write(u"version", version);
    // Empty `addresses` and `os` are left out of the JSON. `decode` reads a missing key as empty,
    // so the round trip loses nothing.
    if (!addresses.isEmpty())
        out.write(u"addresses", addresses);
    if (!os.isEmpty())
        out.write(u"os", os);
    out.write(u"kernel", kernel);
}

RuntimeHostManifest RuntimeHostManifest::decode(const JsonObjectReader& in)
{
    RuntimeHostManifest manifest;
    // `host` is the one key with no fallback. A missing `version` or `kernel` stays absent instead
    // of becoming zero or empty text.
    manifest.host = in.required<QString>(u"host");
    manifest.capabilities = in.defaulted<QList<QString>>(u"capabilities", {});
    manifest.arch = in.defaulted<QString>(u"arch", {});
    manifest.version = in.optional<qint64>(u"version");
    manifest.addresses = in.defaulted<QList<QString>>(u"addresses", {});
    manifest.os = in.defaulted<QString>(u"os", {});
    manifest.kernel = in.optional<QString>(u"kernel");
    return manifest;
}


} // namespace quillmar
