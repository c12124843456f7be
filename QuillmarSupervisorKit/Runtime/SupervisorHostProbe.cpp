/*
 * Asks the operating system for the figures a supervisor sizes its work by, and runs git as a
 * child process. hostResources gathers freeDiskBytes, availableMemory and the processor count into
 * one value, while directoryBytes walks a tree independently of it. The git functions build on
 * each other: gitIdentityEnvironment supplies the identity, gitEnvironment adds it to the fixed
 * variables, and git hands the result to the command runner. The functions share no state. A disk,
 * memory or directory figure that cannot be read comes back as an empty optional, whereas git
 * reports a failed start by throwing.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorHostProbe.h"

#include "QuillmarCore/Process/CommandRunnerError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>

namespace quillmar::supervisor::SupervisorHostProbe {

namespace {

// A CR LF pair counts as two breaks, which does no harm because probeLines drops the empty piece
// between them.
bool isProbeLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The returned views point into the caller's text, so that text must outlive the list. Empty lines
// are left out: "a\n\nb" gives "a" and "b".
QList<QStringView> probeLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The index runs one past the last character so that a final line without a break is still
        // emitted. The size test must come first, as it keeps at() from being called out of range.
        if (i == text.size() || isProbeLineBreak(text.at(i))) {
            if (i > start)
                lines.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// Runs of blanks count as one separator: "   16384 kB" gives "16384" and "kB". As in probeLines,
// the results are views into the argument.
QList<QStringView> blankSeparated(QStringView text)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == u' ' || text.at(i) == u'\t') {
            if (i > start)
                pieces.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::optional<qint64> unitFactor(QStringView unit)
{
    const QString lower = unit.toString().toLower();
    if (lower == u"kb")
        return qint64(1024);
    if (lower == u"mb")
        return qint64(1024) * 1024;
    if (lower == u"gb")
        return qint64(1024) * 1024 * 1024;
    return std::nullopt;
}

} // namespace

tasks::SquadCapacity::HostResources hostResources(const QString& workspaceRoot, const QString& meminfoPath)
{
    tasks::SquadCapacity::HostResources resources;
    resources.freeDiskBytes = freeDiskBytes(workspaceRoot);
    QFile meminfo(meminfoPath);
    // When the text cannot be opened, freeMemoryBytes keeps the value HostResources starts with.
    if (meminfo.open(QIODevice::ReadOnly))
        resources.freeMemoryBytes = availableMemory(QString::fromUtf8(meminfo.readAll()));
    // sysconf answers -1 when it cannot tell, so anything below 1 becomes one processor and the
    // count is never zero or negative.
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    resources.cpuCount = processors >= 1 ? int(processors) : 1;
    return resources;
}

std::optional<qint64> freeDiskBytes(const QString& path)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return std::nullopt;
    // f_bavail is counted in f_frsize units; f_bsize is used only where the fragment size is
    // reported as zero.
    const unsigned long long blockSize = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    const unsigned long long blocks = volume.f_bavail;
    if (blocks == 0 || blockSize == 0)
        return std::nullopt;
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
    // Dividing first avoids a product that overflows; a larger volume is reported as the greatest
    // qint64. With 4096-byte blocks the limit is 2251799813685247 blocks.
    if (blocks > largest / blockSize)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(blocks * blockSize);
}

std::optional<qint64> availableMemory(QStringView meminfo)
{
    constexpr QStringView prefix = u"MemAvailable:";
    // The first line with the prefix decides the answer, even when its number does not read.
    // "MemAvailable:   16384 kB" gives 16384 * 1024 = 16777216.
    for (const QStringView line : probeLines(meminfo)) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QStringView> pieces = blankSeparated(line.sliced(prefix.size()));
        if (pieces.isEmpty())
            return std::nullopt;
        bool ok = false;
        const qint64 number = pieces.first().toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        // The unit is optional: "MemAvailable: 2048" has a single piece, finds no factor and
        // returns 2048 as it stands.
        const std::optional<qint64> factor = pieces.size() >= 2 ? unitFactor(pieces.at(1)) : std::nullopt;
        if (!factor)
            return number;
        qint64 bytes = 0;
        if (qMulOverflow(number, *factor, &bytes))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

std::optional<qint64> directoryBytes(const QString& path, qint64 fileLimit)
{
    // exists() follows links and is false for a dangling one, so the second test lets such a link
    // through to the walk; without any file to sum it still ends as absent.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    // Without QDir::Hidden the walk neither lists nor enters hidden entries, and without
    // FollowSymlinks it enters no linked folder.
    QDirIterator walk(path, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    qint64 total = 0;
    qint64 counted = 0;
    // The limit is tested before hasNext(), so the walk goes no further once enough files are
    // counted. Only regular files raise the count; folders passed on the way do not.
    while (counted < fileLimit && walk.hasNext()) {
        walk.next();
        const QFileInfo entry = walk.fileInfo();
        if (entry.isSymLink() || !entry.isFile())
            continue;
        total += entry.size();
        ++counted;
    }
    // A tree that is empty or holds only empty files is reported as absent, not as zero.
    if (total < 1)
        return std::nullopt;
    return total;
}

QMap<QString, QString> gitIdentityEnvironment(const QHash<QString, QString>& environment)
{
    // Presence decides, not content: a first variable that is set but empty is taken, and the
    // second is then not consulted.
    const auto pick = [&](const QString& first, const QString& second) {
        const auto found = environment.constFind(first);
        if (found != environment.constEnd())
            return *found;
        return environment.value(second);
    };
    const QString name = pick(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("QUILLMAR_GIT_USER_NAME"));
    const QString email = pick(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("QUILLMAR_GIT_USER_EMAIL"));
    // The identity is all or nothing, so git never gets a name without an e-mail or the reverse.
    if (name.isEmpty() || email.isEmpty())
        return {};
    return {{QStringLiteral("GIT_AUTHOR_NAME"), name},
            {QStringLiteral("GIT_AUTHOR_EMAIL"), email},
            {QStringLiteral("GIT_COMMITTER_NAME"), name},
            {QStringLiteral("GIT_COMMITTER_EMAIL"), email}};
}

QMap<QString, QString> gitIdentityEnvironment()
{
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> environment;
    for (const QString& key : process.keys())
        environment.insert(key, process.value(key));
    return gitIdentityEnvironment(environment);
}

QMap<QString, QString> gitEnvironment(const GitTool& tool)
{
    QMap<QString, QString> environment{
        {QStringLiteral("PATH"), tool.searchPath},
        {QStringLiteral("HOME"), tool.homeFolder.isEmpty() ? QDir::homePath() : tool.homeFolder},
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
    };
    // An identity that is present but empty is used as given; only an absent one makes the process
    // environment be read.
    const QMap<QString, QString> identity = tool.identity ? *tool.identity : gitIdentityEnvironment();
    // Inserted last, so an identity map that also held PATH or HOME would replace the values set
    // above.
    for (auto it = identity.constBegin(); it != identity.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// The parameters are taken by value because the coroutine suspends: the copies live in its frame
// while the child runs, whatever happens to the caller's objects.
QCoro::Task<GitResult> git(GitTool tool, QStringList arguments, QString folder)
{
    process::CommandOptions options;
    options.environment = gitEnvironment(tool);
    options.inheritsEnvironment = false;
    options.workingFolder = folder;
    // Each argument stays a separate list element after "git", which env looks up on the PATH set
    // in the options.
    QStringList command{QStringLiteral("git")};
    command += arguments;
    const process::CommandResult result = co_await tool.runner.run(tool.envProgram, command, tool.timeout, options);
    // env answers 127 when it finds no git on the path and 126 when it finds one it cannot
    // run: either way git never started.
    if ((result.exitCode == 126 || result.exitCode == 127) && result.stdout.isEmpty())
        throw process::CommandRunnerError::spawnFailed();
    // A status of 126 or 127 that comes with standard output also arrives here and is returned
    // like any other status.
    co_return GitResult{result.exitCode, result.stdout + result.stderr};
}

// With relativeTo "/srv/repo", the output ".git\n" gives "/srv/repo/.git" and "../main/.git" gives
// "/srv/main/.git". cleanPath works on the text alone, so the folder need not exist.
std::optional<QString> resolveGitPath(bool succeeded, const std::optional<QString>& output, const QString& relativeTo)
{
    if (!succeeded || !output)
        return std::nullopt;
    const QString path = output->trimmed();
    if (path.isEmpty())
        return std::nullopt;
    if (path.startsWith(u'/'))
        return path;
    return QDir::cleanPath(relativeTo + u'/' + path);
}

} // namespace quillmar::supervisor::SupervisorHostProbe
