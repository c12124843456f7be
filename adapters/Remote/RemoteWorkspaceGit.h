#pragma once
// The shell lines that ask a remote host about a case's git work tree and have the host
// publish it, and the readers of their answers. Nothing here runs: callers run each line as
// one remote command with their own limit and hand its standard output back. Every variable
// piece (folders, names, branch, message, remote URL) is one single-quoted word.

#include "models/Coding/Hashing.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::remote::RemoteWorkspaceGit {

struct WorkTreeFacts {
    // The folder holds a ".git" entry.
    bool isGitRepo = false;
    // The folder holds an entry besides ".git" and the names the caller ignores.
    bool hasDurableFiles = false;

    QUILLMAR_RECORD_FIELDS(WorkTreeFacts, isGitRepo, hasDurableFiles)
};

// The branch ref the publish probe asks about; it is never created.
inline constexpr QStringView kPublishProbeRef = u"refs/heads/quillmar-publish-probe-do-not-create";

// Prints the work tree's origin URL.
[[nodiscard]] QString originCommand(const QString& workTree);
// Prints "repo=yes|no" and "files=yes|no"; a missing folder gives both "no".
[[nodiscard]] QString workTreeFactsCommand(const QString& workTree, const QStringList& ignoredNames);
// A marker counts only as a whole line (spaces and tabs around it trimmed).
[[nodiscard]] WorkTreeFacts readWorkTreeFacts(const QString& output);
// Stages everything, commits with the author only when something is staged, then pushes
// HEAD to the branch on origin with --force-with-lease. Stops at the first failing part.
[[nodiscard]] QString freezeCommand(const QString& workTree, const QString& branch, const QString& message,
                                    const QString& authorName, const QString& authorEmail);
// Prints "publish=yes|no": whether the remote would accept a push, asked with a dry-run
// deletion of the probe ref from an empty repository in a temporary folder, never prompting.
[[nodiscard]] QString publishProbeCommand(const QString& remoteURL);
// Yes when a line is "publish=yes", else no when one is "publish=no", else none.
[[nodiscard]] std::optional<bool> readPublishProbe(const QString& output);

} // namespace quillmar::remote::RemoteWorkspaceGit
