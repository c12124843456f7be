#pragma once
// The container mounts of a worker on a runtime host, decided from the workspace layout the
// host reported: the work tree, the shared git folder of a linked work tree, and the case's
// folders, each at the container path it has on this machine. A layout whose paths could
// mount anything but the workspace (a relative path, the filesystem root, a path that steps
// through "." or "..") is refused with a sentence for the user. Pure.

#include "QuillmarCore/Workspaces/RemoteWorkspaceLayout.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Runtime/MountSpec.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar::workspaces {

class RemoteMountRefusal {
public:
    QUILLMAR_NESTED_ENUM(Kind, rootNotAbsolute, rootIsFilesystemRoot)

    // A path that had to be absolute (and free of "." and ".." steps) was not; it is shown.
    [[nodiscard]] static RemoteMountRefusal rootNotAbsolute(QString path)
    {
        return RemoteMountRefusal(Kind::rootNotAbsolute, std::move(path));
    }
    // A path came down to "/".
    [[nodiscard]] static RemoteMountRefusal rootIsFilesystemRoot()
    {
        return RemoteMountRefusal(Kind::rootIsFilesystemRoot, {});
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The offending path of `rootNotAbsolute`; none for the other case.
    [[nodiscard]] std::optional<QString> path() const;
    // The sentence for the user.
    [[nodiscard]] QString message() const;

    QUILLMAR_RECORD_FIELDS(RemoteMountRefusal, m_kind, m_path)

private:
    RemoteMountRefusal(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}

    Kind m_kind;
    QString m_path;
};

struct RemoteMountDecision {
    std::variant<QList<MountSpec>, RemoteMountRefusal> value;

    // The mounts of an accepted layout; none for a refused one.
    [[nodiscard]] std::optional<QList<MountSpec>> mounts() const;
    [[nodiscard]] std::optional<RemoteMountRefusal> refusal() const;

    friend bool operator==(const RemoteMountDecision&, const RemoteMountDecision&) = default;
};

namespace RemoteMounts {

// The work tree (the work path, else root + "/work") at "/app/work" read-write; the shared git
// folder, when one is given, at its own path read-write; then, as the layout's flags say, the
// inbox and outbox read-write and the memory and brief folders read-only. Paths lose their
// trailing "/" and nothing else: no trimming, no resolution of "." or "..".
[[nodiscard]] RemoteMountDecision decide(const RemoteWorkspaceLayout& layout);

} // namespace RemoteMounts

} // namespace quillmar::workspaces
