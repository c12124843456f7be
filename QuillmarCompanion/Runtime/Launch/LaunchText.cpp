#include "QuillmarCompanion/Runtime/Launch/LaunchText.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

namespace quillmar::runtime::launchtext {

namespace {

bool holdsLineBreakOrNul(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(u'\0'));
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace

QStringView cacheMountSuffix(CacheMount mount)
{
    switch (mount) {
    case CacheMount::playwright:
        return u":/root/.cache/ms-playwright";
    case CacheMount::uv:
        return u":/root/.cache/uv";
    case CacheMount::uvPython:
        return u":/root/.local/share/uv/python";
    case CacheMount::huggingFace:
        return u":/root/.cache/huggingface";
    case CacheMount::cargoRegistry:
        return u":/usr/local/cargo/registry";
    case CacheMount::goModules:
        return u":/root/go/pkg/mod";
    }
    return {};
}

QStringList containerInboxPaths(const QStringList& names)
{
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) {
        if (!isPlainFileName(name)) {
            qCWarning(lcRuntime) << "inbox: a file name that is not a plain name was left out:" << name;
            continue;
        }
        paths.append(kContainerInbox + name);
    }
    return paths;
}

std::optional<QString> environmentLine(const QString& name, const QString& value)
{
    if (name.isEmpty() || name.contains(u'=') || holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value)) {
        qCWarning(lcRuntime) << "environment: a variable that would not stay one line was left out:" << name;
        return std::nullopt;
    }
    return name + u'=' + value;
}

bool mountsTarget(const QStringList& mounts, CacheMount mount)
{
    const QStringView suffix = cacheMountSuffix(mount);
    for (const QString& spec : mounts) {
        if (spec.endsWith(suffix))
            return true;
    }
    return false;
}

bool mountsTarget(const QStringList& mounts, const QString& containerPath)
{
    return mountsTarget(mounts, [&containerPath] { return containerPath; });
}

bool mountsTarget(const QStringList& mounts, const std::function<QString()>& containerPath)
{
    for (const QString& spec : mounts) {
        if (spec.endsWith(u':' + containerPath()))
            return true;
    }
    return false;
}

QStringList digestHex(const QByteArray& digest)
{
    QStringList bytes;
    bytes.reserve(digest.size());
    for (const char byte : digest)
        bytes.append(QString::asprintf("%02x", static_cast<unsigned char>(byte)));
    return bytes;
}

} // namespace quillmar::runtime::launchtext
