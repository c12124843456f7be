#pragma once
// A crew member's own work tree beside the lead's, in the "members" folder of the session
// workspace: where it lies, its branch, the git commands that make, re-attach and release it,
// how what was made is recorded in the member worker's metadata and read back, and the
// container mounts it needs. Pure: it runs no command; whoever runs the commands logs them.
//
// A member's folder and branch are named after the role a lead chose. The role is slugged
// first (SquadDelegation::roleSlug: letters, digits, "-" and "_" kept, everything else "-",
// no leading "-"), so a role such as "../x" or "a/b" makes one folder inside "members", never
// a path out of it.

#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::workspaces::MemberWorkspace {

inline constexpr QStringView kMembersFolder = u"members";
inline constexpr QStringView kBranchPrefix = u"quillmar/crew-";
inline constexpr QStringView kFirstCommitMessage = u"Quillmar: start this session's workspace";

// The worker-metadata keys under which a realization is recorded.
namespace MetadataKey {
inline constexpr QStringView kind = u"memberWorkspace";
inline constexpr QStringView path = u"memberWorkspacePath";
inline constexpr QStringView branch = u"memberBranch";
// Only for a Burrowkit tree with a lease identifier.
inline constexpr QStringView lease = u"memberWorkspaceLease";
} // namespace MetadataKey

// One git invocation: the arguments after the program name, run in `workingDirectory`.
struct Command {
    QStringList arguments;
    QString workingDirectory;

    QUILLMAR_RECORD_FIELDS(Command, arguments, workingDirectory)
};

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

// The tidied root joined with "members".
[[nodiscard]] QString membersRoot(const QString& root);
// The role's slug, then "-" and the ordinal from the second member of a role on.
[[nodiscard]] QString memberFolderName(const QString& role, qint64 ordinal);
// "quillmar/crew-" + the short identifier's slug + "-" + the role's slug, then "-" and the
// ordinal from the second member of a role on.
[[nodiscard]] QString branchName(const QString& sessionShortID, const QString& role, qint64 ordinal);
// The first eight characters of the session's upper-case UUID text, slugged.
[[nodiscard]] QString sessionShortID(const WorkSessionID& sessionID);
// The lead's work tree for a member tree ".../members/<name>": ".../work"; none for a path
// that is not in a "members" folder, or whose workspace would be "/" or empty.
[[nodiscard]] std::optional<QString> leadWorkPath(const QString& memberPath);

// What was actually made for a member, as recorded for it.
struct Realization {
    WorkspaceRealization kind;
    QString path;
    QString branch;
    std::optional<QString> gitCommonDir;

    // The realization recorded in a worker's metadata; none when the metadata is empty or its
    // path or branch is missing or blank. A Burrowkit record without a lease reads as a plain
    // directory; the shared git folder is not recorded but follows from the path.
    [[nodiscard]] static std::optional<Realization> fromMetadata(const StringMap& metadata);
    // The entries that record this realization in the member worker's metadata.
    [[nodiscard]] StringMap metadata() const;

    // The member's tree at "/app/work", read-write; then the shared git folder at its own
    // path, read-write, when it lies outside the tree, so the linked tree's pointer resolves.
    [[nodiscard]] QList<Mount> mounts() const;
    // "worktree remove --force <path>" in the lead's work tree; nothing for a plain directory
    // or a tree outside a "members" folder. The branch stays for the lead to merge.
    [[nodiscard]] QList<Command> releaseCommands() const;
    [[nodiscard]] std::optional<QString> leadWorkPath() const { return MemberWorkspace::leadWorkPath(path); }

    QUILLMAR_RECORD_FIELDS(Realization, kind, path, branch, gitCommonDir)
};

// The plan for one member's tree.
struct Plan {
    WorkspaceRealization::Kind kind = WorkspaceRealization::Kind::directory;
    QString path;
    QString branch;
    // Makes the lead's work tree a repository with a first commit; empty when it is one.
    QList<Command> initialize;
    QList<Command> create;
    // Makes the tree again for a branch that already exists.
    QList<Command> reattach;
    // Removes the tree, keeping the branch.
    QList<Command> release;
    std::optional<QString> gitCommonDir;

    // What a carried-out plan made: a Burrowkit plan without a lease identifier (none or
    // empty) is recorded as a plain directory.
    [[nodiscard]] Realization realization(const std::optional<QString>& leaseID) const;

    QUILLMAR_RECORD_FIELDS(Plan, kind, path, branch, initialize, create, reattach, release, gitCommonDir)
};

// The plan for the `ordinal`-th member (1 for the first) of `role` in the workspace at `root`.
// `via` is how the member's tree is obtained: a linked git work tree of the lead's repository
// (`gitWorktree`), a leased tree the host hands out (`burrowkit`, made elsewhere), or a clone
// of the lead's tree (`directory`). `gitCommonDir` is the shared git folder reported for the
// lead's tree, when known.
[[nodiscard]] Plan plan(const QString& root, const QString& role, qint64 ordinal, const QString& sessionShortID,
                        bool workIsRepository, WorkspaceRealization::Kind via,
                        const std::optional<QString>& gitCommonDir);

} // namespace quillmar::workspaces::MemberWorkspace
