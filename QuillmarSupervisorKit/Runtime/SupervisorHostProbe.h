#pragma once
// What the supervisor learns about the box it runs on: free disk and memory and the processor
// count a crew is sized by, the size of a session tree, git run with a fixed environment (and
// the identity it commits as), and where git keeps a repository's shared data. Nothing is
// kept: every call reads the system afresh, and every probe answers "unknown" rather than
// failing. Any thread may call the plain functions; `git` suspends its caller while the child
// runs.

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Tasks/SquadCapacity.h"

#include <qcorotask.h>

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillmar::supervisor::SupervisorHostProbe {

inline constexpr QStringView kMeminfoPath = u"/proc/meminfo";
// The directory walk stops after this many files, so the sum is then a lower bound.
inline constexpr qint64 kDirectoryFileLimit = 20'000;
// The only search path git is run with.
inline constexpr QStringView kGitSearchPath = u"/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Free disk of the workspace root's volume, available memory from `meminfoPath` and the
// active processor count; an unreadable figure is absent.
[[nodiscard]] tasks::SquadCapacity::HostResources hostResources(const QString& workspaceRoot,
                                                                const QString& meminfoPath = kMeminfoPath.toString());
// The bytes an unprivileged writer may still use on the volume holding `path`; absent when the
// volume cannot be asked or reports nothing free.
[[nodiscard]] std::optional<qint64> freeDiskBytes(const QString& path);
// The "MemAvailable:" figure of a /proc/meminfo text in bytes ("kB", "mB", "gB" in any case
// scale it; any other unit or none leaves it a byte count); absent without such a line, when
// its number does not read, or when the scaled figure would not fit.
[[nodiscard]] std::optional<qint64> availableMemory(QStringView meminfo);
// The sum of the regular files' sizes below `path`, hidden entries and links skipped, counting
// at most `fileLimit` files; absent for a missing path or a sum below 1.
[[nodiscard]] std::optional<qint64> directoryBytes(const QString& path, qint64 fileLimit = kDirectoryFileLimit);

// Git's four identity variables from an environment: the name from "GIT_AUTHOR_NAME", else
// "QUILLMAR_GIT_USER_NAME", the e-mail likewise from "GIT_AUTHOR_EMAIL", else
// "QUILLMAR_GIT_USER_EMAIL", the committer equal to the author; empty when either is missing or
// empty.
[[nodiscard]] QMap<QString, QString> gitIdentityEnvironment(const QHash<QString, QString>& environment);
// The same of this process's environment, read now.
[[nodiscard]] QMap<QString, QString> gitIdentityEnvironment();

// How git is run: through `envProgram` with "git" looked up on `searchPath` alone, nothing of
// the supervisor's environment inherited but what is listed here.
struct GitTool {
    process::CommandRunner runner = process::CommandRunner::live();
    QString envProgram = QStringLiteral("/usr/bin/env");
    QString searchPath = kGitSearchPath.toString();
    // Empty: the user's home folder.
    QString homeFolder;
    // None: this process's identity, read at each run.
    std::optional<QMap<QString, QString>> identity;
    // Seconds a plumbing command may take.
    double timeout = 300;
};

struct GitResult {
    qint32 status = 0;
    // Standard output, then standard error.
    QString output;

    friend bool operator==(const GitResult&, const GitResult&) = default;
};

// The child's whole environment: PATH, HOME, GIT_TERMINAL_PROMPT "0", then the identity.
[[nodiscard]] QMap<QString, QString> gitEnvironment(const GitTool& tool);
// Runs git with `arguments` in `folder`. A non-zero status is a result; throws
// `process::CommandRunnerError` when git cannot be started, which includes `env` finding no git
// (or no runnable one) on the search path.
[[nodiscard]] QCoro::Task<GitResult> git(GitTool tool, QStringList arguments, QString folder);

// The absolute folder of "rev-parse --git-common-dir" output: trimmed, kept when absolute,
// else resolved against `relativeTo`; absent when git failed or said nothing.
[[nodiscard]] std::optional<QString> resolveGitPath(bool succeeded, const std::optional<QString>& output,
                                                    const QString& relativeTo);

} // namespace quillmar::supervisor::SupervisorHostProbe
