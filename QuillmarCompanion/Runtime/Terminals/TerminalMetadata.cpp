/*
 * Builds the metadata map of a pseudo-terminal worker and settles the one folder its inboxes live
 * under. The inbox path runs through three steps: a pure choice of path, a check that creates and
 * locks down the folder, and a cached result shared by the whole process. Each refusal is logged
 * as a warning and comes back as an empty optional, so callers must handle having no root.
 */
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime::TerminalMetadata {

StringMap terminalWorkerMetadata(const TerminalHost& host, const std::optional<QString>& containerName,
                                 const QString& command, const std::optional<WorkSessionID>& session)
{
    StringMap metadata;
    metadata.insert(QStringLiteral("terminal"), QStringLiteral("pty"));
    // The image alone decides this value; a container name given without an image still yields
    // "mac".
    metadata.insert(QStringLiteral("host"), host.containerImage ? QStringLiteral("container") : QStringLiteral("mac"));
    if (containerName)
        metadata.insert(QStringLiteral("containerName"), *containerName);
    if (!command.isEmpty()) {
        // Only spaces separate words, and runs of them are skipped: "  codex  exec" gives "codex",
        // while a command of spaces alone gives empty text.
        const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
        metadata.insert(QStringLiteral("terminalAgent"), words.isEmpty() ? QString() : words.first());
    }
    if (session)
        metadata.insert(QStringLiteral("sessionID"), session->description().toUpper());
    return metadata;
}

const QSet<AgentProvider>& supervisedTerminalProviders()
{
    static const QSet<AgentProvider> providers{AgentProvider::claudeCode, AgentProvider::codexCLI};
    return providers;
}

QString inboxRootFor(const QString& applicationData, const QString& temporaryFolder)
{
    if (!applicationData.isEmpty())
        return QDir(applicationData).filePath(QStringLiteral("terminal-inbox"));
    return QDir(temporaryFolder).filePath(QStringLiteral("Quillmar/terminal-inbox"));
}

std::optional<QString> preparedInboxRoot(const QString& root)
{
    const auto refuse = [&](const QString& why) -> std::optional<QString> {
        qCWarning(lcRuntime).noquote() << u"terminals: no terminal inbox at " + root + u": " + why;
        return std::nullopt;
    };
    if (!QDir().mkpath(root))
        return refuse(QStringLiteral("the folder cannot be made"));
    struct stat status {};
    // lstat examines the last path component itself; stat would follow a link and hide it from the
    // next check.
    const QByteArray path = QFile::encodeName(root);
    if (::lstat(path.constData(), &status) != 0)
        return refuse(QStringLiteral("the folder cannot be read"));
    if (S_ISLNK(status.st_mode))
        return refuse(QStringLiteral("it is a link"));
    if (!S_ISDIR(status.st_mode))
        return refuse(QStringLiteral("it is not a folder"));
    if (status.st_uid != ::geteuid())
        return refuse(QStringLiteral("another user owns it"));
    // Runs after the link and owner checks because chmod follows links. The mask covers the
    // setuid, setgid and sticky bits too, so 01700 is also reset to 0700.
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return refuse(QStringLiteral("its mode cannot be set"));
    return root;
}

std::optional<QString> terminalInboxRoot()
{
    static std::once_flag once;
    static std::optional<QString> root;
    // Concurrent first callers wait for one preparation. A refusal is kept as well, so a folder
    // repaired later is not noticed until the process restarts.
    std::call_once(once, [] {
        root = preparedInboxRoot(inboxRootFor(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                              QDir::tempPath()));
    });
    return root;
}

} // namespace quillmar::runtime::TerminalMetadata
