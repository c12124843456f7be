/*
 * Builds shell lines as text and reads back the marker lines that some of them print. Answers
 * travel as whole echoed lines, so other output around them, such as a login banner, does not
 * disturb the readers.
 */
#include "adapters/Remote/RemoteWorkspaceGit.h"

#include "adapters/Remote/RemoteCommand.h"
#include "models/Coding/Text.h"

namespace quillmar::remote::RemoteWorkspaceGit {

namespace {

// "git -C " and the quoted work tree.
QString gitInWorkTree(const QString& workTree)
{
    return QStringLiteral("git -C ") + shellQuote(workTree);
}

} // namespace

QString originCommand(const QString& workTree)
{
    return gitInWorkTree(workTree) + QStringLiteral(" config --get remote.origin.url");
}

QString workTreeFactsCommand(const QString& workTree, const QStringList& ignoredNames)
{
    const QString folder = shellQuote(workTree);
    QStringList exclusions{QStringLiteral("-e ") + shellQuote(QStringLiteral(".git"))};
    for (const QString& name : ignoredNames)
        exclusions << QStringLiteral("-e ") + shellQuote(name);
    // `grep -vxF` drops names that match a pattern exactly, and `-e` lets a pattern begin with
    // "-". With "build" ignored, the entries ".git", "build" and "src" leave "src", so files=yes.
    return QStringLiteral("if [ -e ") + folder + QStringLiteral("/.git ]; then echo repo=yes; else echo repo=no; fi; ")
           + QStringLiteral("if [ -n \"$(ls -A ") + folder + QStringLiteral(" 2>/dev/null | grep -vxF ")
           + exclusions.join(u' ') + QStringLiteral(")\" ]; ")
           + QStringLiteral("then echo files=yes; else echo files=no; fi");
}

WorkTreeFacts readWorkTreeFacts(const QString& output)
{
    const QStringList lines = outputLines(output);
    return WorkTreeFacts{lines.contains(QStringLiteral("repo=yes")), lines.contains(QStringLiteral("files=yes"))};
}

QString freezeCommand(const QString& workTree, const QString& branch, const QString& message, const QString& authorName,
                      const QString& authorEmail)
{
    const QString git = gitInWorkTree(workTree);
    // `diff --cached --quiet` succeeds when nothing is staged. Skipping the commit then matters,
    // as an empty `git commit` fails and would stop the push. The `-c` settings hold for that one
    // commit.
    return git + QStringLiteral(" add -A") + QStringLiteral(" && if ! ") + git
           + QStringLiteral(" diff --cached --quiet; then ") + git + QStringLiteral(" -c user.name=")
           + shellQuote(authorName) + QStringLiteral(" -c user.email=") + shellQuote(authorEmail)
           + QStringLiteral(" commit -m ") + shellQuote(message) + QStringLiteral("; fi") + QStringLiteral(" && ") + git
           + QStringLiteral(" push --force-with-lease origin ") + shellQuote(QStringLiteral("HEAD:refs/heads/") + branch);
}

QString publishProbeCommand(const QString& remoteURL)
{
    // Deleting a ref needs no commit, so an empty repository will do. The trap removes it however
    // the shell ends.
    return QStringLiteral("d=$(mktemp -d 2>/dev/null || true); if [ -n \"$d\" ]; then trap 'rm -rf \"$d\"' EXIT HUP "
                          "INT TERM; git init -q \"$d\" 2>/dev/null; ")
           + QStringLiteral("if GIT_TERMINAL_PROMPT=0 git -C \"$d\" push --dry-run --quiet ") + shellQuote(remoteURL)
           + u' ' + shellQuote(u':' + kPublishProbeRef.toString()) + QStringLiteral(" >/dev/null 2>&1; ")
           + QStringLiteral("then echo publish=yes; else echo publish=no; fi; fi");
}

std::optional<bool> readPublishProbe(const QString& output)
{
    const QStringList lines = outputLines(output);
    if (lines.contains(QStringLiteral("publish=yes")))
        return true;
    if (lines.contains(QStringLiteral("publish=no")))
        return false;
    // Reached when no temporary folder could be made or the line did not finish.
    return std::nullopt;
}

} // namespace quillmar::remote::RemoteWorkspaceGit
