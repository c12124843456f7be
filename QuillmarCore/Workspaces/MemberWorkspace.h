#pragma once
// A crew member's own work tree beside the lead's, in the "members" folder of the session
// workspace: what was made for a member, and the container mounts it needs. Pure.

#include "models/Coding/Hashing.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::workspaces::MemberWorkspace {

struct Mount {
    QString hostPath;
    QString containerPath;
    bool readOnly = false;

    QUILLMAR_RECORD_FIELDS(Mount, hostPath, containerPath, readOnly)
};

// The shared git folder worth mounting on its own: `commonDir` trimmed, absolute, with its
// trailing "/" removed, when it is neither `workspacePath` nor inside it; none otherwise.
[[nodiscard]] std::optional<QString> externalGitCommonDir(const std::optional<QString>& commonDir,
                                                          const QString& workspacePath);

// What was actually made for a member, as recorded for it.
struct Realization {
    WorkspaceRealization kind;
    QString path;
    QString branch;
    std::optional<QString> gitCommonDir;

    // The member's tree at "/app/work", read-write; then the shared git folder at its own
    // path, read-write, when it lies outside the tree, so the linked tree's pointer resolves.
    [[nodiscard]] QList<Mount> mounts() const;

    QUILLMAR_RECORD_FIELDS(Realization, kind, path, branch, gitCommonDir)
};

} // namespace quillmar::workspaces::MemberWorkspace
