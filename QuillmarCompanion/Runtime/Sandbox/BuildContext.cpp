#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::BuildContext {

namespace {

// The folder is "$1", the sub-paths the remaining arguments. File names travel NUL-separated
// from find through sort to xargs, so blanks, quotes and line feeds in a name cannot split it
// or make it name another file; for ordinary names the digest is that of the line-based form.
// Each file is hashed by coreutils' sha256sum, whose lines are those of `shasum -a 256` (the
// same escapes for odd names) without a Perl start per batch; the list of lines is hashed the
// same way.
const QString kHashScript = QStringLiteral(
    "cd \"$1\" || exit 1\nshift\nfind \"$@\" -type f     ! -path '*/node_modules/*' ! -path '*/dist/*' ! -path "
    "'*/.git/*'     ! -path '*/.build/*'     ! -name .context-version ! -name .supervisor-context-version "
    "-print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum 2>/dev/null | sha256sum | cut -d' ' "
    "-f1");

const QString kShell = QStringLiteral("/bin/sh");

// The trimmed text of the version file, or none when it cannot be read or is blank.
std::optional<QString> versionFileText(const QString& folder, QStringView name)
{
    QFile file(QDir(folder).filePath(name.toString()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

const QStringList& workerImageSubPaths()
{
    static const QStringList paths{QStringLiteral("sdk/typescript"), QStringLiteral("containers/agent-shim")};
    return paths;
}

const QStringList& supervisorSubPaths()
{
    // What the supervisor image is built from: its Dockerfile and the program beside it.
    static const QStringList paths{QStringLiteral("containers/supervisor")};
    return paths;
}

QCoro::Task<std::optional<QString>> folderContentHash(QString folder, QStringList subPaths,
                                                      process::CommandRunner runner)
{
    QStringList arguments{QStringLiteral("-c"), kHashScript, QStringLiteral("sh"), folder};
    arguments += subPaths;
    process::CommandResult result;
    try {
        result = co_await runner.run(kShell, arguments, kHashTimeoutSeconds);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << "image: the context hash did not run:" << error.what();
        co_return std::nullopt;
    }
    const QString digest = result.stdout.trimmed();
    if (result.exitCode != 0 || digest.isEmpty()) {
        qCInfo(lcRuntime).noquote() << "image: the context hash of" << loggable(folder) << "ended with"
                                    << result.exitCode;
        co_return std::nullopt;
    }
    co_return digest;
}

QCoro::Task<std::optional<QString>> contextVersion(QString folder, process::CommandRunner runner)
{
    if (std::optional<QString> packaged = versionFileText(folder, kContextVersionFile))
        co_return packaged;
    co_return co_await folderContentHash(std::move(folder), workerImageSubPaths(), std::move(runner));
}

QCoro::Task<std::optional<QString>> contextVersionIfFolder(std::optional<QString> folder,
                                                           process::CommandRunner runner)
{
    if (!folder)
        co_return std::nullopt;
    co_return co_await contextVersion(std::move(*folder), std::move(runner));
}

QCoro::Task<std::optional<QString>> supervisorContextVersion(QString folder, process::CommandRunner runner)
{
    if (std::optional<QString> packaged = versionFileText(folder, kSupervisorVersionFile))
        co_return packaged;
    co_return co_await folderContentHash(std::move(folder), supervisorSubPaths(), std::move(runner));
}

QString imageBuildHint(const QString& imageReference)
{
    const QStringList pieces = imageReference.split(u':', Qt::SkipEmptyParts);
    const QString tag = pieces.isEmpty() ? QString() : pieces.last();
    static const QStringList scripted{QStringLiteral("docs"), QStringLiteral("rireza"), QStringLiteral("hermes"),
                                      QStringLiteral("quant")};
    if (scripted.contains(tag))
        return u"Scripts/build-" + tag + u"-image.sh";
    return u"the container build for " + imageReference;
}

QString imagePhaseText(RemoteImagePhase phase, const QString& image, const QString& host)
{
    switch (phase.kind) {
    case RemoteImagePhase::Kind::building:
        if (phase.isRebuild)
            return u"Rebuilding " + image + u" on " + host + u" after an app update \u2014 a few minutes.";
        return u"Building " + image + u" on " + host
               + u" for the first time. This builds it from the app's build context over the host's base image and takes "
                 u"several minutes; it happens once per host.";
    case RemoteImagePhase::Kind::probing:
        return u"Checking whether " + host + u" has " + image + u"\u2026";
    case RemoteImagePhase::Kind::shipping:
        return u"Sending the worker image's build context to " + host + u"\u2026";
    }
    return {};
}

ProgramFolders programFolders()
{
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return {program, program.isEmpty() ? QString() : QDir(program).filePath(QStringLiteral("../share/quillmar/build-context"))};
}

std::optional<QString> findContext(const QString& resourceFolder, const QString& start, const QString& marker, int folders)
{
    const auto holds = [&](const QString& folder) {
        return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(marker)).isFile();
    };
    if (holds(resourceFolder))
        return QDir::cleanPath(QDir(resourceFolder).absolutePath());
    if (start.isEmpty())
        return std::nullopt;
    QDir folder(QDir(start).absolutePath());
    for (int looked = 0; looked < folders; ++looked) {
        if (holds(folder.path()))
            return folder.path();
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}

} // namespace quillmar::runtime::BuildContext
