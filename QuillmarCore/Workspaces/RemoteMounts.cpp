/*
 * Turns a reported workspace layout into either a list of container mounts or a refusal. `decide`
 * tidies each path it was given, tests it, and only then mounts it; the first path that fails ends
 * the decision, so a refused layout yields no mounts at all. The tests read only the text of a
 * path and never ask a disk whether the folder exists.
 */
#include "QuillmarCore/Workspaces/RemoteMounts.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

namespace quillmar::workspaces {
namespace {

QString remoteTidied(QString path)
{
    // The last character is never removed, so "/" and "///" both come out as "/" and reach the
    // filesystem root test, while "/srv/ws//" gives "/srv/ws".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// A "." or ".." step would let a reported path name a folder other than the one it spells,
// up to the host's "/" ("/srv/..").
bool remoteStepsAside(const QString& path)
{
    for (const QStringView piece : QStringView(path).split(u'/')) {
        // Whole steps are compared, so "/srv/..data" passes and "/srv/../data" does not.
        if (piece == u"." || piece == u"..")
            return true;
    }
    return false;
}

// None when `tidied` may be mounted; otherwise the refusal, showing `shown`.
std::optional<RemoteMountRefusal> remoteRefusalOf(const QString& tidied, const QString& shown)
{
    // An empty path is refused here too, as it has no leading "/".
    if (!tidied.startsWith(u'/'))
        return RemoteMountRefusal::rootNotAbsolute(shown);
    if (tidied == u"/")
        return RemoteMountRefusal::rootIsFilesystemRoot();
    if (remoteStepsAside(tidied))
        return RemoteMountRefusal::rootNotAbsolute(shown);
    return std::nullopt;
}

} // namespace

std::optional<QString> RemoteMountRefusal::path() const
{
    if (m_kind == Kind::rootNotAbsolute)
        return m_path;
    return std::nullopt;
}

QString RemoteMountRefusal::message() const
{
    switch (m_kind) {
    case Kind::rootIsFilesystemRoot:
        return QStringLiteral("That host's work directory reads as the filesystem root, which Quillmar will not mount "
                              "into a worker. Re-verify the host and try again.");
    case Kind::rootNotAbsolute:
        break;
    }
    return u"That host didn't report a full path for its work directory (\"" + m_path
           + u"\"), and a worker's workspace has to be mounted from one. Re-verify the host and try again.";
}

std::optional<QList<MountSpec>> RemoteMountDecision::mounts() const
{
    if (const auto* list = std::get_if<QList<MountSpec>>(&value))
        return *list;
    return std::nullopt;
}

std::optional<RemoteMountRefusal> RemoteMountDecision::refusal() const
{
    if (const auto* refused = std::get_if<RemoteMountRefusal>(&value))
        return *refused;
    return std::nullopt;
}

namespace RemoteMounts {

RemoteMountDecision decide(const RemoteWorkspaceLayout& layout)
{
    const QString root = remoteTidied(layout.root);
    // The inbox, outbox, memory and brief paths are built from this root without a test of their
    // own, so it is checked even when the work tree lies elsewhere.
    if (const std::optional<RemoteMountRefusal> refused = remoteRefusalOf(root, layout.root))
        return {*refused};

    const QString work = layout.workPath ? remoteTidied(*layout.workPath) : root + u"/work";
    // Only a given work path can fail here: a root that passed still passes with "/work" added.
    if (const std::optional<RemoteMountRefusal> refused = remoteRefusalOf(work, layout.workPath.value_or(work)))
        return {*refused};

    QList<MountSpec> mounts{{work, SessionWorkspace::containerWorkPath.toString(), false}};
    if (layout.gitCommonDir) {
        const QString shared = remoteTidied(*layout.gitCommonDir);
        // An empty folder counts as none given, where an empty root is refused.
        if (!shared.isEmpty()) {
            if (const std::optional<RemoteMountRefusal> refused = remoteRefusalOf(shared, shared))
                return {*refused};
            // A linked work tree finds its shared folder through a recorded path, so the container
            // must show it at the same path as the host.
            mounts.append({shared, shared, false});
        }
    }
    if (layout.hasInbox)
        mounts.append({root + u"/inbox", SessionWorkspace::containerInboxPath.toString(), false});
    if (layout.hasOutbox)
        mounts.append({root + u"/outbox", SessionWorkspace::containerOutboxPath.toString(), false});
    if (layout.hasMemory)
        mounts.append({root + u"/memory", SessionWorkspace::containerMemoryPath.toString(), true});
    if (layout.hasBrief)
        mounts.append({root + u"/brief", SessionWorkspace::containerBriefPath.toString(), true});
    return {std::move(mounts)};
}

} // namespace RemoteMounts

} // namespace quillmar::workspaces
